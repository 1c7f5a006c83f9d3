// prepared_parts.h - inside the format layer only: what a BlockPreparer did
// of a block apart from the stream, for the frame encoder to put in place.
#pragma once

#include <cstdint>

#include "coder/block_encoder.h"
#include "coder/decision_tape.h"
#include "io/allocator.h"

namespace vesk {

// A raw-mode block (primary index and coded block) coded on its own, from bit
// 0: whole bytes packed most significant bit first, then fewer than 32 bits
// that did not fill a word, the first in bit 0.
struct CodedBits {
    ByteBuffer bytes;
    uint64_t heldBits = 0;
    uint32_t heldCount = 0;
};

struct PreparedParts {
    bool coded = false;  // raw modes: the whole block, in bits
    CodedBits bits;
    bool runsPrepared = false;  // range coder: its run-length stage done
    PreparedRuns runs;
    bool taped = false;  // range coder: its whole coding recorded
    BlockTape tape;
};

struct BlockHelpers;
PieceRunner piecesOf(const BlockHelpers& helpers);

}  // namespace vesk
