// compression_feed.h - an input file handed to a compression context in
// pieces: the loop both command-line interfaces compress with.
#pragma once

#include <cstdint>
#include <functional>

#include "input_file.h"
#include "vesk.h"

namespace vesk {

enum class FeedOutcome {
    Done,          // every byte given, and the input ended where it should
    ReadFailed,    // a read of the input failed
    InputChanged,  // the input ended early, or holds more than `length` bytes
    Refused,       // the library refused a piece: see *status
};

// Reads exactly `length` bytes from `input` in pieces of at most 1 MiB and
// writes each to `ctx` (a context with a writer, its stream begun), then
// checks that the input ends there. `onPiece`, when given, is called after
// each piece with the bytes given so far. Does not finish the stream.
FeedOutcome feedCompression(vesk_cctx* ctx, InputFile& input, uint64_t length, int* status,
                            const std::function<void(uint64_t)>& onPiece = nullptr);

}  // namespace vesk
