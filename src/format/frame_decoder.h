// frame_decoder.h - the reading side of one whole coded stream: container
// header, the walk of its blocks, each block's primary index and coded block,
// the end of the coded stream, and every check that tells a damaged or
// truncated stream from a sound one; what follows the coded stream it hands
// to the stream boundary (stream_boundary.h).
//
// The caller inverts the data blocks and writes them out; the frame decoder
// owns everything that reads the stream. Every failure is a Status: nothing
// is printed, and after a failure no further call may be made (finish()
// is not needed).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "coder/block_decoder.h"
#include "format/container_header.h"
#include "format/frame_walk.h"
#include "format/stream_boundary.h"
#include "format/status.h"
#include "format/tar_record.h"
#include "io/byte_channel.h"
#include "io/range_coder.h"
#include "io/stream.h"

namespace vesk {

// Everything a frame decoder carries from one unit to the next, for setting
// it back to the start of a unit (FrameDecoder::save and restore).
struct FrameCheckpoint {
    uint64_t offset = 0;  // stream bytes handed out
    uint8_t last[InputStream::READ_BACK] = {};
    uint64_t pendingBits = 0;  // raw mode: the bit channel's held bits
    uint32_t pendingCount = 0;
    RangeDecoderState range;                       // range mode
    std::unique_ptr<BlockDecoder::Models> models;  // range mode
    FrameWalk walk;
    bool walkBroken = false;
};

class FrameDecoder {
public:
    // The source is not owned. `blockLimit` refuses (BlockSizeTooLarge) any
    // header whose effective block size is larger (the inverse transform's
    // limit).
    // bufferSize: the bytes the stream loads from the source at a time (0:
    // chosen from the source's size bound).
    FrameDecoder(ByteSource* source, uint32_t blockLimit, uint32_t bufferSize = 0);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Reads and checks the 13-byte header: Damaged when the source ends
    // before it, when its flags carry unknown bits, when a non-empty input
    // has an effective block size of 0 or a tar archive's length is not a
    // whole number of records; BlockSizeTooLarge when the effective block
    // size is above the block limit. Then sets up the bit channel.
    Status start();
    // The first half of start(): reads and checks the header, so that a
    // caller can weigh what the stream needs before the decoder's tables are
    // made; start() then goes on from there.
    Status readHeader();
    // The checks of start() on a header alone.
    static Status checkHeader(const ContainerHeader& header, uint32_t blockLimit);
    const ContainerHeader& header() const { return containerHeader; }
    uint32_t blockSize() const { return effectiveBlock; }

    // The room a unit is decoded into: 512 bytes for a tar record, the
    // unit's length for a tar member's block, and the whole block size for a
    // plain file's block (a damaged block is caught only once it overruns
    // it). largestRoom() is the most any unit of this stream takes.
    uint32_t roomFor(const FrameUnit& unit) const {
        return unit.record ? TAR_BLOCK : walk.tar() ? unit.length : effectiveBlock;
    }
    uint32_t largestRoom() const { return effectiveBlock > TAR_BLOCK ? effectiveBlock : TAR_BLOCK; }

    bool done() const { return !walkBroken && walk.done(); }
    // The next block (REQUIRES: !done()) and, in a tar archive, the name of
    // the member whose data it is.
    FrameUnit next() const { return walk.next(); }
    const std::string& memberName() const { return walk.memberName(); }

    // Decodes the block next() names into `into`, which has room for
    // blockSize() bytes (512 for a record). For a data block *primaryIndex
    // receives its primary index, already checked to lie in 1..length. A
    // record whose member's data would run past the end is still handed out;
    // the call after it (or finish) refuses the stream.
    Status decodeNext(uint8_t* into, uint32_t* primaryIndex);

    // Raw mode: the stream offset, in bits from the first byte of the
    // header, of the next bit to be read.
    uint64_t bitPosition() const;
    // Raw mode: takes the unit next() names as decoded elsewhere from
    // bitPosition() to `endBit` (decoding is a function of the bits alone
    // there), with the checks decodeNext makes on its length, primary index
    // and the stream's end. A tar record is given as `record` (its 512 bytes,
    // primaryIndex 0), whose size field the walk goes on by.
    Status skipDecoded(uint64_t endBit, uint32_t length, uint32_t primaryIndex,
                       const uint8_t* record = nullptr);

    // Decoding fed in pieces: a unit may be decoded from a source that had
    // only part of the stream so far (it then ends early and bytesPastEnd()
    // is not 0). save() takes the state between two units; restore() sets
    // the decoder back to it, once the owner of the source has set the
    // source back to checkpoint.offset. REQUIRES: start() has succeeded.
    void save(FrameCheckpoint* into);
    void restore(const FrameCheckpoint& from);
    // Bytes of the stream handed out to the decoding so far, and of those
    // the ones beyond what the source gave.
    uint64_t bytesHandedOut() const { return stream->handedOut(); }
    uint64_t bytesPastEnd() const { return stream->bytesPastEnd(); }

    // After the last block: ends the coded stream, checks that it is
    // complete, and tells `boundary` where it ended (with its last bytes and
    // restoredCrc, the CRC-32C of what the stream restored). A boundary
    // alone is then fed the rest of the source, and its verdict returned:
    // Ok when nothing but the stream's checksum trailer (if any, and right)
    // follows it. For joined streams what follows is left to the caller,
    // who feeds the boundary from its at() on: following() gives the bytes
    // already read from the source beyond the coded stream (the source goes
    // on after them).
    Status finish(StreamBoundary* boundary, uint32_t restoredCrc);
    void following(std::vector<uint8_t>* out) const;
    // After finish(): the offset, from the stream's first byte, at which
    // its coded bytes end (where a trailer or the next stream begins).
    uint64_t codedEnd() const { return codedEndOffset; }

private:
    bool truncated() const;
    // Ends the coded stream (the range decoder's last bytes, the raw reader's
    // look-ahead) and gives the offset of its end: Damaged when it is cut
    // short or ran on beyond the bytes it may read ahead.
    Status endCodedStream(uint64_t* end);
    uint64_t codedEndOffset = 0;

    ByteSource* source;
    uint32_t blockLimit;
    uint32_t bufferSize;
    ContainerHeader containerHeader;
    uint32_t effectiveBlock = 0;
    FrameWalk walk;
    std::unique_ptr<InputStream> stream;
    RangeDecoder rangeDecoder;
    std::unique_ptr<BlockDecoder> decoder;
    bool headerRead = false;
    Status headerStatus = Status::Ok;
    uint64_t headerBytes = 0;  // the header's bytes as handed out by the stream
    // A tar record whose member does not fit: the record itself is handed
    // out (as a one-thread run writes it before it reads its size), and the
    // next step refuses the stream.
    bool walkBroken = false;
};

}  // namespace vesk
