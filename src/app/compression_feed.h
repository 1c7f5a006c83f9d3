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

// `length` for an input read to its end, whatever it holds (a stream that
// records no length up front).
constexpr uint64_t FEED_TO_END = UINT64_MAX;

// Reads exactly `length` bytes from `input` in pieces of at most 1 MiB and
// writes each to `ctx` (a context with a writer, its stream begun), then
// checks that the input ends there; with FEED_TO_END, reads until the input
// ends. `onPiece`, when given, is called after each piece with the bytes
// given so far; `given`, when given, receives their total. Does not finish
// the stream.
FeedOutcome feedCompression(vesk_cctx* ctx, InputFile& input, uint64_t length, int* status,
                            const std::function<void(uint64_t)>& onPiece = nullptr,
                            uint64_t* given = nullptr);

}  // namespace vesk
