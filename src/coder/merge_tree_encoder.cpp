// merge_tree_encoder.cpp - building the merge tree of a block and writing its
// split codes.
//
// The top of the tree (at most 512 leaf regions) is built bottom-up in the
// node table: leaf histograms by counting, inner nodes by merging their
// children's sorted lists. Its walk in pre-order writes the split codes; at
// each leaf region of more than two bytes it goes on top-down (encodeRegion):
// every node counts the bytes of its left part, which gives both children's
// histograms from its own. The order of the codes is that of one pre-order
// walk over the whole tree of halvings, whatever its shape of tables.
//
// In raw mode a region's codes depend on its bytes and histogram alone, so
// the leaf regions may be coded apart (on other threads), each into bits of
// its own, which the walk then puts in their place. In range-coder modes the
// models carry from decision to decision, but which decisions a region makes
// does not depend on them: the leaf regions are walked apart onto decision
// tapes (decision_tape.h), a wave of them just before the walk reaches them,
// and the walk codes each tape in its place.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "coder/block_encoder.h"
#include "coder/decision_tape.h"
#include "coder/share_walk.h"
#include "io/byte_channel.h"

namespace vesk {

// One leaf region's codes, made apart: whole bytes packed from the most
// significant bit down, then fewer than 32 bits, the first in bit 0.
struct LeafBits {
    ByteBuffer bytes;
    uint64_t held = 0;
    uint32_t heldCount = 0;
};

namespace {

// Fills `leaf` with the histogram of the `length` bytes at data. The four
// counter rows are 0 on entry and on return.
void countLeaf(uint32_t (*rows)[256], const uint8_t* data, uint32_t length, MergeNode& leaf) {
    leaf.length = length;
    if (length >= 256) {
        // Long leaves: four rows take turns (runs of one value would chain
        // every increment of a single row on the one before), then a scan of
        // all values gives the histogram in order.
        const uint8_t* p = data;
        for (const uint8_t* end = data + (length & ~3u); p != end; p += 4) {
            ++rows[0][p[0]];
            ++rows[1][p[1]];
            ++rows[2][p[2]];
            ++rows[3][p[3]];
        }
        for (const uint8_t* end = data + length; p != end; ++p) ++rows[0][*p];
        uint32_t e = 0;
        for (uint32_t s = 0; s < 256; ++s) {
            uint32_t count = rows[0][s] + rows[1][s] + rows[2][s] + rows[3][s];
            rows[0][s] = rows[1][s] = rows[2][s] = rows[3][s] = 0;
            leaf.entries[e] = SymbolCount{count, static_cast<uint8_t>(s)};
            e += count != 0;
        }
        leaf.symbolCount = e;
        return;
    }
    uint32_t* counters = rows[0];
    if (length == 2) {
        uint8_t a = data[0], b = data[1];
        if (a == b) {
            leaf.symbolCount = 1;
            leaf.entries[0] = SymbolCount{2, a};
        } else {
            leaf.symbolCount = 2;
            leaf.entries[0] = SymbolCount{1, a < b ? a : b};
            leaf.entries[1] = SymbolCount{1, a < b ? b : a};
        }
        return;
    }
    uint8_t distinct[256];
    uint32_t distinctCount = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (counters[b]++ == 0) distinct[distinctCount++] = b;
    }
    if (distinctCount > 48) {
        // Many values: a scan of all 256 counters is cheaper than a sort.
        uint32_t e = 0;
        for (uint32_t s = 0; s < 256; ++s) {
            if (counters[s] == 0) continue;
            leaf.entries[e++] = SymbolCount{counters[s], static_cast<uint8_t>(s)};
            counters[s] = 0;
        }
    } else {
        for (uint32_t i = 1; i < distinctCount; ++i) {
            uint8_t v = distinct[i];
            uint32_t j = i;
            for (; j > 0 && distinct[j - 1] > v; --j) distinct[j] = distinct[j - 1];
            distinct[j] = v;
        }
        for (uint32_t i = 0; i < distinctCount; ++i) {
            uint8_t s = distinct[i];
            leaf.entries[i] = SymbolCount{counters[s], s};
            counters[s] = 0;
        }
    }
    leaf.symbolCount = distinctCount;
}

// parent = the merge of two sorted histograms; a symbol in both gets the sum.
void mergeChildren(const MergeNode& left, const MergeNode& right, MergeNode& parent) {
    parent.length = left.length + right.length;
    if (right.symbolCount == 0) {
        parent.symbolCount = left.symbolCount;
        std::memcpy(parent.entries, left.entries, left.symbolCount * sizeof(SymbolCount));
        return;
    }
    const SymbolCount* a = left.entries;
    const SymbolCount* aEnd = a + left.symbolCount;
    const SymbolCount* b = right.entries;
    const SymbolCount* bEnd = b + right.symbolCount;
    SymbolCount* out = parent.entries;
    while (a != aEnd && b != bEnd) {
        if (a->symbol < b->symbol) {
            *out++ = *a++;
        } else if (b->symbol < a->symbol) {
            *out++ = *b++;
        } else {
            *out++ = SymbolCount{a->count + b->count, a->symbol};
            ++a;
            ++b;
        }
    }
    while (a != aEnd) *out++ = *a++;
    while (b != bEnd) *out++ = *b++;
    parent.symbolCount = static_cast<uint32_t>(out - parent.entries);
}

// The encoding side of the share walk: every share is known, and coded as
// the walk reaches it.
//
// LeftCounts gives the left child's count of entry e of the node, asked once
// for every entry.
template <class Mode, class LeftCounts>
class EncodingSide {
public:
    static constexpr bool KNOWS_SHARES = true;

