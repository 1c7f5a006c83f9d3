// pushed_input.h - the input of a decompression fed in pieces by the caller:
// the bytes pushed so far, read by the frame decoder as its source, and the
// undoing of a unit (block or record) whose decoding ran past them.
//
// A decoder fed in pieces cannot wait for input inside a call, since it runs
// on the caller's thread: it tries each unit on the bytes it has, and when
// the try runs past them it is set back to the unit's start and the unit
// waits. A unit is tried once the bytes after its start have grown enough
// since its last try: at first any byte, after a try that ran short twice as
// many, or once the input is complete; so the tries of a unit cost at most
// about twice its final decoding. The frame decoder's state is saved before
// each try (FrameDecoder::save) while the input may still grow; once the
// caller has said that it is complete, nothing is saved or undone.
//
// Used by the caller's thread only. Memory: the bytes from the current
// unit's start on, at most max(PIECE_LIMIT, what the next try needs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/frame_decoder.h"
#include "io/byte_channel.h"

namespace vesk {

class PushedInput : public ByteSource {
public:
    static constexpr size_t PIECE_LIMIT = 1u << 20;

    // The frame decoder's reads: the bytes pushed, from where it stands.
    size_t read(uint8_t* into, size_t size) override;

    // Takes up to `size` bytes (as many as the bound on memory allows);
    // returns how many.
    size_t push(const uint8_t* data, size_t size);
    // No more bytes will come.
    void end() { ended = true; }
    bool complete() const { return ended; }
    // Bytes held beyond the current unit's start.
    uint64_t held() const {
        const uint64_t end = base + bytes.size();
        return end > unitStart ? end - unitStart : 0;
    }

    // The stream's header: whether to try FrameDecoder::start() now on a
    // new frame decoder (the source is set back to the stream's first
    // byte), and after the try whether it ran short (it is then to be tried
    // again on a new frame decoder).
    bool beginStart();
    bool startRanShort(const FrameDecoder& frame);

    // Before a try at the next unit: whether to try it now (false: wait for
    // more input); saves the decoder's state when the try may be undone.
    bool beginUnit(FrameDecoder& frame);
    // After the try: whether it ran past the bytes pushed; it is then
    // undone (the decoder is back at the unit's start).
    bool undoIfShort(FrameDecoder& frame);

    // Before FrameDecoder::finish, once the input is complete: lets the
    // stream see every byte held.
    void beginEnd(FrameDecoder& frame);

private:
    void ranShort();

    std::vector<uint8_t> bytes;  // stream bytes from `base` on
    uint64_t base = 0;
    uint64_t cursor = 0;  // the stream offset of the next byte read
    bool lastReadShort = false;
    bool ended = false;
    uint64_t unitStart = 0;  // stream offset where the current unit starts
    uint64_t needed = 1;     // bytes beyond unitStart before the next try
    bool undoable = false;   // the try under way saved a checkpoint
    FrameCheckpoint checkpoint;
};

}  // namespace vesk
