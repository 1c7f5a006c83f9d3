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

// One word per decision:
//   split:     bit 31 clear; bits 0-12 context, 13-14 outcome, 15 whether
//              the even outcome is allowed; with bit 16 set, bit 0 of the
//              context is open: bits 17-21 hold the size class and bits
//              22-29 the value whose recency gives it.
//   bisection: bit 31 set; bits 0-15 context, 16 outcome. Its context's
//              bit 0 is open when that of the split before it was.
struct DecisionTape {
    static constexpr uint32_t BISECTION = 1u << 31;
    static constexpr uint32_t OPEN_RECENCY = 1u << 16;

    static uint32_t split(uint32_t ctx, uint32_t outcome, bool evenAllowed) {
        return ctx | outcome << 13 | static_cast<uint32_t>(evenAllowed) << 15;
    }
    static uint32_t splitWithOpenRecency(uint32_t ctx, uint32_t outcome, bool evenAllowed, uint32_t sizeClass,
                                         uint8_t symbol) {
        return split(ctx & ~1u, outcome, evenAllowed) | OPEN_RECENCY | sizeClass << 17 |
               static_cast<uint32_t>(symbol) << 22;
    }
    static uint32_t bisection(uint32_t ctx, uint32_t outcome) { return BISECTION | ctx | outcome << 16; }

    void clear() {
        words.clear();
        touched = 0;
    }

    std::vector<uint32_t, UnclearedHookAllocator<uint32_t>> words;
    uint32_t touched = 0;                       // bit c: size class c coded in the region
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
