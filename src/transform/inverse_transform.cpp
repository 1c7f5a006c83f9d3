// inverse_transform.cpp - restoring a block from its transformed form and
// primary index.
//
// Rows 0..n of the sorted suffix table: row 0 is the empty suffix, row
// primaryIndex the whole block, whose preceding byte (the end marker) the
// transformed block leaves out. The successor table links the row of suffix i
// to the row of suffix i + 1; walking it from the whole block's row emits the
// block front to back.
//
// The walk is one dependent, data-ordered load per byte, so its cost is cache
// misses, not instructions. Two things keep it fast:
// - Below 16 MiB each successor entry also carries the byte of the row it
//   points to (row << 8 | byte), so each step touches one table only.
// - Large blocks are walked as many independent pieces at once: one row in
//   every window of CUT_SPACING rows (isCutRow) cuts the cycle of rows into
//   segments (one more starts at the primary row), CHAINS segments are
//   walked interleaved, each prefetching its next row a round ahead, so
//   that their misses overlap, each into chunks of a
//   scratch pool, and the segments are then copied out in text order. Each
//   row is still visited once. Blocks whose walk keeps to nearby rows (runs
//   of one byte, a short unit repeated) miss too rarely to repay that
//   bookkeeping; a few short sample walks find them, and they are walked
//   plainly.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <vector>

#include "transform/inverse_transform.h"
#include "transform/inverse_transform_internal.h"

