// forward_transform.h - the block-sorting transform of one block, as the
// compressing side runs it.
//
// ForwardTransform sorts the suffixes of a block in two stages: it compares
// only the star suffixes (an S-type suffix followed by an L-type one), grouped
// by their first two bytes, and places every other suffix by induction from
// them. All per-byte state lives in the caller's work buffer; the object holds
// fixed tables of about 2.6 MiB and is meant to be created once (on the heap)
// and reused for every block. One object serves one thread at a time; separate
// objects may run concurrently. Given a TaskRunner with more than one thread,
// one block's transform is spread over the runner's threads, with the same
// output. The inverse is InverseTransform.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/allocator.h"
#include "transform/large_table.h"
#include "transform/task_runner.h"
#include "transform/transform_limits.h"

namespace vesk {

class ForwardTransform : public LargeObject {
public:
    ForwardTransform();
    ~ForwardTransform();
    ForwardTransform(const ForwardTransform&) = delete;
    ForwardTransform& operator=(const ForwardTransform&) = delete;

    // buffer holds the block in its first n bytes and is at least
    // forwardWorkSize(n) bytes long, aligned to 4 bytes (any new[] or malloc
    // result is); 1 <= n <= MAX_BLOCK_SIZE. On return the first n bytes hold
    // the transformed block and *primaryIndex its primary index (1..n): the
    // rank of the whole block among its n + 1 suffixes, the empty one first.
    // The rest of the buffer is left as scratch.
    void forwardTransform(uint8_t* buffer, uint32_t n, uint32_t* primaryIndex);

    // The same, with the work spread over runner's threads when it offers
    // more than one and n is at least parallelMinimum(); the output is the
    // same for every runner. runner may be null (one thread, inline). The
    // threaded transform also keeps, for reuse, a copy of the block (n + 8
    // bytes) and, per thread, 512 KiB of count tables and sort scratch of 16
    // bytes per star suffix of the largest bucket it sorts. A block of long
    // repeats also takes, while its star suffixes are sorted, a copy of the
    // rank array (4n + 8 bytes) and 2.6 MiB of sorter tables for each of up
    // to three threads, freed before the call returns. Tasks run on the runner's threads
    // while the call lasts; the object still serves one caller at a time.
    void forwardTransform(uint8_t* buffer, uint32_t n, uint32_t* primaryIndex, TaskRunner* runner);

    // The same, where the caller still holds the block elsewhere: text is
    // null, or the block's n bytes followed by 8 zero bytes, unchanged while
    // the call lasts; the threaded transform then reads it instead of making
    // (and keeping) a copy of its own.
    void forwardTransform(uint8_t* buffer, uint32_t n, uint32_t* primaryIndex, TaskRunner* runner,
                          const uint8_t* text);

    // Smallest block spread over several threads (default
    // DEFAULT_PARALLEL_MINIMUM); tests lower it to take small blocks through
    // the threaded code.
    uint32_t parallelMinimum() const { return parallelMinimum_; }
    void setParallelMinimum(uint32_t n) { parallelMinimum_ = n < 1 ? 1 : n; }
    static constexpr uint32_t DEFAULT_PARALLEL_MINIMUM = 1u << 18;

private:
    // A pending group of the large-group sort: `count` slots at `depth`.
    // `cached`: its keys at that depth are in the key cache (cached sort only).
    struct WorkItem {
        bool repetition;
        bool cached;
        uint32_t count;
        uint32_t depth;
    };
    // A pending group of the small-group sort.
    struct SmallEntry {
        uint32_t count;
        uint32_t depth;
        bool repetition;
        bool keysKnown;  // smallKeys holds the key at every cursor of the group
    };

    // Live entries of the small-group stack never exceed 16 (see
    // sortSmallGroup); the rest is headroom checked by assert.
    static constexpr uint32_t SMALL_STACK_CAPACITY = 64;
    static constexpr uint32_t SMALL_GROUP_LIMIT = 16;  // groups below it sort by insertion
    // Largest group that the large-group sort sorts with every key copied
    // beside its cursor (sortByPartition<true>); larger ones are partitioned in
    // place until their classes fit.
    static constexpr uint32_t KEY_CACHE_CAPACITY = 1u << 16;
    static constexpr size_t PAIR_CODES = 65536;
    // Blocks up to this size visit only the pair codes they contain and
    // leave the count tables clear for the next block.
    static constexpr uint32_t SMALL_BLOCK_LIMIT = 8192;