    EncodingSide(BitWriter& bits, LeftCounts leftCounts, DecisionObserver* observer)
        : bits(bits), leftCounts(leftCounts), observer(observer) {}

    uint32_t knownShare(uint32_t e) { return leftCounts(e); }
    uint32_t bounded(uint32_t value, uint32_t bound) {
        bits.packerState().putBounded(value, bound);
        return value;
    }
    // Inlined into the walk (measured fewer instructions and faster than a
    // call per share).
    [[gnu::always_inline]] uint32_t share(const ShareModels& models, uint32_t share, uint32_t open,
                                          uint32_t fill, uint32_t sizeGroup, uint32_t recentBit,
                                          uint8_t symbol) {
        codeShare(*this, models, share, open, fill, sizeGroup, recentBit, symbol);
        return share;
    }
    uint32_t split(SplitModel& model, uint32_t ctx, uint32_t outcome, bool evenAllowed, uint8_t symbol) {
        if (observer) observer->splitDecision(ctx, symbol, outcome);
        model.encode(bits.coder(), ctx, outcome, evenAllowed);
        return outcome;
    }
    uint32_t bisect(BisectionModel& model, uint32_t ctx, uint32_t outcome) {
        if (observer) observer->bisectionDecision(ctx, outcome);
        model.encode(bits.coder(), ctx, outcome);
        return outcome;
    }

private:
    BitWriter& bits;
    LeftCounts leftCounts;
    DecisionObserver* observer;
};

// The recording side of the share walk: every share is known, and its
// decisions go onto a tape. openClass is the node's size class when its
// recency bits are left open, else NO_CLASS.
template <class LeftCounts>
class RecordingSide {
public:
    static constexpr bool KNOWS_SHARES = true;
    static constexpr uint32_t NO_CLASS = ~0u;

    // A share makes one split decision and at most 23 bisection steps (a
    // bisection starts below 2^22 and halves what it leaves each step).
    static constexpr uint32_t MOST_WORDS_PER_SHARE = 24;

    // Writes from word `at` of the tape on, which must have room (and kind
    // bits, 0) for MOST_WORDS_PER_SHARE words for every share of the node.
    RecordingSide(DecisionTape& tape, size_t at, LeftCounts leftCounts, uint32_t openClass)
        : tape(tape), words(tape.words.data()), kinds(tape.kinds.data()), at(at), leftCounts(leftCounts),
          openClass(openClass) {}
    size_t end() const { return at; }