namespace vesk {

namespace {

constexpr uint32_t PACKED_ROW_LIMIT = 1u << 24;  // rows that fit beside a byte in 32 bits
constexpr uint32_t CHAINED_WALK_MIN = 1u << 18;  // smaller tables sit in cache: walk plainly
constexpr uint32_t CHUNK_SIZE = 512;             // scratch granule of a segment's bytes
constexpr uint32_t CHAINS = 128;                 // segments walked at once (measured: docs/benchmarks.md)
constexpr uint32_t PART_CHAINS = 64;             // the same for one task of the threaded walk
constexpr uint32_t PROBES = 8;                   // short walks sampled to pick the walk
constexpr uint32_t PROBE_STEPS = 256;            // steps of each
constexpr uint32_t NEAR_ROWS = 32;               // a step this close to a recent row is near
constexpr uint32_t LONG_RUN = 16;                // mean run length from which runs link as runs
constexpr uint32_t FAR_SHARE = 32;               // plain walk if at most 1 step in this many is far

struct Segment {
    uint32_t firstChunk;
    uint32_t length;
    uint32_t endRow;  // the cut row the segment runs into
};

// One step from `row`: the next row and the byte emitted on the way. Packed
// entries carry the byte; otherwise it is read from the transformed block.
template <bool PACKED>
inline uint32_t step(const uint32_t* next, const uint8_t* transformed, uint32_t primary, uint32_t row,
                     uint8_t* byte) {
    const uint32_t entry = next[row];
    if (PACKED) {
        *byte = uint8_t(entry);
        return entry >> 8;
    }
    *byte = transformed[entry - (entry >= primary)];
    return entry;
}

// Links every row but row 0: the i-th row starting with byte b is followed
// by the row of the i-th occurrence of b in the transformed block, which is
// row j for position j below the primary index and row j + 1 from it on.
// Packed entries also carry the byte (row << 8 | b). In blocks of long runs
// a run takes consecutive rows of its value and links them to consecutive
// rows, so it is written as one run of entries.
template <bool PACKED>
void linkRows(uint32_t* next, const uint8_t* block, uint32_t n, uint32_t primary, uint32_t* firstRow,
              bool longRuns) {
    auto entry = [](uint32_t target, uint32_t b) { return PACKED ? (target << 8 | b) : target; };
    if (!longRuns) {
        for (uint32_t j = 0; j < primary; ++j) next[firstRow[block[j]]++] = entry(j, block[j]);
        for (uint32_t j = primary; j < n; ++j) next[firstRow[block[j]]++] = entry(j + 1, block[j]);
        return;
    }
    for (uint32_t j = 0; j < n;) {
        const uint32_t b = block[j];
        uint32_t end = j + 1;
        while (end < n && block[end] == b) ++end;
        uint32_t* rows = next + firstRow[b];  // rows[i - j] belongs to position i
        firstRow[b] += end - j;
        const uint32_t split = std::min(std::max(primary, j), end);
        for (uint32_t i = j; i < split; ++i) rows[i - j] = entry(i, b);
        for (uint32_t i = split; i < end; ++i) rows[i - j] = entry(i + 1, b);
        j = end;
    }
}

// linkRows for positions [from, to) of the block only, with firstRow holding
// the first rows of that part's bytes: the threaded inverse links its parts
// side by side.
template <bool PACKED>
void linkPart(uint32_t* next, const uint8_t* block, uint32_t primary, uint32_t* firstRow, bool longRuns,
              uint32_t from, uint32_t to) {
    auto entry = [](uint32_t target, uint32_t b) { return PACKED ? (target << 8 | b) : target; };
    if (!longRuns) {
        const uint32_t split = std::min(std::max(primary, from), to);
        for (uint32_t j = from; j < split; ++j) next[firstRow[block[j]]++] = entry(j, block[j]);
        for (uint32_t j = split; j < to; ++j) next[firstRow[block[j]]++] = entry(j + 1, block[j]);
        return;
    }
    for (uint32_t j = from; j < to;) {
        const uint32_t b = block[j];
        uint32_t end = j + 1;
        while (end < to && block[end] == b) ++end;
        uint32_t* rows = next + firstRow[b];
        firstRow[b] += end - j;
        const uint32_t split = std::min(std::max(primary, j), end);
        for (uint32_t i = j; i < split; ++i) rows[i - j] = entry(i, b);
        for (uint32_t i = split; i < end; ++i) rows[i - j] = entry(i + 1, b);
        j = end;
    }
}

// True when the walk nearly always steps to a row close to one of the last
// four it visited, as in blocks of one byte or a short unit repeated: then
// caches and the prefetcher keep a plain walk fed, and the bookkeeping of
// interleaved segments would cost more than it hides. Samples PROBES short
// walks, from the primary row and from cut rows spread over the table, so
// that a block whose start alone repeats is not taken for one that does.
template <bool PACKED>
bool walksNearby(const uint32_t* next, uint32_t n, uint32_t primary) {
    const uint32_t windows = n / CUT_SPACING + 1;  // the last two hold a cut row <= n
    uint32_t far = 0;
    for (uint32_t probe = 0; probe < PROBES; ++probe) {
        uint32_t row =
            probe == 0 ? primary : cutRowOf(1 + uint32_t(uint64_t(probe) * (windows - 2) / PROBES));
        uint32_t recent[4] = {row, row, row, row};
        for (uint32_t k = 0; k < PROBE_STEPS; ++k) {
            const uint32_t entry = next[row];
            row = PACKED ? entry >> 8 : entry;
            bool near = false;
            for (uint32_t r : recent) near |= row - r + NEAR_ROWS < 2 * NEAR_ROWS;
            far += near ? 0 : 1;
            recent[k & 3] = row;
        }
    }
    return far * FAR_SHARE <= PROBES * PROBE_STEPS;
}

// Walks all segments and copies them into buffer in text order; the two
// vectors are grown as scratch: the byte pool and the chunk/segment records.
template <bool PACKED>
void chainedWalk(const uint32_t* next, uint8_t* buffer, uint32_t n, uint32_t primary,
                 UnclearedBuffer& poolStore, LargeVector<uint32_t>& linkStore) {
    // Windows 0 .. n / S hold rows 0..n; each has its cut row, but the last
    // one's may lie beyond n. Segments are numbered by window, plus one for
    // the primary row when that is no cut.
    const uint32_t windows = n / CUT_SPACING + 1;
    const bool lastWindowCut = cutRowOf(windows - 1) <= n;
    const uint32_t primarySegment = isCutRow(primary) ? primary / CUT_SPACING : windows;
    // The primary row is never run into: only row 0 leads to it, and row 0
    // is itself a cut. So it only needs its own start.
    auto segmentOf = [&](uint32_t row) { return row == primary ? primarySegment : row / CUT_SPACING; };

    // Every row is entered at most once, so the bytes fit in n + 1, plus one
    // partly filled chunk per segment.
    const uint32_t maxChunks = (n + 1) / CHUNK_SIZE + 1 + windows + 1;
    if (poolStore.size() < size_t(maxChunks) * CHUNK_SIZE) poolStore.resize(size_t(maxChunks) * CHUNK_SIZE);
    // links holds the chunk chain, then the segment records.
    const size_t segmentWords = (size_t(windows) + 1) * (sizeof(Segment) / 4);
    if (linkStore.size() < maxChunks + segmentWords) linkStore.resize(maxChunks + segmentWords);
    uint8_t* pool = poolStore.data();
    uint32_t* chunkNext = linkStore.data();
    Segment* segments = reinterpret_cast<Segment*>(linkStore.data() + maxChunks);
    uint32_t usedChunks = 0;

    // The step out of row 0 (back to the whole block's row), which no segment
    // takes: intact input ends there, damaged input walks on through it.
    uint8_t rowZeroByte;
    step<PACKED>(next, buffer, primary, 0, &rowZeroByte);

    // Segment starts: the primary row, then every cut but row 0.
    uint32_t nextStart = 0;
    const bool primaryStart = primarySegment == windows;
    const uint32_t startCount = windows - (lastWindowCut ? 1 : 2) + (primaryStart ? 1 : 0);
    auto startRow = [&](uint32_t index) {
        if (primaryStart) return index == 0 ? primary : cutRowOf(index);
        return cutRowOf(index + 1);
    };

    // Chain state in separate arrays so that one round steps every chain
    // with no work beyond the load, the store and one rare-event test.
    uint32_t rows[CHAINS];
    uint8_t* outs[CHAINS];
    uint8_t* ends[CHAINS];
    uint32_t chunks[CHAINS];
    uint32_t lengths[CHAINS];
    uint32_t owners[CHAINS];  // segment of each chain
    auto begin = [&](uint32_t c, uint32_t row) {
        rows[c] = row;
        owners[c] = segmentOf(row);
        chunks[c] = usedChunks++;
        lengths[c] = 0;
        outs[c] = pool + size_t(chunks[c]) * CHUNK_SIZE;
        ends[c] = outs[c] + CHUNK_SIZE;
        segments[owners[c]].firstChunk = chunks[c];
    };
    uint32_t active = 0;
    while (active < CHAINS && nextStart < startCount) begin(active++, startRow(nextStart++));

    while (active > 0) {
        for (uint32_t c = 0; c < active;) {
            uint8_t byte;
            const uint32_t row = step<PACKED>(next, buffer, primary, rows[c], &byte);
            rows[c] = row;
            // The chain's next load, a round ahead: the misses of all chains
            // then overlap however many instructions a round takes.
            __builtin_prefetch(next + row);
            uint8_t* out = outs[c];
            *out++ = byte;
            outs[c] = out;
            if (!isCutRow(row) && out != ends[c]) {
                ++c;
                continue;
            }
            if (out == ends[c]) {
                const uint32_t fresh = usedChunks++;
                chunkNext[chunks[c]] = fresh;
                chunks[c] = fresh;
                lengths[c] += CHUNK_SIZE;
                outs[c] = pool + size_t(fresh) * CHUNK_SIZE;
                ends[c] = outs[c] + CHUNK_SIZE;
            }
            if (isCutRow(row)) {
                Segment& done = segments[owners[c]];
                done.length = lengths[c] + uint32_t(outs[c] - (ends[c] - CHUNK_SIZE));
                done.endRow = row;
                if (nextStart < startCount) {
                    begin(c, startRow(nextStart++));
                } else {
                    // Move the last chain into slot c; it is stepped next.
                    --active;
                    rows[c] = rows[active];
                    outs[c] = outs[active];
                    ends[c] = ends[active];
                    chunks[c] = chunks[active];
                    lengths[c] = lengths[active];
                    owners[c] = owners[active];
                    continue;
                }
            }
            ++c;
        }
    }
    assert(usedChunks <= maxChunks);

    // Copy out from the whole block's row. Intact input runs into row 0 after
    // exactly n bytes; damaged input may close its cycle early and is walked
    // round again, as a plain walk would.
    uint32_t segment = primarySegment;
    uint32_t written = 0;
    while (written < n) {
        const Segment& piece = segments[segment];
        uint32_t remaining = std::min(piece.length, n - written);
        uint32_t chunk = piece.firstChunk;
        while (remaining > 0) {
            const uint32_t take = std::min(remaining, CHUNK_SIZE);
            std::memcpy(buffer + written, pool + size_t(chunk) * CHUNK_SIZE, take);
            written += take;
            remaining -= take;
            if (remaining > 0) chunk = chunkNext[chunk];
        }
        if (piece.endRow == 0) {
            if (written < n) buffer[written++] = rowZeroByte;
            segment = primarySegment;
        } else {
            segment = segmentOf(piece.endRow);
        }
    }
}

// ---------------------------------------------------------------------------
// The walk of one block on several threads: the same segments as
// chainedWalk, their starts dealt out in contiguous ranges to the tasks, each
// walking its range interleaved into a chunk pool of its own; then the
// segments' places in the block are found by following them from the
// primary row, and the tasks copy them there.

// Where the segments of a block start and which segment a row starts.
struct WalkPlan {
    uint32_t n, primary, windows, primarySegment, startCount;
    bool primaryStart;