    // Forward transform phases, in order.
    void prepare(uint8_t* buffer, uint32_t n);
    void assignBuckets(uint8_t* buffer, uint32_t n);
    void sortBuckets();
    void restoreText();
    void induceAndEmit();

    // The threaded sort of the star suffixes (parallel_sort.cpp). Each
    // bucket is first sorted on a copy of the text, many buckets at once,
    // without reading the rank array; groups still tied at a fixed depth are
    // then settled from the rank array where a short walk does, the rest on
    // the calling thread by the group sorters below.
    struct TextItem {
        uint64_t key;    // 8 bytes of the suffix, big-endian, at the range's depth
        uint32_t start;  // the suffix
    };
    struct TextRange {
        uint32_t begin, count, depth;
    };
    struct DeepGroup {
        uint32_t offset;  // first star-list slot
        uint32_t count;
        uint32_t depth;  // of the cursors in its slots
        uint32_t firstRank;
    };
    // One thread's scratch: owned by the task with its index while a batch
    // runs, by the calling thread otherwise.
    struct TextSortScratch {
        LargeVector<TextItem> items;
        LargeVector<TextRange> pending;
        LargeVector<DeepGroup> deepGroups;  // left for the calling thread
        LargeVector<uint32_t> starts;       // deep-group resolution
    };
    int compareDeep(uint32_t a, uint32_t b, uint32_t depth) const;
    bool resolveDeepGroup(const DeepGroup& group, TextSortScratch& scratch) const;
    LargeVector<DeepGroup> deepGroups;  // threaded transform: all deep groups of the block
    // Points textView at the caller's text, or at a copy of the block.
    void copyText(const uint8_t* buffer, uint32_t n, TaskRunner* runner, const uint8_t* text);
    // prepare() for blocks above SMALL_BLOCK_LIMIT, in parts on the runner's
    // threads, from textView (parallel_prepare.cpp).
    void prepareInParallel(uint8_t* buffer, uint32_t n, TaskRunner* runner);
    // One part's counts and star suffixes; owned like TextSortScratch.
    struct PreparePart {
        LargeVector<uint32_t> pairCount, starCount;
        uint32_t* stars = nullptr;  // its star suffixes, in the work buffer
        uint32_t found = 0;
    };
    std::vector<PreparePart> prepareParts;
    // induceAndEmit on the runner's threads, from textView
    // (parallel_induction.cpp), with its tables.
    void induceInParallel(TaskRunner* runner);
    LargeVector<uint32_t> inductionBegin, inductionStars, inductionCounts;
    void sortBucketsInParallel(TaskRunner* runner);
    // The bucket loop over the runner's threads, each but the calling one
    // on a copy of the rank array (parallel_sort.cpp).
    void sortBucketsOnCopies(TaskRunner* runner);
    // One helper thread's sorter and its copy of the rank array; owned by
    // the task with its index while a batch runs, by the calling thread
    // otherwise; they last while one block's star suffixes are sorted.
    struct CopySorter {
        std::unique_ptr<ForwardTransform> sorter;
        LargeTable<uint32_t> ranks;
    };
    std::vector<std::unique_ptr<CopySorter>> copySorters;
    LargeVector<uint32_t> bucketOwner;  // per bucketOrder entry, counted from the back: its sorter
    // Returns how many of the bucket's suffixes ended in deep groups, or
    // ABANDONED, with the bucket's slots and rank entries untouched, when
    // *stop (if given) was found set before the bucket was done.
    static constexpr uint32_t ABANDONED = 0xFFFFFFFFu;
    uint32_t sortBucketByText(uint32_t code, TextSortScratch& scratch, const std::atomic<bool>* stop);
    LargeVector<uint8_t> bucketSorted;  // per bucketOrder entry, counted from the back

