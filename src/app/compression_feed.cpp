// compression_feed.cpp - reading the input in pieces into a compression context.
#include "compression_feed.h"

#include <vector>

namespace vesk {

namespace {
constexpr size_t READ_PIECE = 1u << 20;
}  // namespace

FeedOutcome feedCompression(vesk_cctx* ctx, InputFile& input, uint64_t length, int* status,
                            const std::function<void(uint64_t)>& onPiece, uint64_t* given) {
    const bool toEnd = length == FEED_TO_END;
    // A short input gets a buffer of its length plus one, so even length 0 gives a non-empty
    // buffer; others use the full piece size. An input of 2.5 MiB is therefore fed as pieces of 1,
    // 1 and 0.5 MiB.
    std::vector<uint8_t> piece(!toEnd && length < READ_PIECE ? static_cast<size_t>(length) + 1 : READ_PIECE);
    uint64_t done = 0;
    if (given != nullptr) *given = 0;
    *status = VESK_OK;
    // With FEED_TO_END the length is the largest 64-bit value, so in practice the loop ends at the
    // empty read below.
    while (done != length) {
        const uint64_t left = length - done;
        const size_t want = left < piece.size() ? static_cast<size_t>(left) : piece.size();
        size_t got = std::fread(piece.data(), 1, want, input.file());
        if (got == 0 && std::ferror(input.file())) return FeedOutcome::ReadFailed;
        if (got == 0 && toEnd) break;
        // With a known length, a short read means an error or an early end, and the piece is not
        // passed on. When reading to the end, a short piece is normal and is written as it is.
        if (got != want && !toEnd)
            return std::ferror(input.file()) ? FeedOutcome::ReadFailed : FeedOutcome::InputChanged;
        *status = vesk_compress_write(ctx, piece.data(), got);
        if (*status != VESK_OK) return FeedOutcome::Refused;
        done += got;
        if (given != nullptr) *given = done;
        if (onPiece) onPiece(done);
    }
    // An input that grew while it was read would be cut short silently.
    return !toEnd && input.deliversMore() ? FeedOutcome::InputChanged : FeedOutcome::Done;
}

}  // namespace vesk
