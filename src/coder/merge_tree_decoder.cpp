// merge_tree_decoder.cpp - reading the split codes of a block's merge tree and
// writing the even part, leaf after leaf.
//
// The decoder needs no tree tables: it halves each region into a power-of-two
// left part and the rest, left part first, which is the encoder's tree of
// halvings walked in the same pre-order. The two child lists of a node live
// in the call; the recursion is about log2(block size) deep. Child lists are
// built only from the parent's entries with shares that the room allows, so
// their counts always add up to exactly the sizes of the two parts and
// nothing is written outside the region.
#include <cassert>
#include <cstring>
#include <type_traits>

#include "coder/block_decoder.h"
#include "coder/share_walk.h"

namespace vesk {

namespace {

// The decoding side of the share walk: every share is read, straight from
// the channel's registers (a local copy of them per node measured slower).
template <class Mode>
class DecodingSide {
public:
    static constexpr bool KNOWS_SHARES = false;

    explicit DecodingSide(BitReader& bits) : state(home(bits)) {}
    DecodingSide(const DecodingSide&) = delete;
    DecodingSide& operator=(const DecodingSide&) = delete;

    uint32_t knownShare(uint32_t) const { return 0; }
    uint32_t bounded(uint32_t, uint32_t bound) { return state.getBounded(bound); }
    uint32_t split(SplitModel& model, uint32_t ctx, uint32_t, bool evenAllowed, uint8_t) {
        return model.decode(state, ctx, evenAllowed);
    }
    uint32_t bisect(BisectionModel& model, uint32_t ctx, uint32_t) { return model.decode(state, ctx); }
    // Inlined into the walk: a call per share costs more than the decision
    // itself, and the next share waits for this one.
    [[gnu::always_inline]] uint32_t share(const ShareModels& models, uint32_t, uint32_t open, uint32_t fill,
                                          uint32_t sizeGroup, uint32_t recentBit, uint8_t symbol) {
        return codeShare(*this, models, 0, open, fill, sizeGroup, recentBit, symbol);
    }

private:
    using State = std::conditional_t<Mode::range, RangeDecoderState, BitUnpacker>;
    static State& home(BitReader& bits) {
        if constexpr (Mode::range)
            return bits.coder().state();
        else
            return bits.unpackerState();
    }

    State& state;
};

}  // namespace

void BlockDecoder::decodeTree(const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                              uint32_t rightSize) {
    withSplitMode(bits.usesRangeCoder(), (flags & FLAG_MAX) != 0,
                  [&](auto mode) { decodeTreeOf<decltype(mode)>(list, entries, leftSize, rightSize); });
}

// Writes a region whose histogram is list at the end of the output: a leaf
// of two bytes, or a region of one value.
inline void BlockDecoder::writeRegion(const SymbolCount* list, uint32_t entries, uint32_t size) {
    uint8_t* out = output + outputSize;
    outputSize += size;
    if (size == 2) {
        out[0] = list[0].symbol;
        out[1] = list[entries - 1].symbol;
    } else if (entries == 1) {
        std::memset(out, list[0].symbol, size);
    } else {
        for (uint32_t e = 0; e < entries; ++e) {
            std::memset(out, list[e].symbol, list[e].count);
            out += list[e].count;
        }
    }
}

// Nodes from this size on check whether the stream has run out (a damaged
// or cut file whose header announces a big block would otherwise fill all of
// it from the zeros beyond the end); below it the check would cost more than
// the rest of the subtree.
constexpr uint32_t CHECKED_NODE_SIZE = 1u << 12;

template <class Mode>
void BlockDecoder::decodeTreeOf(const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                                uint32_t rightSize) {
    assert(leftSize >= 1 && rightSize >= 1 && entries >= 2);
    if (leftSize >= CHECKED_NODE_SIZE / 2 && (stopped || (stopped = ranPastEnd()))) return;
    ChildLists children;
    {
        DecodingSide<Mode> side(bits);
        walkShares<Mode>(side, ShareModels{splitModel, bisectionModel}, recency, list, entries, leftSize, rightSize,
                         children);
    }
    if (leftSize > 2 && children.leftEntries > 1)
        decodeTreeOf<Mode>(children.left, children.leftEntries, leftSize >> 1, leftSize >> 1);
    else
        writeRegion(children.left, children.leftEntries, leftSize);
    if (rightSize > 2 && children.rightEntries > 1) {
        uint32_t part = leftPartSize(rightSize);
        decodeTreeOf<Mode>(children.right, children.rightEntries, part, rightSize - part);
    } else {
        writeRegion(children.right, children.rightEntries, rightSize);
    }
}

}  // namespace vesk
