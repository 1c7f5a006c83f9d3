// pushed_input.h - the input of a decompression fed in pieces by the caller:
// the bytes pushed so far, read by the frame decoder as its source, and the
// tries at a unit (block or record) that are undone when they run past them.
//
// A decoder fed in pieces cannot wait for input inside a call, since it runs
// on the caller's thread: it tries each unit on the bytes it has, and when
// the try needs a byte not yet pushed it is set back to the unit's start and
// the unit waits. While the input may still grow, the frame decoder's state
// is saved before each try (FrameDecoder::save), the stream loads LOAD_SIZE
// bytes at a time and only whole loads: a load the bytes held cannot fill
// ends the try at once (the source throws Starved out of the decoder, whose
// state is then restored), so no try ever decodes a byte that was not
// pushed, and a failed try costs no more than the bytes it had. A unit is
// tried again once the bytes after its start have grown by half (or the
// input is complete), so the tries of a unit cost at most about three times
// its final decoding; the first try of a unit is made with a little more
// than the unit before it took, so that most units are tried once. Once the caller has said that the input is complete, nothing is
// saved or undone.
//
// Used by the caller's thread only. Memory, from the allocator in effect
// when it is made: the bytes from the current unit's start on, at most
// max(PIECE_LIMIT, what the next try needs), and KEEP_BACK before it. A try
// never asks for more than the most a unit's coded bytes can take (the
// format's bound of a block), so that incompressible data is held once, not
// twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/frame_decoder.h"
#include "format/stream_boundary.h"
#include "format/status.h"
#include "io/allocator.h"
#include "io/byte_channel.h"
#include "lib/chunked_bytes.h"

namespace vesk {

// The bytes every PushedInput of the process has handed to its frame
// decoder, those of tries undone included: the work of pushed decoding, for
// tests that bound it by counting. Any thread; a relaxed count.
uint64_t pushedBytesRead();

class PushedInput : public ByteSource {
public:
    // Bytes taken beyond the unit's start when it needs no more (a quarter
    // of the pulled decoder's stream buffer).
    static constexpr size_t PIECE_LIMIT = 256u << 10;
    // The frame decoder's loads (FrameDecoder's bufferSize).
    static constexpr uint32_t LOAD_SIZE = 4096;

    // The frame decoder's reads: the bytes pushed, from where it stands.
    size_t read(uint8_t* into, size_t size) override;

    // Takes up to `size` bytes (as many as the bound on memory allows);
    // returns how many.
    size_t push(const uint8_t* data, size_t size);
    // No more bytes will come.
    void end() { ended = true; }
    // The caller's call begins, with or without input: bytes pushed from
    // now on count as its own.
    void beginCall(bool withInput) {
        takenInCall = 0;
        callWithoutInput = !withInput;
    }
    // When the call has no more bytes to give and the next unit waits for
    // more than are held: whether to try it now with the bytes held (the
    // caller may have given its whole input without saying so). Yes when
    // the bytes held have grown by half since the unit's last try, at least
    // half of them came in this call or the call brought none (the caller
    // asks for what there is), and (unless `anyAmount`: a wait that costs
    // little to try) they are at least half of what the unit is thought to
    // need, so that a caller who pushes small pieces does not pay a try per
    // piece. The try is then due (needed is lowered).
    bool tryWithWhatIsHeld(bool anyAmount);
    bool complete() const { return ended; }

    // The stream's header: whether to try FrameDecoder::start() now on a
    // new frame decoder (the source is set back to the stream's first
    // byte), and after the try whether it ran short (it is then to be tried
    // again on a new frame decoder).
    bool beginStart();
    bool startRanShort(const FrameDecoder& frame);

    // Decodes the next unit (FrameDecoder::decodeNext), or sets *waiting and
    // leaves the decoder as it was when the unit must wait for more input.
    Status decodeUnit(FrameDecoder& frame, uint8_t* into, uint32_t* primaryIndex, bool* waiting);

    // FrameDecoder::finish tried as a unit is (the end of a stream that
    // others may follow): *waiting, with the decoder as it was, while it
    // needs bytes not yet pushed.
    Status finish(FrameDecoder& frame, StreamBoundary* boundary, uint32_t restoredCrc, bool* waiting);

    // The stream offset of the next byte the frame decoder would read.
    uint64_t position() const { return cursor; }
    // Between joined streams: the bytes at stream offset `at` (not before
    // the current unit's start), up to `size` of them (*got, fewer only at
    // the input's end). False, with nothing read, while fewer than `size`
    // are held and more may come.
    bool peek(uint64_t at, size_t size, const uint8_t** out, size_t* got);
    // The next stream starts at stream offset `at`: it becomes offset 0 of a
    // new frame decoder's source.
    void nextStream(uint64_t at);

private:
    static constexpr uint64_t KEEP_BACK = 64;
    // Thrown by read() out of a try that needs bytes not yet pushed.
    struct Starved {};

    uint64_t heldEnd() const { return base + bytes.size(); }
    // Bytes held beyond the current unit's start.
    uint64_t held() const { return heldEnd() > unitStart ? heldEnd() - unitStart : 0; }
    bool beginUnit(FrameDecoder& frame);
    void reload(FrameDecoder& frame);
    // Bytes to hold beyond the unit's start before its next try, after one
    // that ran short with `held()` bytes.
    uint64_t nextTry(const FrameDecoder& frame) const;
    bool endsInside(const FrameDecoder& frame) const;
    // Drops the bytes before the current unit's start, which are read no
    // more (a checkpoint keeps the few the stream may look back at), but the
    // last KEEP_BACK: a stream's end is found a few bytes before the bytes
    // handed out (the decoder reads ahead), and what follows is read from
    // there.
    void dropRead();

    ChunkedBytes bytes;      // stream bytes from `base` on
    UnclearedBuffer peeked;  // peek()'s bytes when they span chunks
    uint64_t base = 0;
    uint64_t cursor = 0;   // the stream offset of the next byte read
    uint64_t loadEnd = 0;  // where the stream's latest load would end, were it whole
    bool lastReadShort = false;
    bool ended = false;
    bool trying = false;     // a try that may be undone is under way
    uint64_t unitStart = 0;  // stream offset where the current unit starts
    uint64_t needed = 1;     // bytes beyond unitStart before the next try
    uint64_t triedWith = 0;  // bytes held at the current unit's last failed try
    uint64_t planned = 0;    // `needed` before tryWithWhatIsHeld() lowered it
    uint64_t takenInCall = 0;
    bool callWithoutInput = false;
    FrameCheckpoint checkpoint;
};

}  // namespace vesk
