// decision_tape.h - the adaptive decisions of one leaf region of a block's
// root tree, made apart (on another thread) in the order its walk makes
// them, for the block's one range coder and its models to code later.
//
// In range-coder modes the split and bisection models carry from decision to
// decision, so the coding itself stays in walk order; but which decision is
// made in which context follows from the region's bytes and histogram alone,
// and that is most of the work. One exception: with the recency contexts, the
// first node of each size class in a region takes its recentBit from the
// nodes of earlier regions. The tape leaves those bits open, with what is
// needed to find them (the share's value and the size class), and holds the
// region's own last set of each class it touched, which later regions take.
#pragma once

#include <cstdint>
#include <vector>

#include "coder/merge_tree.h"
#include "io/allocator.h"

namespace vesk {

// One 16-bit word per decision, and a bit per word for its kind:
//   split:     bits 0-12 context, 13-14 outcome, 15 whether the even outcome
//              is allowed;
//   bisection: bits 0-14 the context without its bit 0, which is that of the
//              split before it; bit 15 the outcome.
// A split whose recency bit is left open has 0 there, and an entry in opens
// with what finds the bit: its size class and the value of its share.
struct DecisionTape {
    struct OpenBit {
        uint32_t word;  // index of the split's word
        uint8_t sizeClass;
        uint8_t symbol;
    };

    static uint16_t split(uint32_t ctx, uint32_t outcome, bool evenAllowed) {
        return static_cast<uint16_t>(ctx | outcome << 13 | static_cast<uint32_t>(evenAllowed) << 15);
    }
    static uint16_t bisection(uint32_t ctx, uint32_t outcome) {
        return static_cast<uint16_t>(ctx >> 1 | outcome << 15);
    }

    void clear() {
        words.clear();
        kinds.clear();
        opens.clear();
        touched = 0;
    }

    std::vector<uint16_t, UnclearedHookAllocator<uint16_t>> words;
    std::vector<uint64_t, UnclearedHookAllocator<uint64_t>> kinds;  // bit w % 64 of kinds[w / 64]: word w
    std::vector<OpenBit, HookAllocator<OpenBit>> opens;             // in word order
    uint32_t touched = 0;                    // leaf tape: bit c, size class c coded in the region
    uint64_t sets[RecencySets::CLASSES][4];  // of the touched classes: the region's last set
};

// A whole block's coding after its run-length stage, made apart (on the
// thread that sorted it, or that read a tar header record): the head of its
// tree, the tree's decisions (the block's recency state is known from its
// start, so none is left open), its pair orders (context << 1 | order) and
// its odd last byte.
struct BlockTape {
    uint32_t evenLength = 0;
    bool odd = false;
    uint8_t last = 0;
    std::vector<SymbolCount, HookAllocator<SymbolCount>> root;  // the root's histogram
    DecisionTape tree;
    std::vector<uint16_t, UnclearedHookAllocator<uint16_t>> pairOrders;
};

}  // namespace vesk
