// vesk_api.cpp - the C interface of the library over the compressor and the
// decompressor: argument checks, contexts, callbacks and status codes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/compressor.h"
#include "lib/compression_pipeline.h"
#include "lib/decompression_pipeline.h"
#include "lib/decompressor.h"
#include "lib/level_table.h"
#include "lib/push_decompressor.h"
#include "lib/pushed_input.h"
#include "lib/segment_compressor.h"
#include "lib/segment_decoder.h"
#include "lib/stream_sequence.h"
#include "lib/thread_count.h"
#include "coder/flags.h"
#include "format/compress_bound.h"
#include "format/container_header.h"
#include "format/segment_index.h"
#include "format/stream_boundary.h"
#include "format/tar_walk.h"
#include "io/allocator.h"
#include "io/byte_channel.h"
#include "transform/transform_limits.h"
#include "vesk.h"

// The header's vesk_params_init passes the caller's size; here the name is
// the 1.1 function.
#undef vesk_params_init

using namespace vesk;

// The struct a program built against 1.1 has: what the 1.1 function fills.
constexpr size_t PARAMS_SIZE_1_1 = offsetof(vesk_params, allocator) + sizeof(const vesk_allocator*);

// The public flag bits go to the library's coders as they are, with no translation in the calls
// below, so a value that differed would silently switch on another coding. Checking here makes the
// build stop instead.
static_assert(VESK_FLAG_RANGE_CODER == FLAG_RANGE_CODER && VESK_FLAG_RLE == FLAG_RLE &&
                  VESK_FLAG_MAX == FLAG_MAX,
              "the public flags are the format's");
static_assert(VESK_MAX_BLOCK_SIZE == MAX_BLOCK_SIZE, "the public block limit is the transform's");
// vesk_read_header and vesk_write_segment_index measure a caller's sizes against the internal
// constant, while callers size their header buffer by the public one; the two have to agree.
static_assert(VESK_HEADER_SIZE == CONTAINER_HEADER_SIZE, "the header is 13 bytes");
static_assert(VESK_MIN_LEVEL == LOWEST_LEVEL && VESK_MAX_LEVEL == HIGHEST_LEVEL,
              "the levels are the table's");
// VESK_LENGTH_UNKNOWN reaches SegmentCompressor as an ordinary length argument, so both sides must
// use the same number for it. The largest segment is compared with the public limit before the
// compressor sees it.
static_assert(VESK_MAX_SEGMENT_SIZE == SegmentCompressor::LARGEST_SEGMENT &&
                  VESK_LENGTH_UNKNOWN == SegmentCompressor::LENGTH_UNKNOWN,
              "the public segment limits are the compressor's");
// Every internal status is the public code of the same name.
#define VESK_SAME_CODE(internal, public_code) \
    static_assert(static_cast<int>(Status::internal) == public_code, #internal " is " #public_code);
// These checks are what allows code() to be a plain cast. A new internal status needs its line
// here, or its number would reach callers unchecked.
VESK_SAME_CODE(Ok, VESK_OK)
VESK_SAME_CODE(StreamEnd, VESK_STREAM_END)
VESK_SAME_CODE(Damaged, VESK_ERROR_DAMAGED)
VESK_SAME_CODE(ChecksumMismatch, VESK_ERROR_CHECKSUM)
VESK_SAME_CODE(BlockSizeZero, VESK_ERROR_BLOCK_SIZE_ZERO)
VESK_SAME_CODE(BlockSizeTooLarge, VESK_ERROR_BLOCK_SIZE_TOO_LARGE)
VESK_SAME_CODE(InputTooLarge, VESK_ERROR_INPUT_TOO_LARGE)
VESK_SAME_CODE(NotTarArchive, VESK_ERROR_NOT_TAR)
VESK_SAME_CODE(LengthMismatch, VESK_ERROR_LENGTH)
VESK_SAME_CODE(OutputTooSmall, VESK_ERROR_DST_TOO_SMALL)
VESK_SAME_CODE(ReadFailed, VESK_ERROR_READ)
VESK_SAME_CODE(WriteFailed, VESK_ERROR_WRITE)
VESK_SAME_CODE(OutOfMemory, VESK_ERROR_MEMORY)
VESK_SAME_CODE(BadArgument, VESK_ERROR_ARGUMENT)
VESK_SAME_CODE(WrongStage, VESK_ERROR_STAGE)
VESK_SAME_CODE(MemoryLimit, VESK_ERROR_MEMORY_LIMIT)
VESK_SAME_CODE(CallbackThrew, VESK_ERROR_CALLBACK)
#undef VESK_SAME_CODE

namespace {

int code(Status status) { return static_cast<int>(status); }

// Runs a library call: no exception leaves it into the caller's C frames. A
// failed allocation is VESK_ERROR_MEMORY; anything else can only come from a
// caller's call-back (the library throws nothing else), VESK_ERROR_CALLBACK.
// Every call-back runs on the caller's thread, inside the call it belongs
// to, so that whatever it throws unwinds to here.
template <typename Call>
int guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return VESK_ERROR_MEMORY;
    } catch (...) {
        return VESK_ERROR_CALLBACK;
    }
}

// Lets the library write through a C function. The function's convention is 0 for success, which
// is turned into the sink's true.
class CallbackSink : public ByteSink {
public:
    CallbackSink(vesk_write_fn write, void* opaque) : writeFn(write), opaque(opaque) {}
    bool write(const uint8_t* data, size_t size) override {
        // An empty write succeeds without calling out, so the caller's function is not handed a
        // size of 0.
        return size == 0 || writeFn(opaque, data, size) == 0;
    }

private:
    vesk_write_fn writeFn;
    void* opaque;
};

// Turns a C read function, which may return fewer bytes than asked for, into a source that fills
// the request whenever it can. Both the end and a failure are remembered: once either is seen, the
// function is not called again by this object.
class CallbackSource : public ByteSource {
public:
    CallbackSource(vesk_read_fn read, void* opaque) : readFn(read), opaque(opaque) {}
    size_t read(uint8_t* into, size_t size) override {
        size_t got = 0;
        // Loops over short reads. With size 100 and reads returning 60, 30 and 0, the result is 90
        // and the source has ended; a later read returns 0 without calling the function.
        while (got < size && !ended && !readFailed) {
            long n = readFn(opaque, into + got, size - got);
            // A negative count is the function's failure, and a count above the room it was given
            // cannot be true, so it is treated likewise. The sign is tested first because the cast
            // would turn a negative number into a huge one.
            if (n < 0 || static_cast<size_t>(n) > size - got)
                readFailed = true;
            else if (n == 0)
                ended = true;
            else
                got += static_cast<size_t>(n);
        }
        // After a failure this still returns the bytes read before it, so a short result alone
        // does not tell an end from an error; failed() does.
        return got;
    }
    bool failed() const override { return readFailed; }

private:
    vesk_read_fn readFn;
    void* opaque;
    bool ended = false;
    bool readFailed = false;
};