    // Group sorters. A group is `count` consecutive star-list slots whose
    // suffixes agree in their first `depth` bytes; each slot holds a cursor
    // (suffix start + depth). On return every slot holds its suffix start, in
    // ascending suffix order, and each suffix has its final rank.
    void sortGroup(uint32_t* slots, uint32_t count, uint32_t depth);
    // keysKnown: smallKeys already holds the key at every slot's cursor.
    void sortSmallGroup(uint32_t* slots, uint32_t count, uint32_t depth, bool keysKnown = false);
    void sortLargeGroup(uint32_t* slots, uint32_t count, uint32_t depth);
    // The large-group sort, with the keys read in place (CACHED false) or
    // copied beside the cursors into keyCache (CACHED true).
    template <bool CACHED>
    void sortByPartition(uint32_t* slots, uint32_t count, uint32_t depth);
    // Bounds of the seven classes of one large-group partition of `size`
    // elements: [0, lessT) < t, [lessT, equalT) = t, [equalT, betweenT)
    // between t and the pivot, [betweenT, right) = pivot, [right, equalU)
    // between the pivot and u, [equalU, aboveU) = u, [aboveU, size) > u.
    struct Classes {
        uint32_t lessT, equalT, betweenT, right, equalU, aboveU;
    };
    Classes partitionInPlace(uint32_t* group, uint32_t size, uint32_t pivot);
    Classes partitionCached(uint64_t* items, uint32_t size, uint32_t pivot);
    void sortRepetitions(uint32_t* slots, uint32_t count, uint32_t depth);
    void splitRepetitions(uint32_t* slots, uint32_t count, uint32_t depth, uint32_t level);
    void partitionByKey(uint32_t* slots, uint32_t count, uint32_t value, uint32_t back, uint32_t* lessCount,
                        uint32_t* equalCount, uint32_t* greaterCount);

    // Shared by all passes (defined in forward_transform_internal.h).
    uint32_t key(uint32_t cursor) const;
    uint32_t cursorKey(uint32_t cursor) const;
    bool looksPeriodic(uint32_t cursor, uint32_t depth) const;
    void finalize(uint32_t* slot, uint32_t depth);

    uint32_t* rank = nullptr;      // the work buffer as the rank array R[0..n+1]
    uint32_t* starList = nullptr;  // star-suffix cursors, after the rank array in the work buffer
    uint8_t* text = nullptr;       // the work buffer as bytes
    uint32_t length = 0;           // n
    uint32_t parallelMinimum_ = DEFAULT_PARALLEL_MINIMUM;
    LargeTable<uint8_t> textCopy;              // threaded transform: the block and 8 zero bytes
    const uint8_t* textView = nullptr;         // threaded transform: textCopy's bytes or the caller's
    std::vector<TextSortScratch> textScratch;  // threaded transform: one per thread
    uint32_t nextRank = 0;                     // next final rank to hand out
    uint32_t starTotal = 0;                    // star suffixes in the block
    uint32_t primaryIndex = 0;                 // result of the forward transform
    uint8_t savedByte = 255;                   // third byte shared by a group under repetition handling
    int32_t nestingLevel = 0;                  // depth of nested repetition handling

    // Pair codes that occur in the block, in pair order (first byte major,
    // second byte minor).
    uint32_t codeCount = 0;
    uint16_t orderedCodes[PAIR_CODES];
    bool countsClear = false;  // pairCount and starCount are all zero

    // Pair codes (first byte + 256 x second byte) with star suffixes, ordered
    // by suffix count; the bucket loop takes them from the largest count down.
    uint32_t bucketCount = 0;
    uint64_t bucketOrder[PAIR_CODES / 2];

    // Small-group stack and its key scratch, kept per object so that several
    // transforms can run in one process.
    uint32_t smallHeight = 0;
    SmallEntry smallStack[SMALL_STACK_CAPACITY];
    uint32_t smallKeys[SMALL_GROUP_LIMIT];

    // The cached sort's elements, key << 32 | cursor, one per slot of the
    // group it sorts; in use by at most one invocation at a time.
    uint64_t keyCache[KEY_CACHE_CAPACITY];
    uint64_t keyScratch[KEY_CACHE_CAPACITY];  // the cached sort's partitions scatter into it
    bool keyCacheInUse = false;

    // Pending classes of all live large-group sorts, each invocation above
    // the entries of the one that called it. Capacity persists across blocks.
    LargeVector<WorkItem> largeStack;

    // Per pair code. While sorting: bucketHead = lowest rank of the bucket,
    // bucketTail = its tail value. During induction: the next free slot from
    // the left and one past the next free slot from the right.
    uint32_t bucketHead[PAIR_CODES];
    uint32_t bucketTail[PAIR_CODES];
    uint32_t pairCount[PAIR_CODES];  // suffixes per pair bucket
    uint32_t starCount[PAIR_CODES];  // star suffixes per pair bucket
    uint32_t starStart[PAIR_CODES];  // offset of the bucket's first star-list slot
};

}  // namespace vesk
