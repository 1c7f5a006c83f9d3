// merge_tree_decoder.cpp - reading the split codes of a block's merge tree and
// writing the even part, leaf after leaf.
//
// The decoder needs no tree tables: it halves each region into a power-of-two
// left part and the rest, left part first, which is the encoder's tree of
// halvings walked in the same pre-order. The two child lists of a node live
// in the call; the recursion is about log2(block size) deep. It stops at
// the smallest nodes (about two in five nodes of a text block have 4 bytes):
// a node of up to 8 bytes walks its children in place with short lists, and
// a node of up to 4 bytes writes its two leaves straight to the output.
// Child lists are built only from the parent's entries with shares that the
// room allows, so their counts always add up to exactly the sizes of the two
// parts and nothing is written outside the region.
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

// Places the shares of a node whose children are both leaves (a left part
// of 2 bytes and a right part of 1 or 2) straight into their bytes, as
// writeRegion would write the two children: each leaf holds its entries'
// symbols in list order. Every entry stores a pair of its symbol at each
// leaf's end and moves the end by its share, so no branch follows the
// shares; the bytes past an end are overwritten or never copied out.
class LeafPlacer {
public:
    [[gnu::always_inline]] void place(uint8_t symbol, uint32_t total, uint32_t share) {
        const uint16_t pair = static_cast<uint16_t>(symbol * 0x0101u);
        std::memcpy(bytes + leftEnd, &pair, 2);
        std::memcpy(bytes + RIGHT + rightEnd, &pair, 2);
        leftEnd += share;
        rightEnd += total - share;
    }
    // The node's 2 + rightSize bytes.
    void writeTo(uint8_t* out, uint32_t rightSize) const {
        out[0] = bytes[0];
        out[1] = bytes[1];
        out[2] = bytes[RIGHT];
        if (rightSize == 2) out[3] = bytes[RIGHT + 1];
    }

private:
    static constexpr uint32_t RIGHT = 4;  // a leaf's end is at most 2
    uint8_t bytes[2 * RIGHT];
    uint32_t leftEnd = 0, rightEnd = 0;
};

// The child lists of a node whose region is 5 to 8 bytes (a left part of 4):
// room for each of its entries, as the placer writes every entry before it
// knows whether the entry stays.
struct SmallChildLists {
    SymbolCount left[8];
    SymbolCount right[8];
    uint32_t leftEntries;
    uint32_t rightEntries;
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
inline void BlockDecoder::decodeLeafNode(const SymbolCount* list, uint32_t entries, uint32_t rightSize) {
    LeafPlacer leaves;
    {
        DecodingSide<Mode> side(bits);
        walkSharesInto<Mode>(side, ShareModels{splitModel, bisectionModel}, recency, list, entries, 2,
                             rightSize, leaves);
    }
    leaves.writeTo(output + outputSize, rightSize);
    outputSize += 2 + rightSize;
}

template <class Mode>
void BlockDecoder::decodeSmallNode(const SymbolCount* list, uint32_t entries, uint32_t rightSize) {
    SmallChildLists children;
    {
        DecodingSide<Mode> side(bits);
        ChildListPlacer placer(children);
        walkSharesInto<Mode>(side, ShareModels{splitModel, bisectionModel}, recency, list, entries, 4,
                             rightSize, placer);
        placer.finish();
    }
    if (children.leftEntries > 1)
        decodeLeafNode<Mode>(children.left, children.leftEntries, 2);
    else
        writeRegion(children.left, children.leftEntries, 4);
    if (rightSize > 2 && children.rightEntries > 1)
        decodeLeafNode<Mode>(children.right, children.rightEntries, rightSize - 2);
    else
        writeRegion(children.right, children.rightEntries, rightSize);
}

template <class Mode>
inline void BlockDecoder::decodeNode(const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                                     uint32_t rightSize) {
    if (leftSize == 2)
        decodeLeafNode<Mode>(list, entries, rightSize);
    else if (leftSize == 4)
        decodeSmallNode<Mode>(list, entries, rightSize);
    else
        decodeTreeOf<Mode>(list, entries, leftSize, rightSize);
}

template <class Mode>
void BlockDecoder::decodeTreeOf(const SymbolCount* list, uint32_t entries, uint32_t leftSize,
                                uint32_t rightSize) {
    assert(leftSize >= 1 && rightSize >= 1 && entries >= 2);
    if (leftSize >= CHECKED_NODE_SIZE / 2 && (stopped || (stopped = ranPastEnd()))) return;
    ChildLists children;
    {
        DecodingSide<Mode> side(bits);
        walkShares<Mode>(side, ShareModels{splitModel, bisectionModel}, recency, list, entries, leftSize,
                         rightSize, children);
    }
    if (leftSize > 2 && children.leftEntries > 1)
        decodeNode<Mode>(children.left, children.leftEntries, leftSize >> 1, leftSize >> 1);
    else
        writeRegion(children.left, children.leftEntries, leftSize);
    if (rightSize > 2 && children.rightEntries > 1) {
        uint32_t part = leftPartSize(rightSize);
        decodeNode<Mode>(children.right, children.rightEntries, part, rightSize - part);
    } else {
        writeRegion(children.right, children.rightEntries, rightSize);
    }
}

}  // namespace vesk