// For a null pointer the Allocator stays as its default constructor made it. The three fields are
// copied, so the caller's struct need not outlive the call; what opaque points to is not copied.
Allocator allocatorOf(const vesk_allocator* given) {
    Allocator allocator;
    if (given != nullptr) {
        allocator.alloc = given->alloc;
        allocator.release = given->free;
        allocator.opaque = given->opaque;
    }
    return allocator;
}

// Null is accepted as the default choice, but a struct must bring both functions: one without the
// other would mix two heaps.
bool usableAllocator(const vesk_allocator* given) {
    return given == nullptr || (given->alloc != nullptr && given->free != nullptr);
}

// The caller's params read into the defaults: a smaller struct (an older
// header's) up to its size; a larger one only when every byte beyond the
// fields known here is 0. False for a struct that cannot be read.
bool readParams(const vesk_params* given, vesk_params* into) {
    // Defaults go in first, so that fields a shorter struct lacks keep them. A struct of the 1.1
    // size, for example, ends after allocator, and the fields after that one stay at their
    // defaults.
    vesk_params_init_sized(into, sizeof *into);
    if (given == nullptr) return true;
    const size_t size = given->size;
    // The size field itself must be covered by the size, or the subtraction in the copy below
    // would wrap around.
    if (size < sizeof(size_t)) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(given);
    // Bytes past the known fields belong to settings this build cannot honour. Zero means the
    // setting is unused, so it can be ignored; anything else is refused rather than dropped
    // silently. For a struct of the known size or smaller the loop does not run.
    for (size_t i = sizeof(vesk_params); i < size; ++i)
        if (bytes[i] != 0) return false;
    const size_t known = size < sizeof(vesk_params) ? size : sizeof(vesk_params);
    // The copy skips the leading size field on both sides, and takes no more than the smaller of
    // the two structs, so neither is overrun.
    std::memcpy(reinterpret_cast<uint8_t*>(into) + sizeof(size_t), bytes + sizeof(size_t),
                known - sizeof(size_t));
    into->size = sizeof(vesk_params);
    // Checked after the copy, because a shorter struct may not have the allocator field at all;
    // the default null then passes.
    return usableAllocator(into->allocator);
}

ProgressReporter reporterOf(const vesk_params& params) {
    ProgressReporter reporter;
    reporter.callback = params.progress;
    reporter.opaque = params.progress_opaque;
    return reporter;
}

// Resolves the public convention that 0 threads means one for each processor the process may use.
unsigned threadsOf(unsigned threads) { return threads == 0 ? processorCount() : threads; }

void fillHeader(const ContainerHeader& from, vesk_header* to) {
    to->max_block_size = from.maxBlockSize;
    to->uncompressed_length = from.uncompressedLength;
    to->flags = from.flags;
    to->archive_kind = from.archiveKind;
    // The derived block size is worked out from the other two fields, so that callers can size
    // their memory without repeating the rule.
    to->block_size = effectiveBlockSize(from.maxBlockSize, from.uncompressedLength);
}

// The segment size a stream is compressed with (0: one stream), and its
// options without VESK_SEGMENTS.
uint32_t segmentSizeFor(unsigned options, uint32_t contextSize) {
    // A size set explicitly wins over the flag. With VESK_SEGMENTS and a size of 0 the default
    // segment size is used; with neither, the result is 0 and the data becomes one stream.
    if (contextSize != 0) return contextSize;
    return (options & VESK_SEGMENTS) ? VESK_DEFAULT_SEGMENT_SIZE : 0;
}

// The single gate for compression arguments, shared by the bound, the check, the memory estimate,
// the one-shot call and the streaming begin, so that they accept and refuse the same settings.
Status checkCompression(uint64_t length, unsigned options, uint32_t maxBlockSize, uint32_t segmentSize) {
    // VESK_SEGMENTS has done its work once the segment size is chosen. It is an option of this
    // interface, so it is removed before the compressor's own check sees the options.
    if (segmentSize != 0)
        return SegmentCompressor::check(length, options & ~VESK_SEGMENTS, maxBlockSize, segmentSize);
    // Without segments the length must be given up front; only the segmented path lets
    // VESK_LENGTH_UNKNOWN through to its check.
    if (length == VESK_LENGTH_UNKNOWN) return Status::BadArgument;
    return Compressor::check(length, options, maxBlockSize);
}

// Presents a C read-at function as an input of a fixed size. It keeps apart two reasons for a
// false readAt: a range outside the input, and a read that the caller's function failed.
class CallbackRandomAccess : public RandomAccessInput {
public:
    CallbackRandomAccess(vesk_read_at_fn read, void* opaque, uint64_t size)
        : readFn(read), opaque(opaque), length(size) {}
    uint64_t size() const override { return length; }
    bool readAt(uint64_t offset, uint8_t* into, size_t count) override {
        // Written as a subtraction because offset + count could overflow. With length 100 and
        // offset 90, a count of 10 passes and 11 does not. A range refused here does not set
        // readFailed, as no read was tried.
        if (offset > length || count > length - offset) return false;
        if (count == 0 || readFn(opaque, into, count, offset) == 0) return true;
        readFailed = true;
        return false;
    }
    bool failed() const { return readFailed; }

private:
    vesk_read_at_fn readFn;
    void* opaque;
    uint64_t length;
    bool readFailed = false;
};

// The segments of the index that ends the file, when it covers the whole
// file (see vesk_list_segments). A failed read is VESK_ERROR_NO_INDEX or
// VESK_ERROR_DAMAGED here; the caller tells it from them.
int listSegments(RandomAccessInput* input, vesk_segment* segments, size_t capacity, size_t* count) {
    SegmentLayout layout;
    // The layout search gives a plain yes or no, so a miss is sorted out by hand: a file without
    // the magic in its foot has no index, while one that has it claims an index that did not hold.
    if (!findSegmentLayout(input, &layout)) {
        // No index, or one that does not hold: the end tells which.
        const uint64_t size = input->size();
        uint8_t foot[SEGMENT_INDEX_FOOT_SIZE];
        // The size test comes first, since the subtraction after it would wrap for an input
        // shorter than the foot.
        if (size < sizeof foot || !input->readAt(size - sizeof foot, foot, sizeof foot) ||
            std::memcmp(foot + 8, SEGMENT_INDEX_MAGIC, 4) != 0)
            return VESK_ERROR_NO_INDEX;
        return VESK_ERROR_DAMAGED;
    }
    // A start other than 0 means that bytes lie in front of the indexed segments, so offsets
    // counted from the first segment would not be offsets in the file.
    if (layout.start != 0) return VESK_ERROR_NO_INDEX;
    // The index records lengths only; offsets are running sums. Segments of 100 and 80 coded bytes
    // that restore 1000 and 500 get compressed offsets 0 and 100, and restored offsets 0 and 1000.
    // The sums are 64-bit because a file of many segments may pass 4 GiB.
    uint64_t coded = 0, restored = 0;
    for (size_t i = 0; i < layout.entries.size(); ++i) {
        // Entries beyond the capacity are not written, yet the count reported is the full one. A
        // caller can ask with capacity 0, allocate, and ask again.
        if (i < capacity) {
            segments[i].compressed_offset = coded;
            segments[i].compressed_size = layout.entries[i].codedLength;
            segments[i].restored_offset = restored;
            segments[i].restored_size = layout.entries[i].restoredLength;
        }
        coded += layout.entries[i].codedLength;
        restored += layout.entries[i].restoredLength;
    }
    *count = layout.entries.size();
    return VESK_OK;
}

}  // namespace

