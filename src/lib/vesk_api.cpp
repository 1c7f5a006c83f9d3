// vesk_api.cpp - the C interface of the library over the compressor and the
// decompressor: argument checks, contexts, callbacks and status codes.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/compressor.h"
#include "lib/decompressor.h"
#include "lib/push_decompressor.h"
#include "lib/thread_count.h"
#include "coder/flags.h"
#include "format/container_header.h"
#include "format/tar_record.h"
#include "io/byte_channel.h"
#include "transform/transform_limits.h"
#include "vesk.h"

using namespace vesk;

static_assert(VESK_FLAG_RANGE_CODER == FLAG_RANGE_CODER && VESK_FLAG_RLE == FLAG_RLE &&
                  VESK_FLAG_MAX == FLAG_MAX,
              "the public flags are the format's");
static_assert(VESK_MAX_BLOCK_SIZE == MAX_BLOCK_SIZE, "the public block limit is the transform's");
static_assert(VESK_HEADER_SIZE == CONTAINER_HEADER_SIZE, "the header is 13 bytes");
// Every internal status is the public code of the same name.
#define VESK_SAME_CODE(internal, public_code) \
    static_assert(static_cast<int>(Status::internal) == public_code, #internal " is " #public_code);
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

class CallbackSink : public ByteSink {
public:
    CallbackSink(vesk_write_fn write, void* opaque) : writeFn(write), opaque(opaque) {}
    bool write(const uint8_t* data, size_t size) override {
        return size == 0 || writeFn(opaque, data, size) == 0;
    }

private:
    vesk_write_fn writeFn;
    void* opaque;
};

class CallbackSource : public ByteSource {
public:
    CallbackSource(vesk_read_fn read, void* opaque) : readFn(read), opaque(opaque) {}
    size_t read(uint8_t* into, size_t size) override {
        size_t got = 0;
        while (got < size && !ended && !readFailed) {
            long n = readFn(opaque, into + got, size - got);
            if (n < 0 || static_cast<size_t>(n) > size - got)
                readFailed = true;
            else if (n == 0)
                ended = true;
            else
                got += static_cast<size_t>(n);
        }
        return got;
    }
    bool failed() const override { return readFailed; }

private:
    vesk_read_fn readFn;
    void* opaque;
    bool ended = false;
    bool readFailed = false;
};

void fillHeader(const ContainerHeader& from, vesk_header* to) {
    to->max_block_size = from.maxBlockSize;
    to->uncompressed_length = from.uncompressedLength;
    to->flags = from.flags;
    to->archive_kind = from.archiveKind;
    to->block_size = effectiveBlockSize(from.maxBlockSize, from.uncompressedLength);
}

}  // namespace

// ---- Version and status names ----------------------------------------

const char* vesk_version(void) { return VESK_VERSION_STRING; }
unsigned vesk_version_number(void) { return VESK_VERSION_NUMBER; }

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
        case VESK_ERROR_CALLBACK: return "a callback threw an exception";
        default: return "unknown status";
    }
}

// ---- One-shot ----------------------------------------------------------

size_t vesk_compress_bound(size_t src_size, unsigned flags, uint32_t max_block_size) {
    (void)flags;
    // Per block: primary index, flags word, even length, a full symbol
    // table and the run-length section's fixed fields; per byte: what the
    // coder can spend on data it cannot compress, measured well below an
    // eighth, plus the range coder's and the trailer's bytes.
    uint64_t blockSize = max_block_size == 0 ? 1 : max_block_size;
    uint64_t blocks = src_size / blockSize + 1;
    if (flags & VESK_TAR) blocks += src_size / TAR_BLOCK * 2 + 1;
    uint64_t bound = src_size + src_size / 8 + blocks * 1024 + 64;
    return bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound);
}

int vesk_compress_check(uint64_t src_size, unsigned flags, uint32_t max_block_size) {
    return code(Compressor::check(src_size, flags, max_block_size));
}