    uint32_t knownShare(uint32_t e) { return leftCounts(e); }
    uint32_t bounded(uint32_t value, uint32_t) { return value; }  // raw mode: never recorded
    [[gnu::always_inline]] uint32_t share(const ShareModels& models, uint32_t share, uint32_t open,
                                          uint32_t fill, uint32_t sizeGroup, uint32_t recentBit,
                                          uint8_t symbol) {
        codeShare(*this, models, share, open, fill, sizeGroup, recentBit, symbol);
        return share;
    }
    uint32_t split(SplitModel&, uint32_t ctx, uint32_t outcome, bool evenAllowed, uint8_t symbol) {
        if (openClass != NO_CLASS) {
            tape.opens.push_back(DecisionTape::OpenBit{static_cast<uint32_t>(at),
                                                       static_cast<uint8_t>(openClass), symbol});
            ctx &= ~1u;
        }
        words[at++] = DecisionTape::split(ctx, outcome, evenAllowed);
        return outcome;
    }
    uint32_t bisect(BisectionModel&, uint32_t ctx, uint32_t outcome) {
        kinds[at >> 6] |= uint64_t(1) << (at & 63);
        words[at++] = DecisionTape::bisection(ctx, outcome);
        return outcome;
    }

private:
    DecisionTape& tape;
    uint16_t* words;
    uint64_t* kinds;
    size_t at;
    LeftCounts leftCounts;
    uint32_t openClass;
};

}  // namespace

// Where encodeRegion's decisions go: straight into a bit writer, with the
// encoder's recency state and observer.
struct BlockEncoder::DirectOutput {
    BitWriter& bits;
    RecencySets& recency;
    DecisionObserver* observer;

    template <class Mode, class LeftCounts>
    [[gnu::always_inline]] void walk(const ShareModels& models, LeftCounts leftCounts, const SymbolCount* list,
                                     uint32_t entries, uint32_t leftSize, uint32_t rightSize,
                                     ChildLists& children) {
        EncodingSide<Mode, LeftCounts> side(bits, leftCounts, observer);
        walkShares<Mode>(side, models, recency, list, entries, leftSize, rightSize, children);
    }
};

// Or onto a tape. A leaf region's tape (leaveOpen) has a recency state of
// its own, and a size class that the region has not coded yet has its bits
// left open; a whole block's tape has the block's recency state.
struct BlockEncoder::TapeOutput {
    DecisionTape& tape;
    RecencySets& recency;
    bool leaveOpen;

    template <class Mode, class LeftCounts>
    void walk(const ShareModels& models, LeftCounts leftCounts, const SymbolCount* list, uint32_t entries,
              uint32_t leftSize, uint32_t rightSize, ChildLists& children) {
        const uint32_t sizeClass = floorLog2(leftSize);
        const bool open = Mode::recency && leaveOpen && !(tape.touched >> sizeClass & 1);
        using Side = RecordingSide<LeftCounts>;
        const size_t used = tape.words.size(), room = used + size_t(entries) * Side::MOST_WORDS_PER_SHARE;
        tape.words.resize(room);  // left uncleared
        const size_t kindsUsed = tape.kinds.size(), kindsRoom = room / 64 + 1;
        if (kindsRoom > kindsUsed) {
            tape.kinds.resize(kindsRoom);
            std::memset(tape.kinds.data() + kindsUsed, 0, (kindsRoom - kindsUsed) * sizeof(uint64_t));
        }
        Side side(tape, used, leftCounts, open ? sizeClass : Side::NO_CLASS);
        walkShares<Mode>(side, models, recency, list, entries, leftSize, rightSize, children);
        tape.words.resize(side.end());
        if (Mode::recency && leaveOpen) tape.touched |= 1u << sizeClass;
    }
    // The region is done: keep its last set of every class it coded.
    void finish() {
        for (uint32_t c = 0; c < RecencySets::CLASSES; ++c)
            if (tape.touched >> c & 1) std::memcpy(tape.sets[c], recency.words[c], sizeof tape.sets[c]);
    }
};