// ---- Version and status names ----------------------------------------

const char* vesk_version(void) { return VESK_VERSION_STRING; }
unsigned vesk_version_number(void) { return VESK_VERSION_NUMBER; }

// Accepts any integer, including ones that are no status. The strings are literals: they live as
// long as the program and must not be freed.
const char* vesk_status_name(int status) {
    switch (status) {
        case VESK_OK: return "success";
        case VESK_STREAM_END: return "end of stream";
        case VESK_ERROR_DAMAGED: return "damaged or truncated compressed data";
        case VESK_ERROR_CHECKSUM: return "checksum mismatch: the restored data is damaged";
        case VESK_ERROR_BLOCK_SIZE_ZERO: return "block size must be at least 1 byte";
        case VESK_ERROR_BLOCK_SIZE_TOO_LARGE: return "block size larger than the largest supported";
        case VESK_ERROR_INPUT_TOO_LARGE: return "input of 4 GiB or more, which the format cannot record";
        case VESK_ERROR_NOT_TAR: return "input is not a tar archive";
        case VESK_ERROR_LENGTH: return "input length differs from the length announced";
        case VESK_ERROR_DST_TOO_SMALL: return "output buffer too small";
        case VESK_ERROR_READ: return "read failed";
        case VESK_ERROR_WRITE: return "write failed";
        case VESK_ERROR_MEMORY: return "out of memory";
        case VESK_ERROR_ARGUMENT: return "invalid argument";
        case VESK_ERROR_STAGE: return "call out of order";
        case VESK_ERROR_MEMORY_LIMIT: return "decompression would take more memory than the limit set";
        case VESK_ERROR_CALLBACK: return "a callback threw an exception";
        case VESK_ERROR_NO_INDEX: return "no segment index covers the file";
        default: return "unknown status";
    }
}

// ---- One-shot ----------------------------------------------------------

size_t vesk_compress_bound(size_t src_size, unsigned flags, uint32_t max_block_size) {
    const uint32_t segmentSize = segmentSizeFor(flags, 0);
    // Settings that compression would refuse have a bound of 0, so 0 must be read as "not
    // possible", not as an empty result.
    if (failed(checkCompression(src_size, flags, max_block_size, segmentSize))) return 0;
    const bool tar = (flags & VESK_TAR) != 0, checksum = (flags & VESK_CHECKSUM) != 0;
    // The tar and checksum choices travel as arguments of their own; the mask leaves just the
    // flags the format knows. The segmented bound is a separate computation because such a file
    // holds several streams and an index.
    const uint64_t bound = segmentSize != 0
                               ? segmentedCompressBound(src_size, flags & KNOWN_FLAGS, max_block_size, tar,
                                                        checksum, segmentSize)
                               : compressBound(src_size, flags & KNOWN_FLAGS, max_block_size, tar, checksum);
    // Where size_t is 32 bits wide, a 64-bit bound could be cut down to a small number and lead to
    // a buffer far too short; 0 is returned instead.
    return bound > SIZE_MAX ? 0 : static_cast<size_t>(bound);
}

// Judges settings and length alone. Whether VESK_TAR data really is an archive needs the bytes,
// and is tested in vesk_compress_ex.
int vesk_compress_check(uint64_t src_size, unsigned flags, uint32_t max_block_size) {
    return code(checkCompression(src_size, flags, max_block_size, segmentSizeFor(flags, 0)));
}

int vesk_is_tar_archive(const void* src, size_t size) {
    if (size != 0 && src == nullptr) return 0;
    return walksAsTarArchive(static_cast<const uint8_t*>(src), size) ? 1 : 0;
}

// Answers 1 or 0, or an error code, so the result must not be used as a plain truth value. Only
// the headers are read: the walk is told to skip each member's data, which keeps the check cheap
// for large archives.
int vesk_is_tar_archive_at(vesk_read_at_fn read_at, void* opaque, uint64_t size) {
    if (read_at == nullptr) return VESK_ERROR_ARGUMENT;
    return guarded([&]() -> int {
        TarWalk walk(size);
        uint8_t record[TAR_BLOCK];
        // Each round reads one record, lets the walk judge it, and then moves over the data it
        // announces. The offset advances by what the walk reports taken and skipped, which keeps
        // the two in step. The loop ends as soon as the walk wants no further header, whether at
        // the end or at a record it rejects; mayEnd() tells which.
        for (uint64_t offset = 0; walk.expects() == TarWalk::Expect::Header;) {
            if (read_at(opaque, record, TAR_BLOCK, offset) != 0) return VESK_ERROR_READ;
            offset += walk.take(record, TAR_BLOCK).taken;
            offset += walk.skip(walk.dataLeft());
        }
        return walk.mayEnd() ? 1 : 0;
    });
}

uint32_t vesk_tar_data_length(const void* header) {
    return header == nullptr ? 0 : tarDataLength(tarMemberSize(static_cast<const uint8_t*>(header)));
}

uint32_t vesk_effective_block_size(uint64_t length, uint32_t max_block_size) {
    // The length is clamped before the block size is derived from it, since effectiveBlockSize
    // works with lengths as the header records them.
    return effectiveBlockSize(max_block_size, clampedLength(length));
}

void vesk_params_init_sized(vesk_params* params, size_t size) {
    // A struct too small to hold its own size field is left untouched, as nothing could be stored
    // in it validly.
    if (params == nullptr || size < sizeof(size_t)) return;
    vesk_params defaults;
    // Zeroing covers every field at once, so a new field whose default is 0 or null needs no line
    // here. Threads is the exception: 0 would mean one per processor, and the default is a single
    // thread.
    std::memset(&defaults, 0, sizeof defaults);
    // The caller's own size is recorded, not the one known here, because readParams later uses it
    // to tell how far the struct reaches.
    defaults.size = size;
    defaults.threads = 1;
    // The caller's struct: as many of the fields known here as it has, and
    // zeros beyond them (fields of a newer header, "as before").
    uint8_t* into = reinterpret_cast<uint8_t*>(params);
    const size_t known = size < sizeof defaults ? size : sizeof defaults;
    std::memcpy(into, &defaults, known);
    if (size > known) std::memset(into + known, 0, size - known);
}

// Has no size argument, so it may write only the fields that a 1.1 struct has. Filling the whole
// present struct would run past the end of the smaller one in an older program.
void vesk_params_init(vesk_params* params) { vesk_params_init_sized(params, PARAMS_SIZE_1_1); }