int vesk_is_tar_archive(const void* src, size_t size) {
    if (size != 0 && src == nullptr) return 0;
    return walksAsTarArchive(static_cast<const uint8_t*>(src), size) ? 1 : 0;
}

uint32_t vesk_tar_data_length(const void* header) {
    return header == nullptr ? 0 : tarDataLength(tarMemberSize(static_cast<const uint8_t*>(header)));
}

uint32_t vesk_effective_block_size(uint64_t length, uint32_t max_block_size) {
    return effectiveBlockSize(max_block_size, clampedLength(length));
}

int vesk_compress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                  unsigned flags, uint32_t max_block_size) {
    if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0) || (src == nullptr && src_size != 0))
        return VESK_ERROR_ARGUMENT;
    *dst_size = 0;
    return guarded([&]() -> int {
        Status verdict = Compressor::check(src_size, flags, max_block_size);
        if (failed(verdict)) return code(verdict);
        if ((flags & VESK_TAR) && !vesk_is_tar_archive(src, src_size)) return VESK_ERROR_NOT_TAR;
        BufferSink sink(static_cast<uint8_t*>(dst), dst_capacity);
        Compressor compressor(1, ProgressReporter(), &sink);
        Status status = compressor.begin(src_size, flags, max_block_size);
        if (!failed(status)) status = compressor.write(static_cast<const uint8_t*>(src), src_size);
        if (!failed(status)) status = compressor.finish();
        if (status == Status::WriteFailed && sink.overflowed()) return code(Status::OutputTooSmall);
        if (failed(status)) return code(status);
        *dst_size = sink.size();
        return VESK_OK;
    });
}

int vesk_read_header(const void* src, size_t src_size, vesk_header* header) {
    if (header == nullptr || (src == nullptr && src_size != 0)) return VESK_ERROR_ARGUMENT;
    if (src_size < CONTAINER_HEADER_SIZE) return VESK_ERROR_DAMAGED;
    const ContainerHeader read = ContainerHeader::fromBytes(static_cast<const uint8_t*>(src));
    fillHeader(read, header);
    return code(FrameDecoder::checkHeader(read, MAX_BLOCK_SIZE));
}

int vesk_decompress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size) {
    if (dst_size == nullptr || (dst == nullptr && dst_capacity != 0) || (src == nullptr && src_size != 0))
        return VESK_ERROR_ARGUMENT;
    *dst_size = 0;
    return guarded([&]() -> int {
        MemorySource source(static_cast<const uint8_t*>(src), src_size);
        BufferSink sink(static_cast<uint8_t*>(dst), dst_capacity);
        Decompressor decompressor(1, ProgressReporter(), &source, &sink);
        Status status = decompressor.start();
        if (failed(status)) return code(status);
        if (decompressor.header().uncompressedLength > dst_capacity) return code(Status::OutputTooSmall);
        status = decompressor.run();
        if (failed(status)) return code(status);
        *dst_size = sink.size();
        return VESK_OK;
    });
}

// ---- Streaming compression ---------------------------------------------

struct vesk_cctx {
    unsigned threads = 1;
    vesk_write_fn writer = nullptr;
    void* writerOpaque = nullptr;
    ProgressReporter progress;

    std::unique_ptr<CallbackSink> callbackSink;
    std::vector<uint8_t> pending;  // buffer mode: coded bytes not yet taken
    size_t pendingTaken = 0;
    std::unique_ptr<VectorSink> queueSink;
    std::unique_ptr<Compressor> compressor;
    bool inputDone = false;  // finish has run (buffer mode)
    bool streaming = false;  // between begin and the end of the stream
    uint64_t compressedSoFar = 0;  // a failed stream's bytes written
};

