// status.h - the outcome of a step of coding or decoding a whole stream:
// success, or why the stream or the run cannot go on. Failures are values;
// nothing below the program prints.
//
// The numbers are those of the library's public status codes (vesk.h).
#pragma once

namespace vesk {

enum class Status : int {
    Ok = 0,
    StreamEnd = 1,
    Damaged = -1,            // the compressed data breaks the format or is cut short
    ChecksumMismatch = -2,   // the data decoded, but its checksum is not the stored one
    BlockSizeZero = -3,      // a maximum block size of 0 for a non-empty input
    BlockSizeTooLarge = -4,  // an effective block size above MAX_BLOCK_SIZE
    InputTooLarge = -5,      // 4 GiB or more, which the header cannot record
    NotTarArchive = -6,      // tar-aware input whose walk does not end at its length
    LengthMismatch = -7,     // more or fewer input bytes than were announced
    OutputTooSmall = -8,     // a caller's output buffer is full
    ReadFailed = -9,         // the source failed
    WriteFailed = -10,       // the sink refused a write
    OutOfMemory = -11,
    BadArgument = -12,    // an unknown flag bit, a missing pointer
    WrongStage = -13,     // a call out of order for its context
    MemoryLimit = -14,    // decoding the stream would take more memory than the caller allows
    CallbackThrew = -15,  // a caller's call-back threw an exception
};

inline bool failed(Status status) { return static_cast<int>(status) < 0; }

}  // namespace vesk