// The leaf regions that a range-coded block's walk enters, walked onto
// tapes through pieces a wave at a time, as the walk reaches them.
struct BlockEncoder::TapedLeaves {
    std::vector<uint32_t> entered;  // leaf indices, in walk order
    size_t waveStart = 0, waveEnd = 0;  // the wave on the tapes, positions in entered
    size_t next = 0;                    // the next position the walk reaches
    size_t perWave = 1;
    uint32_t firstLeafNode = 0;  // the node of leaf 0
    const PieceRunner* pieces = nullptr;
};

namespace {

// The left counts of a node of the root tree, found beforehand.
struct KnownCounts {
    const uint32_t* counts;
    uint32_t operator()(uint32_t e) const { return counts[e]; }
};

// The left counts of a node of two-byte left part.
struct PairCounts {
    const SymbolCount* list;
    uint8_t first, second;
    uint32_t operator()(uint32_t e) const {
        const uint8_t symbol = list[e].symbol;
        return static_cast<uint32_t>(first == symbol) + static_cast<uint32_t>(second == symbol);
    }
};

// The left counts of a node whose left part has been counted into four
// counter rows: each symbol's sum, the rows cleared behind it.
struct RowCounts {
    const SymbolCount* list;
    uint32_t (*rows)[256];
    uint32_t operator()(uint32_t e) const {
        const uint8_t symbol = list[e].symbol;
        const uint32_t inLeft = rows[0][symbol] + rows[1][symbol] + rows[2][symbol] + rows[3][symbol];
        rows[0][symbol] = rows[1][symbol] = rows[2][symbol] = rows[3][symbol] = 0;
        return inLeft;
    }
};

}  // namespace

void BlockEncoder::encodeTree(const uint8_t* data, uint32_t n, const PieceRunner* pieces) {
    TreeShape shape = treeShape(n);
    buildTree(data, n, shape);
    std::unique_ptr<LeafBits[]> coded;
    std::unique_ptr<TapedLeaves> taped;
    if (pieces != nullptr && pieces->concurrency > 1 && shape.leafCount > 1) {
        if (!bits.usesRangeCoder()) {
            coded.reset(new LeafBits[shape.leafCount]);
            codeLeavesApart(data, shape, *pieces, coded.get());
        } else if (decisionObserver == nullptr) {
            // (An observer sees every decision as it is coded, so it is
            // served by the walk of the whole block.)
            taped.reset(new TapedLeaves);
            taped->entered = enteredLeaves(shape);
            taped->perWave = std::max<size_t>(1, TAPE_WAVE_BYTES / shape.chunkSize);
            taped->firstLeafNode = shape.leafCount - 1;
            taped->pieces = pieces;
        }
    }

    // The head of the block: the even length and the root's histogram, each
    // count bounded by what the entries before it left over.
    bits.putBits(n, 32);
    const MergeNode& root = tree.nodes[0];
    uint32_t remaining = n;
    for (uint32_t e = 0; e < root.symbolCount; ++e) {
        const SymbolCount& entry = root.entries[e];
        bits.putBits(entry.symbol, 8);
        if (bits.usesRangeCoder())
            bits.putUniform(entry.count, remaining);
        else
            bits.putBounded(entry.count, remaining);
        remaining -= entry.count;
    }

    const uint32_t regionSize = shape.chunkSize * shape.leafCount;
    DirectOutput direct{bits, recency, decisionObserver};
    withSplitMode(bits.usesRangeCoder(), (flags & FLAG_MAX) != 0, [&](auto mode) {
        visitNode<decltype(mode)>(TreeWalk{data, n, shape.chunkSize, coded.get(), taped.get()}, 0, 0,
                                  regionSize, direct);
    });
}