namespace {
// A failed stream is over: what it had not written is dropped (the writer is
// not called for it again), and the context takes new settings and streams.
void endStream(vesk_cctx* ctx) {
    ctx->streaming = false;
    // What reached the writer, or the caller's buffers.
    const uint64_t untaken = ctx->pending.size() - ctx->pendingTaken;
    const uint64_t handed = ctx->compressor ? ctx->compressor->compressedSize() : 0;
    ctx->compressedSoFar = handed > untaken ? handed - untaken : 0;
    ctx->compressor.reset();
    ctx->pending.clear();
    ctx->pendingTaken = 0;
}
}  // namespace

vesk_cctx* vesk_cctx_create(void) { return new (std::nothrow) vesk_cctx(); }
void vesk_cctx_free(vesk_cctx* ctx) { delete ctx; }

int vesk_cctx_set_threads(vesk_cctx* ctx, unsigned threads) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
    ctx->threads = threads == 0 ? processorCount() : threads;
    return VESK_OK;
}

int vesk_cctx_set_writer(vesk_cctx* ctx, vesk_write_fn write, void* opaque) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->streaming) return VESK_ERROR_STAGE;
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

int vesk_compress_begin(vesk_cctx* ctx, uint64_t total_length, unsigned flags, uint32_t max_block_size) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    endStream(ctx);  // an unfinished stream before is dropped unwritten
    ctx->compressedSoFar = 0;
    int result = guarded([&]() -> int {
        ctx->inputDone = false;
        ByteSink* sink;
        if (ctx->writer != nullptr) {
            ctx->callbackSink.reset(new CallbackSink(ctx->writer, ctx->writerOpaque));
            sink = ctx->callbackSink.get();
        } else {
            ctx->queueSink.reset(new VectorSink(&ctx->pending));
            sink = ctx->queueSink.get();
        }
        ctx->compressor.reset(new Compressor(ctx->threads, ctx->progress, sink));
        Status status = ctx->compressor->begin(total_length, flags, max_block_size);
        if (failed(status)) return code(status);
        ctx->streaming = true;
        return VESK_OK;
    });
    if (result < 0) endStream(ctx);
    return result;
}

int vesk_compress_write(vesk_cctx* ctx, const void* src, size_t size) {
    if (ctx == nullptr || (src == nullptr && size != 0)) return VESK_ERROR_ARGUMENT;
    if (!ctx->streaming) return VESK_ERROR_STAGE;
    if (ctx->writer == nullptr) return VESK_ERROR_ARGUMENT;
    int status = guarded([&]() -> int { return code(ctx->compressor->write(static_cast<const uint8_t*>(src), size)); });
    if (status < 0) endStream(ctx);
    return status;
}

int vesk_compress_finish(vesk_cctx* ctx) {
    if (ctx == nullptr) return VESK_ERROR_ARGUMENT;
    if (!ctx->streaming) return VESK_ERROR_STAGE;
    if (ctx->writer == nullptr) return VESK_ERROR_ARGUMENT;
    int status = guarded([&]() -> int { return code(ctx->compressor->finish()); });
    if (status < 0) endStream(ctx);
    ctx->streaming = false;
    return status;
}