// One-shot compression. It checks the arguments, picks the segmented or the single-stream
// compressor, and runs begin, writeHeld and finish against a sink over dst. The size stays 0
// unless all of it succeeds, though dst may already hold part of the output after a failure.
int vesk_compress_ex(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                     unsigned flags, uint32_t max_block_size, const vesk_params* given) {
    vesk_params params;
    if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0) || (src == nullptr && src_size != 0) ||
        !readParams(given, &params) || params.segment_size > VESK_MAX_SEGMENT_SIZE)
        return VESK_ERROR_ARGUMENT;
    *dst_size = 0;
    // The allocator is declared outside the guarded call, so it is still there when the compressor
    // inside gives back its buffers, on normal return and on an exception alike.
    const Allocator allocator = allocatorOf(params.allocator);
    AllocationScope scope(&allocator);
    return guarded([&]() -> int {
        const uint32_t segmentSize = segmentSizeFor(flags, params.segment_size);
        Status verdict = checkCompression(src_size, flags, max_block_size, segmentSize);
        if (failed(verdict)) return code(verdict);
        // The archive is walked before any output is made, so data that is no tar archive leaves
        // dst unwritten.
        if ((flags & VESK_TAR) && !vesk_is_tar_archive(src, src_size)) return VESK_ERROR_NOT_TAR;
        BufferSink sink(static_cast<uint8_t*>(dst), dst_capacity);
        Status status;
        if (segmentSize != 0) {
            SegmentCompressor compressor(threadsOf(params.threads), reporterOf(params), &sink, segmentSize);
            status = compressor.begin(src_size, flags & ~VESK_SEGMENTS, max_block_size);
            if (!failed(status)) status = compressor.writeHeld(static_cast<const uint8_t*>(src), src_size);
            if (!failed(status)) status = compressor.finish();
        } else {
            Compressor compressor(threadsOf(params.threads), reporterOf(params), &sink);
            status = compressor.begin(src_size, flags, max_block_size);
            if (!failed(status)) status = compressor.writeHeld(static_cast<const uint8_t*>(src), src_size);
            if (!failed(status)) status = compressor.finish();
        }
        // To the compressor a full buffer is just a sink that refused a write. The sink knows the
        // reason, and the caller gets the code that suggests a larger buffer.
        if (status == Status::WriteFailed && sink.overflowed()) return code(Status::OutputTooSmall);
        if (failed(status)) return code(status);
        *dst_size = sink.size();
        return VESK_OK;
    });
}

int vesk_compress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                  unsigned flags, uint32_t max_block_size) {
    return vesk_compress_ex(dst, dst_capacity, dst_size, src, src_size, flags, max_block_size, nullptr);
}

int vesk_read_header(const void* src, size_t src_size, vesk_header* header) {
    if (header == nullptr || (src == nullptr && src_size != 0)) return VESK_ERROR_ARGUMENT;
    if (src_size < CONTAINER_HEADER_SIZE) return VESK_ERROR_DAMAGED;
    const ContainerHeader read = ContainerHeader::fromBytes(static_cast<const uint8_t*>(src));
    // Filled before the check, so that a caller can still see the fields of a header that is then
    // refused. Input shorter than a header leaves the struct untouched.
    fillHeader(read, header);
    return code(FrameDecoder::checkHeader(read, MAX_BLOCK_SIZE));
}

namespace {
// The bytes restored by the streams that the segment index ending the file
// covers, when the file ends in a sound one (0 otherwise): at most what the
// whole file restores, known before any decoding.
uint64_t restoredByFinalIndex(const uint8_t* src, size_t size) {
    // Needed before the pointer arithmetic below: a shorter input would put the foot in front of
    // src.
    if (size < SEGMENT_INDEX_FIXED_SIZE) return 0;
    const uint64_t indexSize = segmentIndexSizeFromEnd(src + size - SEGMENT_INDEX_FOOT_SIZE, size);
    // Also keeps the subtraction below from wrapping when the foot yields no usable index size.
    if (indexSize < SEGMENT_INDEX_FIXED_SIZE) return 0;
    std::vector<SegmentEntry> entries;
    const uint64_t count = (indexSize - SEGMENT_INDEX_FIXED_SIZE) / SEGMENT_ENTRY_SIZE;
    // A 0 returned for an unsound index refuses nothing in vesk_decompress_ex; the file simply
    // goes on to the decoder, which judges it.
    if (!decodeSegmentIndex(src + size - indexSize, count, &entries)) return 0;
    uint64_t restored = 0;
    for (const SegmentEntry& entry : entries) restored += entry.restoredLength;
    return restored;
}
}  // namespace

// One-shot decompression of everything in src, joined streams included. Too small a buffer is
// found either early, from the header and the index, or during decoding, when the sink overflows;
// both give VESK_ERROR_DST_TOO_SMALL unless a more telling error applies.
int vesk_decompress_ex(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                       const vesk_params* given) {
    vesk_params params;
    if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0) || (src == nullptr && src_size != 0) ||
        !readParams(given, &params))
        return VESK_ERROR_ARGUMENT;
    *dst_size = 0;
    const Allocator allocator = allocatorOf(params.allocator);
    AllocationScope scope(&allocator);
    return guarded([&]() -> int {
        // A first stream longer than the buffer, or a file whose final
        // segment index restores more, is refused before any work (a file
        // one byte short is not decoded at all, let alone twice).
        vesk_header first;
        // A stream the memory limit refuses is refused as that first.
        if (vesk_read_header(src, src_size, &first) == VESK_OK &&
            (first.uncompressed_length > dst_capacity ||
             restoredByFinalIndex(static_cast<const uint8_t*>(src), src_size) > dst_capacity) &&
            (params.memory_limit == 0 ||
             Decompressor::memoryNeeded(first.block_size, 1) <= params.memory_limit))
            return code(Status::OutputTooSmall);
        MemoryInput input(static_cast<const uint8_t*>(src), src_size);
        BufferSink sink(static_cast<uint8_t*>(dst), dst_capacity);
        const unsigned threads = threadsOf(params.threads);
        Status status = decompressRandomAccess(&input, threads, reporterOf(params), &sink, nullptr, nullptr,
                                               params.memory_limit);
        // Looked at before the status, because the overflow is what made the first run fail and
        // its status would only say that a write did.
        if (sink.overflowed()) {
            // The streams joined after it did not fit: damage in them is
            // still told as damage.
            DiscardingSink discard;
            // Decodes again from the start with the output thrown away. The empty reporter keeps
            // the caller's progress function from seeing the same bytes a second time.
            status = decompressRandomAccess(&input, threads, ProgressReporter(), &discard, nullptr, nullptr,
                                            params.memory_limit);
            return failed(status) ? code(status) : VESK_ERROR_DST_TOO_SMALL;
        }
        if (failed(status)) return code(status);
        *dst_size = sink.size();
        return VESK_OK;
    });
}

int vesk_decompress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size) {
    return vesk_decompress_ex(dst, dst_capacity, dst_size, src, src_size, nullptr);
}

// ---- Streaming compression ---------------------------------------------

// Every call on a context makes its buffers inside an AllocationScope of
// the context's allocator; each buffer keeps the allocator it came from.
struct vesk_cctx {
    Allocator allocator;  // first: outlives every buffer of the members below
    unsigned threads = 1;
    vesk_write_fn writer = nullptr;
    void* writerOpaque = nullptr;
    ProgressReporter progress;