    WalkPlan(uint32_t blockSize, uint32_t primaryRow) : n(blockSize), primary(primaryRow) {
        windows = n / CUT_SPACING + 1;
        const bool lastWindowCut = cutRowOf(windows - 1) <= n;
        primarySegment = isCutRow(primary) ? primary / CUT_SPACING : windows;
        primaryStart = primarySegment == windows;
        startCount = windows - (lastWindowCut ? 1 : 2) + (primaryStart ? 1 : 0);
    }
    uint32_t segmentOf(uint32_t row) const { return row == primary ? primarySegment : row / CUT_SPACING; }
    uint32_t startRow(uint32_t index) const {
        if (primaryStart) return index == 0 ? primary : cutRowOf(index);
        return cutRowOf(index + 1);
    }
};

// The chunks of the threaded walk come from one pool for the whole block,
// the single walk's bound: every row is entered at most once, so the bytes
// fit in n + 1, plus one partly filled chunk per segment and the unused rest
// of each task's last grant. A task takes CHUNK_GRANT chunks at a time from
// the shared count, so the tasks seldom meet on it, and the pool is sized
// by the block alone (the grants' rest for up to GRANTED_TASKS tasks, more
// in steps of as many): however many tasks walk it, a block no larger than
// the last one takes no fresh memory.
constexpr uint32_t CHUNK_GRANT = 32;
constexpr uint32_t GRANTED_TASKS = 32;

uint32_t sharedPoolChunks(uint32_t n, uint32_t windows, uint32_t tasks) {
    const uint32_t granted = (tasks + GRANTED_TASKS - 1) / GRANTED_TASKS * GRANTED_TASKS;
    return (n + 1) / CHUNK_SIZE + 1 + windows + 1 + granted * CHUNK_GRANT;
}

// Chunks handed out to the tasks of one walk.
class ChunkGrants {
public:
    explicit ChunkGrants(uint32_t capacity) : capacity(capacity) {}
    // The first of CHUNK_GRANT fresh chunks.
    uint32_t grant() {
        const uint32_t first = taken.fetch_add(CHUNK_GRANT, std::memory_order_relaxed);
        assert(first + CHUNK_GRANT <= capacity);  // the pool's bound holds for any input
        (void)capacity;
        return first;
    }

private:
    std::atomic<uint32_t> taken{0};
    const uint32_t capacity;
};

// Walks the segments with start indices [from, to) into chunks of the
// shared pool. Each segment's record and chunk links are written by the one
// task that walks it.
template <bool PACKED>
void walkPart(const uint32_t* next, const uint8_t* buffer, const WalkPlan& plan, uint32_t from, uint32_t to,
              uint8_t* pool, uint32_t* chunkNext, ChunkGrants& grants, Segment* segments) {
    uint32_t grantNext = 0, grantEnd = 0;  // this task's chunks not used yet
    auto freshChunk = [&]() {
        if (grantNext == grantEnd) {
            grantNext = grants.grant();
            grantEnd = grantNext + CHUNK_GRANT;
        }
        return grantNext++;
    };

    uint32_t rows[PART_CHAINS];
    uint8_t* outs[PART_CHAINS];
    uint8_t* ends[PART_CHAINS];
    uint32_t chunks[PART_CHAINS];
    uint32_t lengths[PART_CHAINS];
    uint32_t owners[PART_CHAINS];
    uint32_t active = 0;
    uint32_t nextStart = from;
    auto begin = [&](uint32_t c, uint32_t row) {
        rows[c] = row;
        owners[c] = plan.segmentOf(row);
        chunks[c] = freshChunk();
        lengths[c] = 0;
        outs[c] = pool + size_t(chunks[c]) * CHUNK_SIZE;
        ends[c] = outs[c] + CHUNK_SIZE;
        segments[owners[c]].firstChunk = chunks[c];
    };
    while (active < PART_CHAINS && nextStart < to) {
        begin(active, plan.startRow(nextStart++));
        ++active;
    }
    while (active > 0) {
        for (uint32_t c = 0; c < active;) {
            uint8_t byte;
            const uint32_t row = step<PACKED>(next, buffer, plan.primary, rows[c], &byte);
            rows[c] = row;
            __builtin_prefetch(next + row);
            uint8_t* out = outs[c];
            *out++ = byte;
            outs[c] = out;
            if (!isCutRow(row) && out != ends[c]) {
                ++c;
                continue;
            }
            if (out == ends[c]) {
                const uint32_t fresh = freshChunk();
                chunkNext[chunks[c]] = fresh;
                chunks[c] = fresh;
                lengths[c] += CHUNK_SIZE;
                outs[c] = pool + size_t(fresh) * CHUNK_SIZE;
                ends[c] = outs[c] + CHUNK_SIZE;
            }
            if (isCutRow(row)) {
                Segment& done = segments[owners[c]];
                done.length = lengths[c] + uint32_t(outs[c] - (ends[c] - CHUNK_SIZE));
                done.endRow = row;
                if (nextStart < to) {
                    begin(c, plan.startRow(nextStart++));
                } else {
                    --active;
                    rows[c] = rows[active];
                    outs[c] = outs[active];
                    ends[c] = ends[active];
                    chunks[c] = chunks[active];
                    lengths[c] = lengths[active];
                    owners[c] = owners[active];
                    continue;
                }
            }
            ++c;
        }
    }
}

}  // namespace

template <bool PACKED>
void InverseTransform::walkInParallel(const uint32_t* next, uint8_t* buffer, uint32_t n, uint32_t primary,
                                      TaskRunner* runner) {
    const WalkPlan plan(n, primary);
    const uint32_t tasks = std::max<uint32_t>(1, std::min<uint32_t>(concurrencyOf(runner), plan.startCount));
    // The single walk's tables, laid out alike: the chunk pool, then the
    // chunk links followed by the segment records.
    const uint32_t maxChunks = sharedPoolChunks(n, plan.windows, tasks);
    if (restored.size() < size_t(maxChunks) * CHUNK_SIZE) restored.resize(size_t(maxChunks) * CHUNK_SIZE);
    const size_t segmentWords = (size_t(plan.windows) + 1) * (sizeof(Segment) / 4);
    if (walkLinks.size() < maxChunks + segmentWords) walkLinks.resize(maxChunks + segmentWords);
    uint8_t* pool = restored.data();
    uint32_t* chunkNext = walkLinks.data();
    Segment* segments = reinterpret_cast<Segment*>(walkLinks.data() + maxChunks);
    ChunkGrants grants(maxChunks);

    uint8_t rowZeroByte;
    step<PACKED>(next, buffer, primary, 0, &rowZeroByte);

    auto walk = [&](size_t task) {
        const uint32_t from = uint32_t(uint64_t(plan.startCount) * task / tasks);
        const uint32_t to = uint32_t(uint64_t(plan.startCount) * (task + 1) / tasks);
        walkPart<PACKED>(next, buffer, plan, from, to, pool, chunkNext, grants, segments);
    };
    runEach(runner, tasks, walk);

    // The pieces in text order, as chainedWalk copies them out. Intact input
    // takes each segment once; damaged input whose walk closes early and goes
    // round again is copied piece by piece on this thread.
    LargeVector<Piece>& pieces = walkPieces;
    pieces.clear();
    const size_t pieceLimit = size_t(plan.startCount) + 2;
    uint32_t segment = plan.primarySegment;
    uint32_t written = 0;
    auto copyPiece = [&](const Piece& piece) {
        const Segment& from = segments[piece.segment];
        uint32_t remaining = piece.length;
        uint32_t chunk = from.firstChunk;
        uint32_t at = piece.at;
        while (remaining > 0) {
            const uint32_t take = std::min(remaining, CHUNK_SIZE);
            std::memcpy(buffer + at, pool + size_t(chunk) * CHUNK_SIZE, take);
            at += take;
            remaining -= take;
            if (remaining > 0) chunk = chunkNext[chunk];
        }
    };
    while (written < n) {
        const Segment& walked = segments[segment];
        const Piece piece = {segment, std::min(walked.length, n - written), written};
        if (pieces.size() < pieceLimit) {
            pieces.push_back(piece);
        } else {
            copyPiece(piece);
        }
        written += piece.length;
        if (walked.endRow == 0) {
            if (written < n) buffer[written++] = rowZeroByte;
            segment = plan.primarySegment;
        } else {
            segment = plan.segmentOf(walked.endRow);
        }
    }
    constexpr size_t PIECES_PER_TASK = 32;
    auto copySome = [&](size_t task) {
        const size_t end = std::min(pieces.size(), (task + 1) * PIECES_PER_TASK);
        for (size_t i = task * PIECES_PER_TASK; i < end; ++i) copyPiece(pieces[i]);
    };
    runEach(runner, (pieces.size() + PIECES_PER_TASK - 1) / PIECES_PER_TASK, copySome);
}

bool InverseTransform::inverseTransform(uint8_t* buffer, uint32_t n, uint32_t primary, TaskRunner* runner) {
    const unsigned threads = concurrencyOf(runner);
    if (threads == 1 || n < parallelMinimum_) return inverseTransform(buffer, n, primary);
    if (n == 0 || primary == 0 || primary > n) return false;

    // Per part of the block: its byte counts, and where its bytes' rows start.
    const uint32_t parts = std::min<uint32_t>(threads, std::max<uint32_t>(1, n / 4096));
    LargeVector<uint32_t>& counts = partCounts;
    counts.assign(size_t(parts) * 257, 0);  // 256 counts and the run changes
    auto partBegin = [&](size_t p) { return uint32_t(uint64_t(n) * p / parts); };
    auto count = [&](size_t p) {
        uint32_t* mine = counts.data() + p * 257;
        const uint32_t from = partBegin(p), to = partBegin(p + 1);
        uint32_t changes = 0;
        for (uint32_t j = from; j < to; ++j) {
            mine[buffer[j]]++;
            changes += j > 0 && buffer[j] != buffer[j - 1];
        }
        mine[256] = changes;
    };
    runEach(runner, parts, count);
    uint32_t changes = 0;
    uint32_t row = 1;
    for (uint32_t b = 0; b < 256; ++b) {
        for (uint32_t p = 0; p < parts; ++p) {
            const uint32_t here = counts[p * 257 + b];
            counts[p * 257 + b] = row;  // now: the part's first row for byte b
            row += here;
        }
    }
    for (uint32_t p = 0; p < parts; ++p) changes += counts[p * 257 + 256];
    const bool longRuns = n / (changes + 1) >= LONG_RUN;

    uint32_t* next = successor.reserve(size_t(n) + 1);
    const bool packed = n < PACKED_ROW_LIMIT;
    next[0] = packed ? (primary << 8 | buffer[primary - 1]) : primary;
    auto link = [&](size_t p) {
        uint32_t* firstRow = counts.data() + p * 257;
        if (packed)
            linkPart<true>(next, buffer, primary, firstRow, longRuns, partBegin(p), partBegin(p + 1));
        else
            linkPart<false>(next, buffer, primary, firstRow, longRuns, partBegin(p), partBegin(p + 1));
    };
    runEach(runner, parts, link);

    if (packed)
        walkInParallel<true>(next, buffer, n, primary, runner);
    else
        walkInParallel<false>(next, buffer, n, primary, runner);
    return true;
}

bool InverseTransform::inverseTransform(uint8_t* buffer, uint32_t n, uint32_t primary) {
    if (n == 0 || primary == 0 || primary > n) return false;

    // firstRow[b]: the first row whose suffix starts with byte b (row 0 is the
    // empty suffix).
    uint32_t firstRow[256];
    uint32_t changes = 0;  // positions whose byte differs from the one before
    for (uint32_t j = 1; j < n; ++j) changes += buffer[j] != buffer[j - 1];
    const bool longRuns = n / (changes + 1) >= LONG_RUN;
    {
        uint32_t counts[4][256] = {};
        uint32_t j = 0;
        for (; j + 4 <= n; j += 4) {
            counts[0][buffer[j]]++;
            counts[1][buffer[j + 1]]++;
            counts[2][buffer[j + 2]]++;
            counts[3][buffer[j + 3]]++;
        }
        for (; j < n; ++j) counts[0][buffer[j]]++;
        uint32_t row = 1;
        for (uint32_t b = 0; b < 256; ++b) {
            firstRow[b] = row;
            row += counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
        }
    }

    uint32_t* next = successor.reserve(size_t(n) + 1);
    // The i-th row starting with byte b is followed by the row of the i-th
    // occurrence of b in the transformed block. Rows before primaryIndex hold
    // byte j at row j, the rest at row j + 1.
    if (n < PACKED_ROW_LIMIT) {
        // Row 0 leads to the whole block's row, which holds no byte of its
        // own; a damaged block whose walk passes there emits the byte before
        // it, as the unpacked walk does.
        next[0] = primary << 8 | buffer[primary - 1];
        linkRows<true>(next, buffer, n, primary, firstRow, longRuns);
        if (n >= CHAINED_WALK_MIN && !walksNearby<true>(next, n, primary)) {
            chainedWalk<true>(next, buffer, n, primary, restored, walkLinks);
            return true;
        }
        uint32_t row = primary;
        for (uint32_t j = 0; j < n; ++j) {
            const uint32_t entry = next[row];
            buffer[j] = uint8_t(entry);
            row = entry >> 8;
        }
        return true;
    }

    next[0] = primary;
    linkRows<false>(next, buffer, n, primary, firstRow, longRuns);
    if (!walksNearby<false>(next, n, primary)) {
        chainedWalk<false>(next, buffer, n, primary, restored, walkLinks);
        return true;
    }
    // The bytes are read from the block, so they go to scratch first.
    if (restored.size() < n) restored.resize(n);
    uint8_t* out = restored.data();
    uint32_t row = primary;
    for (uint32_t j = 0; j < n; ++j) {
        row = next[row];
        out[j] = buffer[row - (row >= primary)];
    }
    std::memcpy(buffer, out, n);
    return true;
}

void InverseTransform::releaseTables() {
    successor.release();
    UnclearedBuffer().swap(restored);
    LargeVector<uint32_t>().swap(walkLinks);
}

}  // namespace vesk