void BlockEncoder::recordTree(const uint8_t* data, uint32_t n, BlockTape* tape) {
    const TreeShape shape = treeShape(n);
    buildTree(data, n, shape);
    const MergeNode& root = tree.nodes[0];
    tape->root.assign(root.entries, root.entries + root.symbolCount);
    tape->tree.clear();
    TapeOutput out{tape->tree, recency, false};
    withSplitMode(true, (flags & FLAG_MAX) != 0, [&](auto mode) {
        visitNode<decltype(mode)>(TreeWalk{data, n, shape.chunkSize, nullptr, nullptr}, 0, 0,
                                  shape.chunkSize * shape.leafCount, out);
    });
}

// Codes the block's tree from its tape: its head, then its decisions.
void BlockEncoder::encodeTapedTree(const BlockTape& tape) {
    bits.putBits(tape.evenLength, 32);
    uint32_t remaining = tape.evenLength;
    for (const SymbolCount& entry : tape.root) {
        bits.putBits(entry.symbol, 8);
        bits.putUniform(entry.count, remaining);
        remaining -= entry.count;
    }
    withSplitMode(true, (flags & FLAG_MAX) != 0, [&](auto mode) { codeTape<decltype(mode)>(tape.tree); });
}

// The leaves the walk enters: two values or more, more than two bytes (their
// ancestors then qualify too).
std::vector<uint32_t> BlockEncoder::enteredLeaves(TreeShape shape) const {
    std::vector<uint32_t> entered;
    for (uint32_t k = 0; k < shape.leafCount; ++k) {
        const MergeNode& leaf = tree.nodes[shape.leafCount - 1 + k];
        if (leaf.symbolCount >= 2 && leaf.length > 2) entered.push_back(k);
    }
    return entered;
}

void BlockEncoder::codeLeavesApart(const uint8_t* data, TreeShape shape, const PieceRunner& pieces,
                                   LeafBits* coded) {
    const std::vector<uint32_t> entered = enteredLeaves(shape);
    // Several pieces per thread, each a run of leaves, so that uneven leaves
    // even out.
    const size_t count = std::min<size_t>(entered.size(), size_t(pieces.concurrency) * 4);
    if (count == 0) return;
    pieces.run(count, [&](size_t piece) {
        const size_t from = entered.size() * piece / count, to = entered.size() * (piece + 1) / count;
        ByteBuffer bytes;
        VectorSink<ByteBuffer> sink(&bytes);
        OutputStream stream(&sink, 64u << 10);
        BitWriter out(false, nullptr, &stream);
        uint32_t rows[4][256] = {};
        withSplitMode(false, (flags & FLAG_MAX) != 0, [&](auto mode) {
            for (size_t i = from; i < to; ++i) {
                const uint32_t k = entered[i];
                const MergeNode& leaf = tree.nodes[shape.leafCount - 1 + k];
                DirectOutput direct{out, recency, nullptr};
                encodeRegion<decltype(mode)>(direct, rows, data + k * shape.chunkSize, leaf.length, leaf.entries,
                                             leaf.symbolCount);
                stream.flush();
                LeafBits& bits = coded[k];
                bits.heldCount = out.heldBitCount();
                bits.held = out.takeHeldBits();
                bits.bytes.swap(bytes);
                bytes.clear();
            }
        });
    });
}

template <class Mode>
void BlockEncoder::recordWave(const TreeWalk& walk, size_t from) {
    TapedLeaves& taped = *walk.taped;
    const size_t to = std::min(taped.entered.size(), from + taped.perWave);
    if (tapes.size() < to - from) tapes.resize(to - from);
    taped.waveStart = from;
    taped.waveEnd = to;
    // Several pieces per thread, each a run of leaves, so that uneven leaves
    // even out.
    const size_t count = std::min(to - from, size_t(taped.pieces->concurrency) * 2);
    taped.pieces->run(count, [&](size_t piece) {
        uint32_t rows[4][256] = {};
        const size_t first = from + (to - from) * piece / count, last = from + (to - from) * (piece + 1) / count;
        for (size_t i = first; i < last; ++i) {
            const uint32_t k = taped.entered[i];
            const MergeNode& leaf = tree.nodes[taped.firstLeafNode + k];
            DecisionTape& tape = tapes[i - from];
            tape.clear();
            RecencySets own;
            TapeOutput output{tape, own, true};
            encodeRegion<Mode>(output, rows, walk.data + size_t(k) * walk.chunkSize, leaf.length, leaf.entries,
                               leaf.symbolCount);
            output.finish();
        }
    });
}

