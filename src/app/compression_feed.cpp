// compression_feed.cpp - reading the input in pieces into a compression context.
#include "compression_feed.h"

#include <vector>

namespace vesk {

namespace {
constexpr size_t READ_PIECE = 1u << 20;
}  // namespace

FeedOutcome feedCompression(vesk_cctx* ctx, InputFile& input, uint64_t length, int* status,
                            const std::function<void(uint64_t)>& onPiece) {
    std::vector<uint8_t> piece(length < READ_PIECE ? static_cast<size_t>(length) + 1 : READ_PIECE);
    uint64_t done = 0;
    *status = VESK_OK;
    while (done != length) {
        const uint64_t left = length - done;
        const size_t want = left < piece.size() ? static_cast<size_t>(left) : piece.size();
        if (!input.readExactly(piece.data(), want))
            return std::ferror(input.file()) ? FeedOutcome::ReadFailed : FeedOutcome::InputChanged;
        *status = vesk_compress_write(ctx, piece.data(), want);
        if (*status != VESK_OK) return FeedOutcome::Refused;
        done += want;
        if (onPiece) onPiece(done);
    }
    // An input that grew while it was read would be cut short silently.
    return input.deliversMore() ? FeedOutcome::InputChanged : FeedOutcome::Done;
}

}  // namespace vesk