    std::unique_ptr<CallbackSink> callbackSink;
    ByteBuffer pending;  // buffer mode: coded bytes not yet taken
    // Bytes at the front of pending already copied out; at most pending.size(). Moving this mark
    // avoids shifting the rest of the queue after every partial copy.
    size_t pendingTaken = 0;
    std::unique_ptr<VectorSink<ByteBuffer>> queueSink;
    std::unique_ptr<Compressor> compressor;
    uint32_t segmentSize = 0;                     // 0: one stream unless VESK_SEGMENTS
    std::unique_ptr<SegmentCompressor> segments;  // the stream, when it has segments
    // Set once finish has succeeded in buffer mode. Coded bytes may still wait in pending, so the
    // stream is over for the caller only when those are taken as well.
    bool inputDone = false;

    Status write(const uint8_t* data, size_t size) {
        return segments ? segments->write(data, size) : compressor->write(data, size);
    }
    Status finish() { return segments ? segments->finish() : compressor->finish(); }
    size_t wanted() const { return segments ? segments->wanted() : compressor->wanted(); }
    bool active() const { return compressor || segments; }  // finish has run (buffer mode)
    // Guards the order of calls: the setters refuse while it is true, the writing calls while it
    // is false.
    bool streaming = false;                                 // between begin and the end of the stream
    uint64_t compressedSoFar = 0;                           // a failed stream's bytes written
};

namespace {
// A failed stream is over: what it had not written is dropped (the writer is
// not called for it again), and the context takes new settings and streams.
void endStream(vesk_cctx* ctx) {
    ctx->streaming = false;
    // What reached the writer, or the caller's buffers.
    const uint64_t untaken = ctx->pending.size() - ctx->pendingTaken;
    const uint64_t handed = ctx->segments     ? ctx->segments->compressedSize()
                            : ctx->compressor ? ctx->compressor->compressedSize()
                                              : 0;
    // The comparison keeps the unsigned subtraction from wrapping, as when there is no compressor
    // and handed is 0.
    ctx->compressedSoFar = handed > untaken ? handed - untaken : 0;
    ctx->compressor.reset();
    ctx->segments.reset();
    ctx->pending.clear();
    ctx->pendingTaken = 0;
}
}  // namespace

// The nothrow form returns null when memory is short, so no exception reaches a C caller. The
// context object itself comes from the ordinary heap, since no allocator can be set before it
// exists.
vesk_cctx* vesk_cctx_create(void) { return new (std::nothrow) vesk_cctx(); }
void vesk_cctx_free(vesk_cctx* ctx) { delete ctx; }

int vesk_cctx_set_allocator(vesk_cctx* ctx, const vesk_allocator* allocator) {
    if (ctx == nullptr || !usableAllocator(allocator)) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
    // What earlier streams left goes back where it came from before the
    // allocator changes under it.
    ctx->compressor.reset();
    ctx->queueSink.reset();
    ctx->callbackSink.reset();
    {
        // The swap moves the old storage into a local whose block ends before ctx->allocator is
        // overwritten, so that memory goes back through the allocator still in place.
        ByteBuffer old;
        old.swap(ctx->pending);
    }
    ctx->pendingTaken = 0;
    ctx->allocator = allocatorOf(allocator);
    // The queue of coded bytes takes the new allocator from now on.
    AllocationScope scope(&ctx->allocator);
    // The temporary is built inside the scope and so takes the new allocator; swapping hands it to
    // pending, which would otherwise keep growing with the previous one.
    ByteBuffer().swap(ctx->pending);
    return VESK_OK;
}

int vesk_cctx_set_threads(vesk_cctx* ctx, unsigned threads) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
    // Resolved when set, not when a stream begins, so the context's count is never 0 and a later
    // change of the process's affinity is not noticed.
    ctx->threads = threads == 0 ? processorCount() : threads;
    return VESK_OK;
}

int vesk_cctx_set_writer(vesk_cctx* ctx, vesk_write_fn write, void* opaque) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
    // A null writer is allowed and puts the context back into buffer mode.
    ctx->writer = write;
    ctx->writerOpaque = opaque;
    return VESK_OK;
}

int vesk_cctx_set_progress(vesk_cctx* ctx, vesk_progress_fn progress, void* opaque) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
    ctx->progress.callback = progress;
    ctx->progress.opaque = opaque;
    return VESK_OK;
}

// Starts a stream and may be called at any time, even in the middle of another. On failure the
// context is left without a stream, ready for another begin.
int vesk_compress_begin(vesk_cctx* ctx, uint64_t total_length, unsigned flags, uint32_t max_block_size) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    // Dropping the old compressor first also matters for the sinks: it holds a pointer to one of
    // them, and they are replaced below.
    endStream(ctx);  // an unfinished stream before is dropped unwritten
    ctx->compressedSoFar = 0;
    AllocationScope scope(&ctx->allocator);
    int result = guarded([&]() -> int {
        ctx->inputDone = false;
        ByteSink* sink;
        if (ctx->writer != nullptr) {
            ctx->callbackSink.reset(new CallbackSink(ctx->writer, ctx->writerOpaque));
            sink = ctx->callbackSink.get();
        } else {
            ctx->queueSink.reset(new VectorSink<ByteBuffer>(&ctx->pending));
            sink = ctx->queueSink.get();
        }
        const uint32_t segmentSize = segmentSizeFor(flags, ctx->segmentSize);
        Status status = checkCompression(total_length, flags, max_block_size, segmentSize);
        if (failed(status)) return code(status);
        if (segmentSize != 0) {
            ctx->segments.reset(new SegmentCompressor(ctx->threads, ctx->progress, sink, segmentSize));
            status = ctx->segments->begin(total_length, flags & ~VESK_SEGMENTS, max_block_size);
        } else {
            ctx->compressor.reset(new Compressor(ctx->threads, ctx->progress, sink));
            status = ctx->compressor->begin(total_length, flags, max_block_size);
        }
        if (failed(status)) return code(status);
        // Set last, so that a begin failing halfway leaves the writing calls refusing with
        // VESK_ERROR_STAGE.
        ctx->streaming = true;
        return VESK_OK;
    });
    // Errors are the negative codes; this also covers an exception that guarded() turned into one,
    // when a compressor may already exist.
    if (result < 0) endStream(ctx);
    return result;
}

int vesk_compress_write(vesk_cctx* ctx, const void* src, size_t size) {
    if (ctx == nullptr || (src == nullptr && size != 0)) return VESK_ERROR_ARGUMENT;
    if (!ctx->streaming) return VESK_ERROR_STAGE;
    // Writer mode only. Without a writer the coded bytes would pile up in pending with nobody to
    // take them; vesk_compress_stream is the call for that mode.
    if (ctx->writer == nullptr) return VESK_ERROR_ARGUMENT;
    AllocationScope scope(&ctx->allocator);
    int status = guarded([&]() -> int { return code(ctx->write(static_cast<const uint8_t*>(src), size)); });
    if (status < 0) endStream(ctx);  // a failed stream is over: the context takes a new one
    return status;
}

// Ends a stream in writer mode. After success the compressor object is kept although streaming is
// false, so that vesk_compressed_size can still ask it for the total.
int vesk_compress_finish(vesk_cctx* ctx) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (!ctx->streaming) return VESK_ERROR_STAGE;
    if (ctx->writer == nullptr) return VESK_ERROR_ARGUMENT;
    AllocationScope scope(&ctx->allocator);
    int status = guarded([&]() -> int { return code(ctx->finish()); });
    if (status < 0) endStream(ctx);
    ctx->streaming = false;
    return status;
}