int vesk_compress_stream(vesk_cctx* ctx, const void* src, size_t src_size, size_t* src_used, void* dst,
                         size_t dst_capacity, size_t* dst_written, int end_of_input) {
    if (ctx == nullptr || src_used == nullptr || dst_written == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *src_used = 0;
    *dst_written = 0;
    if (!ctx->streaming || ctx->writer != nullptr) return VESK_ERROR_STAGE;
    int result = guarded([&]() -> int {
        const uint8_t* in = static_cast<const uint8_t*>(src);
        uint8_t* out = static_cast<uint8_t*>(dst);
        for (;;) {
            // Hand out what is coded before taking more input, so that no
            // more than about a block waits here.
            size_t available = ctx->pending.size() - ctx->pendingTaken;
            size_t room = dst_capacity - *dst_written;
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
            if (ctx->inputDone) {
                ctx->streaming = false;
                return VESK_STREAM_END;
            }
            if (*src_used < src_size) {
                size_t take = ctx->compressor->wanted();
                if (take == 0 || take > src_size - *src_used) take = src_size - *src_used;
                Status status = ctx->compressor->write(in + *src_used, take);
                if (failed(status)) return code(status);
                *src_used += take;
                continue;
            }
            if (!end_of_input) return VESK_OK;
            Status status = ctx->compressor->finish();
            if (failed(status)) return code(status);
            ctx->inputDone = true;
        }
    });
    if (result < 0) endStream(ctx);
    return result;
}

uint64_t vesk_compressed_size(const vesk_cctx* ctx) {
    if (ctx == nullptr) return 0;
    return ctx->compressor ? ctx->compressor->compressedSize() : ctx->compressedSoFar;
}

// ---- Streaming decompression -------------------------------------------

struct vesk_dctx {
    unsigned threads = 1;
    vesk_write_fn writer = nullptr;
    void* writerOpaque = nullptr;
    ProgressReporter progress;
    std::unique_ptr<CallbackSink> sink;       // pushed stream with a writer
    std::unique_ptr<PushDecompressor> push;  // destroyed before the sink
    bool headerKnown = false;
    ContainerHeader header;
};

vesk_dctx* vesk_dctx_create(void) { return new (std::nothrow) vesk_dctx(); }
void vesk_dctx_free(vesk_dctx* ctx) { delete ctx; }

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

int vesk_decompress_from(vesk_dctx* ctx, vesk_read_fn read, void* opaque) {
    if (ctx == nullptr || read == nullptr || ctx->writer == nullptr) return VESK_ERROR_ARGUMENT;
    if (ctx->push) return VESK_ERROR_STAGE;
    return guarded([&]() -> int {
        CallbackSource source(read, opaque);
        CallbackSink sink(ctx->writer, ctx->writerOpaque);
        Decompressor decompressor(ctx->threads, ctx->progress, &source, &sink);
        ctx->headerKnown = false;
        Status status = decompressor.start();
        if (failed(status)) return code(status);
        ctx->header = decompressor.header();
        ctx->headerKnown = true;
        return code(decompressor.run());
    });
}

int vesk_decompress_stream(vesk_dctx* ctx, const void* src, size_t src_size, size_t* src_used, void* dst,
                           size_t dst_capacity, size_t* dst_written, int end_of_input) {
    if (ctx == nullptr || src_used == nullptr || dst_written == nullptr || (src == nullptr && src_size != 0) ||
        (dst == nullptr && dst_capacity != 0))
        return VESK_ERROR_ARGUMENT;
    *src_used = 0;
    *dst_written = 0;
    int result = guarded([&]() -> int {
        if (!ctx->push) {
            ctx->headerKnown = false;
            ctx->sink.reset(ctx->writer != nullptr ? new CallbackSink(ctx->writer, ctx->writerOpaque) : nullptr);
            ctx->push.reset(new PushDecompressor(ctx->threads, ctx->progress, ctx->sink.get()));
        }
        Status status = ctx->push->push(static_cast<const uint8_t*>(src), src_size, src_used,
                                        static_cast<uint8_t*>(dst), dst_capacity, dst_written, end_of_input != 0);
        if (!ctx->headerKnown && ctx->push->header(&ctx->header)) ctx->headerKnown = true;
        return code(status);
    });
    if (result != VESK_OK) ctx->push.reset();  // the stream ended; the next call starts another
    return result;
}

int vesk_dctx_header(const vesk_dctx* ctx, vesk_header* header) {
    if (ctx == nullptr || header == nullptr) return VESK_ERROR_ARGUMENT;
    if (!ctx->headerKnown) return VESK_ERROR_STAGE;
    fillHeader(ctx->header, header);
    return VESK_OK;
}