// The leaf's decisions coded from its tape, walked with its wave when the
// walk reaches a leaf past the last wave. False when no thread is free to
// help with a new wave: the walk then codes the leaf itself, as the bytes
// are the same either way.
template <class Mode>
bool BlockEncoder::codedFromTape(const TreeWalk& walk, uint32_t leaf) {
    TapedLeaves& taped = *walk.taped;
    while (taped.entered[taped.next] != leaf) ++taped.next;  // the walk reaches them in order
    const size_t at = taped.next++;
    if (at >= taped.waveEnd) {
        if (taped.pieces->helpersFree && !taped.pieces->helpersFree()) return false;
        recordWave<Mode>(walk, at);
    }
    codeTape<Mode>(tapes[at - taped.waveStart]);
    return true;
}

// Codes a tape's decisions with the block's models, then takes the region's
// last recency sets: its open bits are those of the regions before it. (A
// branch on each word's kind measured faster than picking the model by
// masks: the branch is mostly predicted, and the next word's work need not
// wait for this one.)
template <class Mode>
void BlockEncoder::codeTape(const DecisionTape& tape) {
    RangeEncoderState coder = bits.coder().state();
    const uint16_t* const words = tape.words.data();
    const size_t count = tape.words.size();
    const DecisionTape::OpenBit* open = tape.opens.data();
    const DecisionTape::OpenBit* const openEnd = open + tape.opens.size();
    size_t nextOpen = open != openEnd ? open->word : SIZE_MAX;
    uint32_t recentBit = 0;  // of the latest split
    for (size_t base = 0; base < count; base += 64) {
        uint64_t kinds = tape.kinds[base >> 6];  // of the next 64 words, one per step
        const size_t end = count - base < 64 ? count : base + 64;
        for (size_t i = base; i < end; ++i, kinds >>= 1) {
            const uint32_t word = words[i];
            if (kinds & 1) {
                bisectionModel.encode(coder, (word & 0x7FFFu) << 1 | recentBit, word >> 15);
                continue;
            }
            uint32_t ctx = word & 0x1FFFu;
            if (Mode::recency && i == nextOpen) {
                ctx |= RecencySets::contains(recency.of(open->sizeClass), open->symbol);
                ++open;
                nextOpen = open != openEnd ? open->word : SIZE_MAX;
            }
            recentBit = ctx & 1;
            splitModel.encode(coder, ctx, word >> 13 & 3, (word >> 15) != 0);
        }
    }
    bits.coder().state() = coder;
    if (Mode::recency)
        for (uint32_t c = 0; c < RecencySets::CLASSES; ++c)
            if (tape.touched >> c & 1) std::memcpy(recency.words[c], tape.sets[c], sizeof tape.sets[c]);
}

void BlockEncoder::buildTree(const uint8_t* data, uint32_t n, TreeShape shape) {
    MergeNode* nodes = tree.nodes;
    const uint32_t leafCount = shape.leafCount, chunkSize = shape.chunkSize;
    for (uint32_t k = 0; k < leafCount; ++k) {
        MergeNode& leaf = nodes[leafCount - 1 + k];
        uint32_t start = k * chunkSize;
        if (start >= n) {
            leaf.symbolCount = 0;
            leaf.length = 0;
            continue;
        }
        uint32_t length = n - start < chunkSize ? n - start : chunkSize;
        countLeaf(tree.counters, data + start, length, leaf);
    }
    for (uint32_t i = leafCount - 1; i-- > 0;) mergeChildren(nodes[2 * i + 1], nodes[2 * i + 2], nodes[i]);
}