// The buffer-mode call: it alternates between emptying the queue into dst and coding more of src.
// It returns VESK_OK when dst is full or src is used up, and VESK_STREAM_END when the last coded
// byte is out. The caller repeats it, moving on by src_used and dst_written each time.
int vesk_compress_stream(vesk_cctx* ctx, const void* src, size_t src_size, size_t* src_used, void* dst,
                         size_t dst_capacity, size_t* dst_written, int end_of_input) {
    if (ctx == nullptr || src_used == nullptr || dst_written == nullptr ||
        (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *src_used = 0;
    *dst_written = 0;
    if (!ctx->streaming || ctx->writer != nullptr) return VESK_ERROR_STAGE;
    AllocationScope scope(&ctx->allocator);
    int result = guarded([&]() -> int {
        const uint8_t* in = static_cast<const uint8_t*>(src);
        uint8_t* out = static_cast<uint8_t*>(dst);
        for (;;) {
            // Hand out what is coded before taking more input, so that no
            // more than about a block waits here.
            size_t available = ctx->pending.size() - ctx->pendingTaken;
            size_t room = dst_capacity - *dst_written;
            // With 250 bytes queued and room for 100, 100 go out and the call returns; a next call
            // with room for 200 copies the other 150, clears the queue and goes on to take input.
            size_t give = available < room ? available : room;
            if (give != 0) {
                std::memcpy(out + *dst_written, ctx->pending.data() + ctx->pendingTaken, give);
                ctx->pendingTaken += give;
                *dst_written += give;
            }
            if (ctx->pendingTaken == ctx->pending.size()) {
                ctx->pending.clear();
                ctx->pendingTaken = 0;
            } else {
                return VESK_OK;  // dst is full
            }
            // Tested after the queue is found empty, so the end is not announced while bytes are
            // still owed. If the last bytes exactly fill dst, the end is reported in that same
            // call. Source bytes passed after the input was finished are not looked at.
            if (ctx->inputDone) {
                ctx->streaming = false;
                return VESK_STREAM_END;
            }
            if (*src_used < src_size) {
                // Feeding just what the compressor asks for keeps one large src from being coded
                // into the queue all at once. A wanted size of 0 is taken as no preference, and
                // the rest of src is passed.
                size_t take = ctx->wanted();
                if (take == 0 || take > src_size - *src_used) take = src_size - *src_used;
                Status status = ctx->write(in + *src_used, take);
                if (failed(status)) return code(status);
                *src_used += take;
                continue;
            }
            // Without the end flag the call waits for more input. With it, finish adds the closing
            // bytes to the queue, and the next round of the loop hands them out.
            if (!end_of_input) return VESK_OK;
            Status status = ctx->finish();
            if (failed(status)) return code(status);
            ctx->inputDone = true;
        }
    });
    if (result < 0) endStream(ctx);
    return result;
}

// While a compressor exists this is its own count, which in buffer mode includes bytes not yet
// handed to the caller. After a failure it is the figure endStream kept, which leaves those out.
uint64_t vesk_compressed_size(const vesk_cctx* ctx) {
    if (ctx == nullptr) return 0;
    if (ctx->segments) return ctx->segments->compressedSize();
    return ctx->compressor ? ctx->compressor->compressedSize() : ctx->compressedSoFar;
}

int vesk_cctx_set_segment_size(vesk_cctx* ctx, uint32_t segment_size) {
    if (ctx == nullptr || segment_size > VESK_MAX_SEGMENT_SIZE) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
    // Takes effect at the next begin. A size other than 0 makes segments even without
    // VESK_SEGMENTS in the flags; 0 leaves the choice to that flag.
    ctx->segmentSize = segment_size;
    return VESK_OK;
}

// ---- Streaming decompression -------------------------------------------

struct vesk_dctx {
    Allocator allocator;  // first: outlives every buffer of the members below
    uint64_t memoryLimit = 0;
    unsigned threads = 1;
    vesk_write_fn writer = nullptr;
    void* writerOpaque = nullptr;
    ProgressReporter progress;
    std::unique_ptr<CallbackSink> sink;      // pushed stream with a writer
    std::unique_ptr<PushDecompressor> push;  // destroyed before the sink
    // True once header holds the first header of the latest stream. It outlives the push object,
    // so vesk_dctx_header still answers after the stream has ended.
    bool headerKnown = false;
    ContainerHeader header;
};

vesk_dctx* vesk_dctx_create(void) { return new (std::nothrow) vesk_dctx(); }
void vesk_dctx_free(vesk_dctx* ctx) { delete ctx; }

int vesk_dctx_set_allocator(vesk_dctx* ctx, const vesk_allocator* allocator) {
    if (ctx == nullptr || !usableAllocator(allocator)) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    // Unlike the compressing context, there is nothing to give back first: with no push object the
    // context holds no decoding buffers.
    ctx->allocator = allocatorOf(allocator);
    return VESK_OK;
}

int vesk_dctx_set_memory_limit(vesk_dctx* ctx, uint64_t bytes) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    ctx->memoryLimit = bytes;
    return VESK_OK;
}

int vesk_dctx_set_threads(vesk_dctx* ctx, unsigned threads) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    ctx->threads = threads == 0 ? processorCount() : threads;
    return VESK_OK;
}

int vesk_dctx_set_writer(vesk_dctx* ctx, vesk_write_fn write, void* opaque) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    ctx->writer = write;
    ctx->writerOpaque = opaque;
    return VESK_OK;
}

int vesk_dctx_set_progress(vesk_dctx* ctx, vesk_progress_fn progress, void* opaque) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    ctx->progress.callback = progress;
    ctx->progress.opaque = opaque;
    return VESK_OK;
}

