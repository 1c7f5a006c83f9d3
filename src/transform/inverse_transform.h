// inverse_transform.h - restoring a block from its transformed form and
// primary index, as the decompressing side runs it.
//
// InverseTransform holds only the successor table and the walk's scratch,
// grown to the largest block it has restored and reused for later ones; it
// needs none of ForwardTransform's tables. One object serves one thread at a
// time; separate objects may run concurrently.
#pragma once

#include <cstdint>
#include <vector>

#include "io/allocator.h"
#include "transform/large_table.h"
#include "transform/task_runner.h"
#include "transform/transform_limits.h"

namespace vesk {

class InverseTransform {
public:
    InverseTransform() = default;
    InverseTransform(const InverseTransform&) = delete;
    InverseTransform& operator=(const InverseTransform&) = delete;

    // Restores in place the block of n bytes from its transformed form. Returns
    // false, touching nothing, when n is 0 or primaryIndex lies outside 1..n
    // (it comes from a file and may be damaged). Any bytes with an index in
    // range are accepted: damaged input yields wrong bytes, never a read or
    // write outside the buffer's n bytes and the object's tables. Keeps its
    // tables for reuse by later calls: 4n + 4 bytes of successor table and,
    // from 256 KiB on, about 1.13n bytes of scratch (half a MiB more when
    // several threads walk, the same for any number of them).
    bool inverseTransform(uint8_t* buffer, uint32_t n, uint32_t primaryIndex);

    // The same, with the work spread over runner's threads when it offers
    // more than one and n is at least parallelMinimum(); the output is the
    // same for every runner, damaged input included. runner may be null.
    bool inverseTransform(uint8_t* buffer, uint32_t n, uint32_t primaryIndex, TaskRunner* runner);

    // Gives back the tables (successor table and scratch): for a caller that
    // needs that memory between blocks. The next block makes them again.
    void releaseTables();

    // Smallest block spread over several threads; tests lower it.
    uint32_t parallelMinimum() const { return parallelMinimum_; }
    void setParallelMinimum(uint32_t n) { parallelMinimum_ = n < 1 ? 1 : n; }
    static constexpr uint32_t DEFAULT_PARALLEL_MINIMUM = 1u << 18;

private:
    uint32_t parallelMinimum_ = DEFAULT_PARALLEL_MINIMUM;
    LargeTable<uint32_t> successor;  // row -> row of the next suffix
    // The walked segments, in chunks (one pool, also when several threads
    // walk: each task writes the chunks granted to it, so a block takes the
    // same memory however many walk it), and their chunk links and segment
    // records.
    UnclearedBuffer restored;
    LargeVector<uint32_t> walkLinks;

    // A stretch of the restored block: `length` bytes of a walked segment,
    // from its first chunk on, to go to offset `at`.
    struct Piece {
        uint32_t segment, length, at;
    };
    template <bool PACKED>
    void walkInParallel(const uint32_t* next, uint8_t* buffer, uint32_t n, uint32_t primary,
                        TaskRunner* runner);
    LargeVector<uint32_t> partCounts;  // the threaded inverse's per-part byte counts
    LargeVector<Piece> walkPieces;
};

}  // namespace vesk