template <class Mode, class Output>
void BlockEncoder::visitNode(const TreeWalk& walk, uint32_t node, uint32_t start, uint32_t regionSize,
                             Output& out) {
    const MergeNode* nodes = tree.nodes;
    const MergeNode& current = nodes[node];
    if (current.length <= walk.chunkSize) {
        // A leaf region: split further unless it holds a single value or a
        // single pair.
        if (current.symbolCount >= 2) {
            uint32_t m = walk.length - start < walk.chunkSize ? walk.length - start : walk.chunkSize;
            if (m > 2 && walk.taped != nullptr && codedFromTape<Mode>(walk, start / walk.chunkSize)) {
                // (its decisions were walked apart)
            } else if (m > 2 && walk.coded != nullptr) {
                // The region of the leaf at `start` (a node of the region's
                // end may stand for its first leaf: the others are empty).
                const LeafBits& made = walk.coded[start / walk.chunkSize];
                bits.putPackedBytes(made.bytes.data(), made.bytes.size());
                if (made.heldCount != 0) bits.putBits(static_cast<uint32_t>(made.held), made.heldCount);
            } else if (m > 2) {
                encodeRegion<Mode>(out, regionCounters, walk.data + start, m, current.entries,
                                   current.symbolCount);
            }
        }
        return;
    }
    const MergeNode& left = nodes[2 * node + 1];
    const MergeNode& right = nodes[2 * node + 2];
    if (current.symbolCount >= 2 && right.symbolCount >= 1) {
        // The left child's count of each of the node's symbols.
        uint32_t leftCounts[256];
        const SymbolCount* leftEntry = left.entries;
        const SymbolCount* leftEnd = leftEntry + left.symbolCount;
        for (uint32_t e = 0; e < current.symbolCount; ++e) {
            uint32_t inLeft = 0;
            if (leftEntry != leftEnd && leftEntry->symbol == current.entries[e].symbol)
                inLeft = (leftEntry++)->count;
            leftCounts[e] = inLeft;
        }
        // The children's histograms are in the table already.
        ChildLists unused;
        out.template walk<Mode>(ShareModels{splitModel, bisectionModel}, KnownCounts{leftCounts}, current.entries,
                                current.symbolCount, left.length, right.length, unused);
    }
    uint32_t half = regionSize >> 1;
    if (left.symbolCount >= 2 && left.length > 2) visitNode<Mode>(walk, 2 * node + 1, start, half, out);
    if (right.symbolCount >= 2 && right.length > 2) visitNode<Mode>(walk, 2 * node + 2, start + half, half, out);
}

// A leaf region of the root tree, coded top-down: each node counts the bytes
// of its left part, which with its own histogram gives both children's. The
// recursion is at most about 21 deep, each level holding two lists of at
// most 256 entries.
template <class Mode, class Output>
void BlockEncoder::encodeRegion(Output& out, uint32_t (*rows)[256], const uint8_t* data, uint32_t size,
                                const SymbolCount* list, uint32_t entries) {
    assert(size > 2 && entries >= 2);
    const uint32_t leftSize = leftPartSize(size), rightSize = size - leftSize;
    ChildLists children;
    auto walk = [&](auto leftCounts) {
        out.template walk<Mode>(ShareModels{splitModel, bisectionModel}, leftCounts, list, entries, leftSize,
                                rightSize, children);
    };
    // The left part's count of each symbol of the node, taken as the walk
    // asks for it. Four counter rows take turns, so that runs of one value
    // (common in block-sorted data) do not chain every increment on the one
    // before.
    if (leftSize == 2) {
        walk(PairCounts{list, data[0], data[1]});
    } else {
        for (const uint8_t *p = data, *end = data + leftSize; p != end; p += 4) {
            ++rows[0][p[0]];
            ++rows[1][p[1]];
            ++rows[2][p[2]];
            ++rows[3][p[3]];
        }
        walk(RowCounts{list, rows});
    }
    if (leftSize > 2 && children.leftEntries > 1)
        encodeRegion<Mode>(out, rows, data, leftSize, children.left, children.leftEntries);
    if (rightSize > 2 && children.rightEntries > 1)
        encodeRegion<Mode>(out, rows, data + leftSize, rightSize, children.right, children.rightEntries);
}

}  // namespace vesk