// Runs a whole decompression inside one call, pulling from read and pushing to the writer. It
// cannot be mixed with a pushed stream that is still open.
int vesk_decompress_from(vesk_dctx* ctx, vesk_read_fn read, void* opaque) {
    if (ctx == nullptr || read == nullptr || ctx->writer == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    AllocationScope scope(&ctx->allocator);
    return guarded([&]() -> int {
        // Source and sink are declared before the decompressor that uses them, so they are
        // destroyed after it.
        CallbackSource source(read, opaque);
        CallbackSink sink(ctx->writer, ctx->writerOpaque);
        StreamSequence decompressor(ctx->threads, ctx->progress, &source, &sink);
        decompressor.setMemoryLimit(ctx->memoryLimit);
        ctx->headerKnown = false;
        Status status = decompressor.start();
        if (failed(status)) return code(status);
        // The header is stored before the data is decoded, so a writer or progress function can
        // already ask for it, and it stays available if run() fails later.
        ctx->header = decompressor.header();
        ctx->headerKnown = true;
        return code(decompressor.run());
    });
}

int vesk_decompress_stream(vesk_dctx* ctx, const void* src, size_t src_size, size_t* src_used, void* dst,
                           size_t dst_capacity, size_t* dst_written, int end_of_input) {
    if (ctx == nullptr || src_used == nullptr || dst_written == nullptr ||
        (src == nullptr && src_size != 0) || (dst == nullptr && dst_capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *src_used = 0;
    *dst_written = 0;
    AllocationScope scope(&ctx->allocator);
    int result = guarded([&]() -> int {
        // The first call after a finished, failed or reset stream creates the decoder, so no begin
        // call is needed. The settings are read at this moment, which is why the setters refuse
        // until the stream is over.
        if (!ctx->push) {
            ctx->headerKnown = false;
            // Without a writer the sink is null and output goes to dst instead. An earlier
            // stream's sink can be replaced freely here, because the decoder that pointed to it is
            // gone.
            ctx->sink.reset(ctx->writer != nullptr ? new CallbackSink(ctx->writer, ctx->writerOpaque)
                                                   : nullptr);
            ctx->push.reset(new PushDecompressor(ctx->threads, ctx->progress, ctx->sink.get()));
            ctx->push->setMemoryLimit(ctx->memoryLimit);
        }
        Status status =
            ctx->push->push(static_cast<const uint8_t*>(src), src_size, src_used, static_cast<uint8_t*>(dst),
                            dst_capacity, dst_written, end_of_input != 0);
        // The header may arrive spread over several calls, so it is asked for after each push
        // until it is complete. It is taken even if this push failed.
        if (!ctx->headerKnown && ctx->push->header(&ctx->header)) ctx->headerKnown = true;
        return code(status);
    });
    // Anything but VESK_OK closes the stream, the normal end as well as an error, and the setters
    // work again. This runs while the allocation scope above is still open.
    if (result != VESK_OK) ctx->push.reset();  // the stream ended; the next call starts another
    return result;
}

int vesk_dctx_header(const vesk_dctx* ctx, vesk_header* header) {
    if (ctx == nullptr || header == nullptr) return VESK_ERROR_ARGUMENT;
    if (!ctx->headerKnown) return VESK_ERROR_STAGE;
    fillHeader(ctx->header, header);
    return VESK_OK;
}

int vesk_decompress_at(vesk_dctx* ctx, vesk_read_at_fn read_at, void* opaque, uint64_t size) {
    if (ctx == nullptr || read_at == nullptr) return VESK_ERROR_ARGUMENT;
    // The writer is required because there is no dst to fall back on, and a pushed stream still
    // open would share the header fields.
    if (ctx->writer == nullptr || ctx->push) return VESK_ERROR_STAGE;
    AllocationScope scope(&ctx->allocator);
    return guarded([&]() -> int {
        CallbackRandomAccess input(read_at, opaque, size);
        CallbackSink sink(ctx->writer, ctx->writerOpaque);
        ctx->headerKnown = false;
        return code(decompressRandomAccess(&input, ctx->threads, ctx->progress, &sink, &ctx->header,
                                           &ctx->headerKnown, ctx->memoryLimit));
    });
}

int vesk_read_info(const void* src, size_t src_size, vesk_info* info) {
    if (info == nullptr || (src == nullptr && src_size != 0)) return VESK_ERROR_ARGUMENT;
    std::memset(info, 0, sizeof *info);
    int status = vesk_read_header(src, src_size, &info->first);
    // Too few bytes for a header leave info zeroed. With a full header that is refused, the fields
    // are still filled in below and the refusal is returned with them.
    if (status != VESK_OK && src_size < CONTAINER_HEADER_SIZE) return status;
    // Until an index proves otherwise, the answer describes the first stream alone, and complete
    // stays 0 to say that more streams may follow.
    info->segments = 1;
    info->restored_length = info->first.uncompressed_length;
    MemoryInput input(static_cast<const uint8_t*>(src), src_size);
    SegmentLayout layout;
    // Only an index covering the file from its first byte can speak for the whole of it; then the
    // totals replace the first stream's and complete is set.
    if (findSegmentLayout(&input, &layout) && layout.start == 0) {
        info->segments = layout.entries.size();
        info->restored_length = layout.restoredLength;
        info->complete = 1;
    }
    return status;
}

int vesk_has_checksum(const void* src, size_t src_size) {
    if (src == nullptr) return 0;
    return guarded([&]() -> int {
        MemoryInput input(static_cast<const uint8_t*>(src), src_size);
        SegmentLayout layout;
        // The index follows the last stream, so the search for a checksum trailer has to end where
        // the index begins. With 1000 bytes and an index of 60, the trailer is looked for before
        // byte 940.
        const uint64_t end = findSegmentLayout(&input, &layout) ? src_size - layout.indexSize : src_size;
        return endsWithChecksumTrailer(static_cast<const uint8_t*>(src), end) ? 1 : 0;
    });
}

// ---- The segment index and segments made one by one --------------------

int vesk_list_segments(const void* src, size_t src_size, vesk_segment* segments, size_t capacity,
                       size_t* count) {
    if (count == nullptr || (src == nullptr && src_size != 0) || (segments == nullptr && capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *count = 0;
    return guarded([&]() -> int {
        MemoryInput input(static_cast<const uint8_t*>(src), src_size);
        return listSegments(&input, segments, capacity, count);
    });
}

int vesk_list_segments_at(vesk_read_at_fn read_at, void* opaque, uint64_t size, vesk_segment* segments,
                          size_t capacity, size_t* count) {
    if (count == nullptr || read_at == nullptr || (segments == nullptr && capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *count = 0;
    return guarded([&]() -> int {
        CallbackRandomAccess input(read_at, opaque, size);
        int status = listSegments(&input, segments, capacity, count);
        // The listing reports a failed read as a missing or damaged index. The input remembers the
        // failure, and the true cause replaces that verdict here.
        if (status != VESK_OK && input.failed()) status = VESK_ERROR_READ;
        return status;
    });
}

int vesk_compress_segment(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                          uint64_t index, unsigned flags, uint32_t max_block_size, uint32_t segment_size,
                          const vesk_params* given) {
    vesk_params params;
    if (dst_size == nullptr || !readParams(given, &params)) return VESK_ERROR_ARGUMENT;
    *dst_size = 0;
    const uint32_t segmentSize = segment_size == 0 ? VESK_DEFAULT_SEGMENT_SIZE : segment_size;
    // A segment is a stream of at most segmentSize bytes; only the first (of
    // an empty input) may be empty. Tar archives are cut by their members,
    // which the compressing calls walk themselves.
    if ((flags & VESK_TAR) || segmentSize > VESK_MAX_SEGMENT_SIZE || src_size > segmentSize ||
        (index != 0 && src_size == 0))
        return VESK_ERROR_ARGUMENT;
    // The segment is coded exactly as the segmented compressor codes it: a
    // whole stream of its bytes, whatever the thread count.
    params.segment_size = 0;
    return vesk_compress_ex(dst, dst_capacity, dst_size, src, src_size, flags & ~VESK_SEGMENTS,
                            max_block_size, &params);
}

size_t vesk_segment_index_size(size_t count) {
    // A file of one segment carries no index, hence 0 for counts below 2.
    if (count < 2 || count > UINT32_MAX) return 0;
    const uint64_t size = segmentIndexSize(count);
    return size > SIZE_MAX ? 0 : static_cast<size_t>(size);
}

int vesk_write_segment_index(void* dst, size_t dst_capacity, size_t* dst_size, const vesk_segment* segments,
                             size_t count) {
    if (dst_size == nullptr || segments == nullptr || count == 0 || count > UINT32_MAX ||
        (dst == nullptr && dst_capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *dst_size = 0;
    // Everything is checked before anything is written. The upper limits make the casts to 32 bits
    // further down lossless. Only sizes are read: the offsets in the caller's segments are
    // ignored, as the index implies them by order.
    for (size_t i = 0; i < count; ++i) {
        const vesk_segment& segment = segments[i];
        if (segment.compressed_size < CONTAINER_HEADER_SIZE || segment.compressed_size > UINT32_MAX ||
            segment.restored_size > UINT32_MAX || (count > 1 && segment.restored_size == 0))
            return VESK_ERROR_ARGUMENT;
    }
    // Success with a size of 0, so a caller may append the result without treating this case
    // apart.
    if (count == 1) return VESK_OK;  // a file of one segment is that stream alone
    const size_t size = vesk_segment_index_size(count);
    if (size == 0) return VESK_ERROR_ARGUMENT;
    // This also covers a null dst: it is accepted only with capacity 0, and the size is above 0
    // here, so the copy below is not reached with it.
    if (size > dst_capacity) return VESK_ERROR_DST_TOO_SMALL;
    return guarded([&]() -> int {
        std::vector<SegmentEntry> entries(count);
        for (size_t i = 0; i < count; ++i) {
            entries[i].codedLength = static_cast<uint32_t>(segments[i].compressed_size);
            entries[i].restoredLength = static_cast<uint32_t>(segments[i].restored_size);
        }
        const std::vector<uint8_t> bytes = encodeSegmentIndex(entries);
        std::memcpy(dst, bytes.data(), bytes.size());
        *dst_size = bytes.size();
        return VESK_OK;
    });
}

// ---- Levels, memory, buffer sizes and resets ---------------------------

int vesk_level_settings(int level, unsigned* flags, uint32_t* max_block_size, uint32_t* segment_size) {
    // All three outputs are optional; a null pointer skips that one. For a level out of range none
    // is written.
    if (level < VESK_MIN_LEVEL || level > VESK_MAX_LEVEL) return VESK_ERROR_ARGUMENT;
    const LevelSettings settings = levelSettings(level);
    // The program's segments are as large as the level's blocks, so that no
    // block is cut shorter than the level asks for.
    uint32_t segmentSize =
        settings.maxBlockSize > VESK_DEFAULT_SEGMENT_SIZE ? settings.maxBlockSize : VESK_DEFAULT_SEGMENT_SIZE;
    // The cap is applied last and so wins over the rule above: a level with blocks beyond the
    // largest segment gets segments of the largest size.
    if (segmentSize > VESK_MAX_SEGMENT_SIZE) segmentSize = VESK_MAX_SEGMENT_SIZE;
    if (flags != nullptr) *flags = settings.flags | VESK_CHECKSUM | VESK_SEGMENTS;
    if (max_block_size != nullptr) *max_block_size = settings.maxBlockSize;
    if (segment_size != nullptr) *segment_size = segmentSize;
    return VESK_OK;
}

uint64_t vesk_compress_memory(uint64_t length, unsigned flags, uint32_t max_block_size, uint32_t segment_size,
                              unsigned threads) {
    if (segment_size > VESK_MAX_SEGMENT_SIZE) return 0;
    const uint32_t segmentSize = segmentSizeFor(flags, segment_size);
    if (failed(checkCompression(length, flags, max_block_size, segmentSize))) return 0;
    const unsigned requested = threadsOf(threads);
    // A known length that fits in one segment is counted as a single stream by the code below,
    // since only one segment would ever be in flight.
    if (segmentSize != 0 && (length == VESK_LENGTH_UNKNOWN || length > segmentSize)) {
        // As the segmented compressor weighs it: each segment in flight with
        // its input, its output and its coder, and the one being gathered.
        const uint32_t blockSize = effectiveBlockSize(max_block_size, segmentSize);
        const uint64_t perSegment = CompressionPipeline::memoryPerThread(blockSize) + 3ull * segmentSize;
        const bool known = length != VESK_LENGTH_UNKNOWN;
        unsigned workers =
            threadsToUse(requested, known ? length : UINT64_MAX / 2, segmentSize, false, perSegment);
        // Rounded up, because a partly filled segment is still one: 10 bytes in segments of 4 make
        // 3.
        const uint64_t segments = known ? (length + segmentSize - 1) / segmentSize : UINT64_MAX;
        // threadsToUse limits threads by the block count only for small blocks or tar, so the
        // segment count is applied here. For 3 MiB in 1 MiB segments and 8 threads requested, 256
        // KiB per thread would permit 12, so up to 8 pass, but just 3 segments exist and 3 are
        // counted.
        if (workers > segments) workers = static_cast<unsigned>(segments);
        return workers * perSegment + segmentSize;
    }
    const uint32_t blockSize = effectiveBlockSize(max_block_size, clampedLength(length));
    const uint64_t perThread = CompressionPipeline::memoryPerThread(blockSize);
    return threadsToUse(requested, length, blockSize, (flags & VESK_TAR) != 0, perThread) * perThread;
}

uint64_t vesk_decompress_memory(const vesk_header* header, unsigned threads) {
    if (header == nullptr) return 0;
    const uint32_t blockSize = effectiveBlockSize(header->max_block_size, header->uncompressed_length);
    // Any archive kind other than plain is counted as tar, whose block count limits the threads.
    // The memory of one thread is passed as well, so the estimate follows the same half-of-memory
    // rule.
    const unsigned usable = threadsToUse(threadsOf(threads), header->uncompressed_length, blockSize,
                                         header->archive_kind != VESK_ARCHIVE_PLAIN,
                                         DecompressionPipeline::memoryPerThread(blockSize));
    return Decompressor::memoryNeeded(blockSize, usable);
}

// Suggested buffer sizes, not limits: vesk_compress_stream accepts buffers of any size and merely
// needs more calls with small ones. The value is 1048576 bytes.
size_t vesk_cstream_in_size(void) { return 1u << 20; }
size_t vesk_cstream_out_size(void) { return 1u << 20; }
size_t vesk_dstream_in_size(void) { return PushedInput::PIECE_LIMIT; }
size_t vesk_dstream_out_size(void) { return 1u << 20; }

// Drops the stream and its byte count but keeps the settings: allocator, threads, writer, progress
// and segment size. It also works in the middle of a stream, which is how a caller gets the
// setters accepted again.
int vesk_cctx_reset(vesk_cctx* ctx) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    endStream(ctx);
    ctx->compressedSoFar = 0;
    return VESK_OK;
}

// Gives up a pushed stream halfway and forgets its header, so vesk_dctx_header refuses until
// another one is read. Allocator, memory limit, threads, writer and progress are kept.
int vesk_dctx_reset(vesk_dctx* ctx) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    AllocationScope scope(&ctx->allocator);
    ctx->push.reset();  // before the sink it writes to
    ctx->sink.reset();
    ctx->headerKnown = false;
    return VESK_OK;
}
