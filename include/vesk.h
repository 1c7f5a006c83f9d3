/* vesk.h - the Vesk compression library: block-sorting compression of
 * buffers and streams into the Vesk file format, and back.
 *
 * A Vesk stream is what the vesk program writes to a file: a 13-byte header
 * (maximum block size, uncompressed length, option flags, archive kind), one
 * coded bit stream of blocks, and an optional checksum trailer. Each block of
 * the input is suffix-sorted, then coded by the pair-merge coder and stored
 * by raw bit packing or by an adaptive range coder. Every stream this library
 * writes is byte for byte the file the program writes for the same input and
 * options, whatever the number of threads. The format is described in
 * docs/format.md.
 *
 * Three ways to use it:
 *  - one-shot: vesk_compress() and vesk_decompress() between buffers;
 *  - streaming with callbacks: a context (vesk_cctx / vesk_dctx) writes its
 *    output through a write callback, and a decompression context may also
 *    pull its input through a read callback;
 *  - streaming with buffers: vesk_compress_stream() / vesk_decompress_stream()
 *    take input in pieces of any size and fill caller buffers.
 * Streaming contexts use memory bounded by the block size (about 7 bytes per
 * byte of block per thread), never by the length of the data.
 *
 * One-shot calls take their options in a vesk_params (thread count, progress,
 * memory limit, allocator) through vesk_compress_ex() and vesk_decompress_ex();
 * contexts take the same options through their setters.
 *
 * Errors are returned as status codes (vesk_status); vesk_status_name() names
 * each. The library never prints, keeps no global state, and any number of
 * contexts may be used at once on different threads; one context must not be
 * used by two threads at once.
 *
 * Threads and call-backs. A context set to 1 thread (the default) starts no
 * thread at all; with more, the library starts worker threads for the block
 * sorts and their inverses inside a call and stops them before the stream's
 * last call returns (a context freed part way stops them too). The
 * call-backs (writer, reader, progress) run only on the thread that made the
 * call, inside a call on the stream they belong to (the call each function
 * below names); never on a library thread, never between calls, never
 * after the stream has failed. A thread that cannot be started (no memory
 * for its stack, the process's thread limit) is not an error: the stream
 * runs on the threads that could start, the calling thread alone if none
 * could, with the same bytes. A failed allocation is VESK_ERROR_MEMORY.
 *
 * Call-backs must not throw. If a C++ exception leaves one anyway, the
 * library catches it before it would cross into C frames, ends the stream
 * and returns VESK_ERROR_CALLBACK; the call-backs of that stream are not
 * called again.
 *
 * After a failure. A streaming call that fails (any status below 0 other
 * than VESK_ERROR_ARGUMENT or VESK_ERROR_STAGE, which change nothing) ends
 * its stream: what the stream had not yet written is dropped, its writer is
 * not called again (neither by a later call nor by vesk_cctx_free /
 * vesk_dctx_free), and the context takes new settings and a new stream.
 * Bytes a writer or an output buffer received before the failure stay
 * there: an incomplete stream, to be discarded by the caller.
 *
 * Usable from C and C++. Link with -lvesk (pkg-config vesk, or CMake
 * find_package(vesk) and the target vesk::vesk). The shared library exports
 * the vesk_* functions alone, under the symbol version of the release that
 * added them (VESK_1.1; VESK_1.2 for those marked 1.2); what may change
 * within 1.x, and how the structs grow, is in docs/abi.md.
 */
#ifndef VESK_H
#define VESK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The functions below are the shared library's exported interface, also
 * when it is built with hidden symbols. */
#if defined(__GNUC__) && __GNUC__ >= 4
#pragma GCC visibility push(default)
#endif

/* VESK_VERSION_MAJOR, _MINOR, _PATCH and VESK_VERSION_STRING, written by the
 * build from the project's version. */
#include "vesk_version.h"
#define VESK_VERSION_NUMBER (VESK_VERSION_MAJOR * 10000 + VESK_VERSION_MINOR * 100 + VESK_VERSION_PATCH)

/* The library's version as "major.minor.patch". */
const char* vesk_version(void);
/* VESK_VERSION_NUMBER of the library actually linked. */
unsigned vesk_version_number(void);

/* ---- Status codes ---------------------------------------------------- */

typedef enum vesk_status {
    VESK_OK = 0,                          /* success; a streaming call made progress */
    VESK_STREAM_END = 1,                  /* a stream is complete (streaming calls only) */
    VESK_ERROR_DAMAGED = -1,              /* compressed data damaged, truncated or followed by stray bytes */
    VESK_ERROR_CHECKSUM = -2,             /* the data decoded, but does not match its stored checksum */
    VESK_ERROR_BLOCK_SIZE_ZERO = -3,      /* a maximum block size of 0 for a non-empty input */
    VESK_ERROR_BLOCK_SIZE_TOO_LARGE = -4, /* effective block size above VESK_MAX_BLOCK_SIZE */
    VESK_ERROR_INPUT_TOO_LARGE = -5,      /* input of 4 GiB or more: the header cannot record it */
    VESK_ERROR_NOT_TAR = -6,              /* VESK_TAR given, but the input does not walk as a tar archive */
    VESK_ERROR_LENGTH = -7,               /* more or fewer input bytes than the length announced */
    VESK_ERROR_DST_TOO_SMALL = -8,        /* the output buffer cannot hold the result */
    VESK_ERROR_READ = -9,                 /* the read callback failed */
    VESK_ERROR_WRITE = -10,               /* the write callback failed */
    VESK_ERROR_MEMORY = -11,              /* an allocation failed */
    VESK_ERROR_ARGUMENT = -12,            /* an unknown flag bit, a null pointer, a bad thread count,
                                          a missing writer */
    VESK_ERROR_STAGE = -13,               /* a call out of order for the context's state */
    VESK_ERROR_MEMORY_LIMIT = -14,        /* decompressing the stream would take more memory than
                                          the limit set (vesk_dctx_set_memory_limit, memory_limit
                                          of vesk_params), also on one thread; nothing was
                                          allocated for its blocks and nothing was written */
    VESK_ERROR_CALLBACK = -15,            /* a call-back threw a C++ exception (it must not) */
    VESK_ERROR_NO_INDEX = -16             /* the file does not end with a segment index that
                                          covers it (vesk_list_segments; since 1.2) */
} vesk_status;

/* A short English description of a status code ("damaged or truncated
 * compressed data"); never NULL, also for unknown values. */
const char* vesk_status_name(int status);

/* ---- Options ---------------------------------------------------------- */

/* Format flags, stored in the header (the program's switches -a, -r, -m). */
#define VESK_FLAG_RANGE_CODER 0x1u /* adaptive range coder instead of raw bit packing (-a) */
#define VESK_FLAG_RLE 0x2u         /* run-length stage after the block sort (-r, -f) */
#define VESK_FLAG_MAX 0x8u         /* recency contexts; use with the two above (-m) */
#define VESK_FLAGS_MAX_COMPRESSION (VESK_FLAG_RANGE_CODER | VESK_FLAG_RLE | VESK_FLAG_MAX)
/* Library options, never stored as flags. */
#define VESK_TAR 0x100u      /* tar-aware: code a tar archive member by member */
#define VESK_CHECKSUM 0x200u /* append the CRC-32C trailer of the uncompressed data */

#define VESK_DEFAULT_BLOCK_SIZE (8u << 20) /* 8 MiB */
#define VESK_MAX_BLOCK_SIZE (959u << 20)   /* largest effective block size */
#define VESK_HEADER_SIZE 13
#define VESK_MAX_INPUT_SIZE 0xFFFFFFFFull /* the longest data a stream records (4 GiB - 1) */
#define VESK_ARCHIVE_PLAIN 0
#define VESK_ARCHIVE_TAR 1

/* ---- One-shot --------------------------------------------------------- *
 *
 * On any status but VESK_OK the one-shot calls set *dst_size to 0 (when
 * dst_size is not NULL); what dst holds then is unspecified (part of a
 * result), to be discarded. */

/* An upper bound of the compressed size of src_size bytes with these flags
 * (VESK_FLAG_*, VESK_TAR, VESK_CHECKSUM) and block size: a dst buffer of this
 * size never gives VESK_ERROR_DST_TOO_SMALL. It is derived from the format's
 * worst case (docs/format.md, "Compressed size bound"): 13 bytes for an empty
 * input (21 with VESK_CHECKSUM). 0 for what vesk_compress would refuse (an
 * input of 4 GiB or more, a block size of 0 for a non-empty input or above
 * VESK_MAX_BLOCK_SIZE, unknown flag bits) and when the bound does not fit a
 * size_t. */
size_t vesk_compress_bound(size_t src_size, unsigned flags, uint32_t max_block_size);

/* Checks what vesk_compress would refuse before doing any work: unknown
 * flag bits (VESK_ERROR_ARGUMENT), a length of 4 GiB or more, a block size
 * of 0 for a non-empty input, an effective block size above
 * VESK_MAX_BLOCK_SIZE. VESK_OK when the input can be compressed. */
int vesk_compress_check(uint64_t src_size, unsigned flags, uint32_t max_block_size);

/* Compresses src[0..src_size) into dst[0..dst_capacity) on the calling
 * thread alone. flags: any of the
 * VESK_FLAG_* bits with VESK_TAR and VESK_CHECKSUM; max_block_size: the
 * largest block (VESK_DEFAULT_BLOCK_SIZE is the program's default). On
 * VESK_OK *dst_size is the compressed size. Never writes at or beyond
 * dst + dst_capacity; VESK_ERROR_DST_TOO_SMALL when the result does not fit.
 * With VESK_TAR an input that is not a tar archive gives VESK_ERROR_NOT_TAR. */
int vesk_compress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                  unsigned flags, uint32_t max_block_size);

/* Restores a whole compressed stream src[0..src_size) into dst, on the
 * calling thread alone. On VESK_OK
 * *dst_size is the restored length. Size dst with vesk_read_info: its
 * restored_length when complete is 1 (a segmented file: the header
 * describes the first segment only); else the first stream's length, and a
 * file of streams joined without an index may need more
 * (VESK_ERROR_DST_TOO_SMALL then says so). Damaged or truncated data, or bytes after
 * the stream other than its checksum trailer, give VESK_ERROR_DAMAGED; a
 * checksum trailer that does not match gives VESK_ERROR_CHECKSUM. Never
 * writes at or beyond dst + dst_capacity (VESK_ERROR_DST_TOO_SMALL). */
int vesk_decompress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size);

/* The header of a compressed stream. */
typedef struct vesk_header {
    uint32_t max_block_size;      /* as given when compressing */
    uint32_t uncompressed_length; /* bytes the stream restores */
    uint32_t flags;               /* VESK_FLAG_* bits */
    uint32_t archive_kind;        /* VESK_ARCHIVE_PLAIN or VESK_ARCHIVE_TAR */
    uint32_t block_size;          /* effective: min(max_block_size, uncompressed_length) */
} vesk_header;

/* Reads the header from the first VESK_HEADER_SIZE bytes of src and checks
 * it as decompression would. It is the header of the first stream only: in
 * a segmented file (or streams joined) that of the first segment, whose
 * uncompressed_length is not the file's (vesk_read_info reads the index
 * for that) (VESK_ERROR_DAMAGED for unknown flag bits or
 * impossible sizes, VESK_ERROR_BLOCK_SIZE_TOO_LARGE). Fewer than 13 bytes:
 * VESK_ERROR_DAMAGED. The header is filled in whenever 13 bytes were given. */
int vesk_read_header(const void* src, size_t src_size, vesk_header* header);

/* The block size a stream of length bytes is cut into: the smaller of
 * max_block_size and length (lengths beyond VESK_MAX_INPUT_SIZE count as that
 * maximum). Every block has this size but the last (of a member, in
 * tar-aware streams). */
uint32_t vesk_effective_block_size(uint64_t length, uint32_t max_block_size);

/* Tar archives are walked in records of VESK_TAR_RECORD_SIZE bytes: a member
 * header record, then its data records. vesk_tar_data_length() gives the
 * bytes of data records that follow the header record at header[0..512)
 * (its size field rounded up to whole records), exactly as the tar-aware mode
 * walks an archive; a caller that walks a file itself stays in step with
 * vesk_is_tar_archive() and the compressor (vesk_is_tar_archive_at() walks a
 * file at offsets). */
#define VESK_TAR_RECORD_SIZE 512
uint32_t vesk_tar_data_length(const void* header);

/* 1 when src[0..size) walks as a tar archive (a whole number of 512-byte
 * records whose size fields lead exactly to its end; empty counts), else 0. */
int vesk_is_tar_archive(const void* src, size_t size);

/* ---- Callbacks -------------------------------------------------------- */

/* Takes size bytes; returns 0 on success, anything else to fail the stream
 * with VESK_ERROR_WRITE (it is then not called again for that stream). Called
 * on the caller's thread, inside the calls named below; must not throw. */
typedef int (*vesk_write_fn)(void* opaque, const void* data, size_t size);
/* Fills up to size bytes and returns how many (0 at the end of the data), or
 * a negative value on failure (VESK_ERROR_READ). Fewer than size bytes but
 * more than 0 is fine; the library asks again. Called on the caller's
 * thread, inside vesk_decompress_from; must not throw. */
typedef long (*vesk_read_fn)(void* opaque, void* into, size_t size);

/* Progress of a stream, reported on the caller's thread, inside the call
 * that does the work, in block order, once per block and step. Compressing:
 * a block's TRANSFORM and ENCODE come together, when the block is coded into
 * the stream (its block sort has then been done, on a worker thread or on
 * the caller's); tar header records are not reported. Decompressing: DECODE
 * before a block is decoded (once, however many calls a pushed block takes),
 * INVERSE once it is decoded, before its inverse sort. Must not throw. */
typedef enum vesk_stage {
    VESK_STAGE_TRANSFORM = 0, /* compressing: the block sort of a block */
    VESK_STAGE_ENCODE = 1,    /* compressing: coding a block */
    VESK_STAGE_DECODE = 2,    /* decompressing: decoding a block */
    VESK_STAGE_INVERSE = 3    /* decompressing: the inverse sort of a block */
} vesk_stage;

typedef struct vesk_progress {
    int stage;      /* a vesk_stage */
    uint32_t block; /* 1 to blocks; counted per member in tar-aware streams */
    uint32_t blocks;
    const char* member; /* tar-aware streams: the member's name, printable ASCII (maybe ""); else NULL */
} vesk_progress;
typedef void (*vesk_progress_fn)(void* opaque, const vesk_progress* progress);

/* ---- Memory and parameters -------------------------------------------- */

/* An allocator for the library's large buffers: block buffers, the
 * transforms' tables, blocks in flight, stream buffers (everything sized by
 * the block or the stream; small bookkeeping such as the contexts themselves
 * uses operator new). alloc returns size bytes aligned as malloc's are, or
 * NULL (the call then fails with VESK_ERROR_MEMORY and nothing leaks); free
 * takes what alloc returned (never NULL). Both may be called from the
 * library's worker threads, at once: they must be thread-safe when more
 * than one thread is used. Every buffer is freed through the allocator it
 * came from, by the time the call (one-shot) or the context (vesk_*ctx_free)
 * ends. */
typedef void* (*vesk_alloc_fn)(void* opaque, size_t size);
typedef void (*vesk_free_fn)(void* opaque, void* address);
typedef struct vesk_allocator {
    vesk_alloc_fn alloc;
    vesk_free_fn free;
    void* opaque;
} vesk_allocator;

/* Options of the one-shot calls vesk_compress_ex and vesk_decompress_ex. Set
 * the defaults with vesk_params_init (which passes the caller's sizeof, see
 * below), then change fields. size lets the struct grow within 1.x: the
 * library reads a struct of a smaller size (made for an older header) up to
 * its size and takes the defaults for the rest, and refuses with
 * VESK_ERROR_ARGUMENT a larger one (from a newer header) whose bytes beyond
 * the fields it knows are not all zero. */
typedef struct vesk_params {
    size_t size;               /* the caller's sizeof(vesk_params), set by vesk_params_init */
    unsigned threads;          /* 0 = every processor the process may run on; default 1 */
    vesk_progress_fn progress; /* NULL: no progress calls (the default) */
    void* progress_opaque;
    uint64_t memory_limit;           /* decompression, bytes; 0 = none (the default) */
    uint32_t segment_size;           /* compression: independent segments of this many
                                    bytes, 1 to VESK_MAX_SEGMENT_SIZE; 0 = one stream
                                    (the default) unless flags has VESK_SEGMENTS */
    const vesk_allocator* allocator; /* NULL: malloc and free (the default); read
                                        during the call only */
} vesk_params;

/* Fills the `size` bytes of *params with the defaults (1 thread, no
 * progress, no memory limit, one stream, malloc and free; fields this
 * library does not know, of a larger struct from a newer header, are
 * zeroed) and sets params->size to `size`: never a byte beyond it. `size`
 * is the caller's sizeof(vesk_params); below sizeof(size_t) nothing is
 * written. (since 1.2) */
void vesk_params_init_sized(vesk_params* params, size_t size);

/* vesk_params_init(params) is vesk_params_init_sized with the caller's
 * sizeof: a program built against this header fills exactly its own
 * struct, whatever library it runs with. The function of that name (1.1's,
 * kept for programs built against 1.1, and reached by taking its address)
 * fills the struct of 1.1, whose size it cannot know otherwise. */
void vesk_params_init(vesk_params* params);
#define vesk_params_init(params) vesk_params_init_sized((params), sizeof(vesk_params))

/* vesk_compress with options (params NULL: the defaults, the same as
 * vesk_compress). The bytes do not depend on the thread count. Progress is
 * reported as for a context (vesk_cctx_set_progress). VESK_ERROR_ARGUMENT
 * for a params struct that cannot be read (see vesk_params) or a
 * segment_size above VESK_MAX_SEGMENT_SIZE. vesk_compress_bound with
 * VESK_SEGMENTS covers segments of VESK_DEFAULT_SEGMENT_SIZE; smaller ones
 * may take more (VESK_ERROR_DST_TOO_SMALL then says so). */
int vesk_compress_ex(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                     unsigned flags, uint32_t max_block_size, const vesk_params* params);

/* vesk_decompress with options (params NULL: the defaults). With a
 * memory_limit, a stream whose blocks would take more memory to decode is
 * decoded on fewer threads if that fits, else refused with
 * VESK_ERROR_MEMORY_LIMIT before anything sized by its blocks is allocated.
 * segment_size is not read. */
int vesk_decompress_ex(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                       const vesk_params* params);

/* ---- Streaming compression -------------------------------------------- *
 *
 * Setters during a stream. Every setter of a compression context
 * (vesk_cctx_set_threads, _writer, _progress, _allocator, _segment_size)
 * returns VESK_ERROR_STAGE between vesk_compress_begin and the stream's end
 * (VESK_STREAM_END, vesk_compress_finish, a failure); every setter of a
 * decompression context (vesk_dctx_set_threads, _writer, _progress,
 * _allocator, _memory_limit) while a pushed stream (vesk_decompress_stream)
 * is under way. vesk_cctx_reset and vesk_dctx_reset end the stream so that
 * they work again. The calls that take a whole stream (vesk_decompress_from,
 * vesk_decompress_at) leave nothing under way. */

typedef struct vesk_cctx vesk_cctx;

/* NULL when memory runs out. Freeing a context part way through a stream
 * drops the stream without calling any of its call-backs. */
vesk_cctx* vesk_cctx_create(void);
void vesk_cctx_free(vesk_cctx* ctx); /* NULL is fine */

/* Threads to use: 0 for every processor the process may run on, 1 (the
 * default) for the calling thread alone, any other value as it is; every
 * value is taken. Fewer are used when the input is small (about 256 KiB of
 * data per thread, and a block per thread when blocks are below 256 KiB) or
 * the threads' memory would pass half of the machine's, or when threads
 * cannot be started. The bytes never depend on
 * it. Not between vesk_compress_begin and the stream's end
 * (VESK_ERROR_STAGE). */
int vesk_cctx_set_threads(vesk_cctx* ctx, unsigned threads);
/* Output goes through write instead of vesk_compress_stream's buffers (NULL:
 * back to buffers). Not between vesk_compress_begin and the stream's end. */
int vesk_cctx_set_writer(vesk_cctx* ctx, vesk_write_fn write, void* opaque);
int vesk_cctx_set_progress(vesk_cctx* ctx, vesk_progress_fn progress, void* opaque);
/* The allocator of the context's large buffers (vesk_allocator; NULL: malloc
 * and free, the default); copied, so the struct need not outlive the call,
 * but its opaque state must outlive the context. Between streams only
 * (VESK_ERROR_STAGE during one); the buffers of earlier streams are freed
 * through their own allocator at once. VESK_ERROR_ARGUMENT when alloc or free
 * is NULL. */
int vesk_cctx_set_allocator(vesk_cctx* ctx, const vesk_allocator* allocator);

/* Starts a stream of exactly total_length input bytes (the header records
 * it); refuses what vesk_compress_check refuses. A context may code any
 * number of streams, one after the other; a stream not finished before is
 * dropped, unwritten. A call that fails ends the stream (see "After a
 * failure" above): the context's settings may then be changed and a new
 * stream begun. Calls no call-back (the header waits in a buffer). */
int vesk_compress_begin(vesk_cctx* ctx, uint64_t total_length, unsigned flags, uint32_t max_block_size);

/* With a writer: codes src[0..size) (any size, all of it taken) and writes
 * what it completes through the writer; the writer and the progress
 * call-back run inside this call. VESK_ERROR_LENGTH past the announced
 * length; VESK_ERROR_ARGUMENT without a writer. */
int vesk_compress_write(vesk_cctx* ctx, const void* src, size_t size);
/* With a writer: ends the stream (VESK_ERROR_LENGTH when fewer bytes came
 * than announced) and writes the rest of it, through the writer, inside this
 * call (progress too). VESK_ERROR_ARGUMENT without a writer. */
int vesk_compress_finish(vesk_cctx* ctx);

/* Without a writer: takes what it can of src (*src_used) and puts compressed
 * bytes into dst (*dst_written, at most dst_capacity). Pass end_of_input 1
 * once all input has been given (in this call or before). Returns VESK_OK
 * while output remains to be taken or input to be given, VESK_STREAM_END
 * when the whole stream has been delivered. Progress is reported inside this
 * call. With a writer set: VESK_ERROR_STAGE. */
int vesk_compress_stream(vesk_cctx* ctx, const void* src, size_t src_size, size_t* src_used, void* dst,
                         size_t dst_capacity, size_t* dst_written, int end_of_input);

/* The size of the stream so far, header included (all of it once done);
 * after a failure, the bytes handed to the writer or the buffers. */
uint64_t vesk_compressed_size(const vesk_cctx* ctx);

/* ---- Streaming decompression ------------------------------------------ */

typedef struct vesk_dctx vesk_dctx;

/* NULL when memory runs out. Freeing a context part way through a stream
 * drops the stream without calling any of its call-backs. */
vesk_dctx* vesk_dctx_create(void);
void vesk_dctx_free(vesk_dctx* ctx); /* NULL is fine */

/* As for compression: 0 for every processor, 1 (the default) for the
 * calling thread alone; every value is taken. Not while a pushed stream is
 * under way (VESK_ERROR_STAGE). */
int vesk_dctx_set_threads(vesk_dctx* ctx, unsigned threads);
int vesk_dctx_set_writer(vesk_dctx* ctx, vesk_write_fn write, void* opaque);
int vesk_dctx_set_progress(vesk_dctx* ctx, vesk_progress_fn progress, void* opaque);
/* As vesk_cctx_set_allocator. */
int vesk_dctx_set_allocator(vesk_dctx* ctx, const vesk_allocator* allocator);
/* The most memory decompression may take, in bytes (0, the default: no
 * limit), weighed once a stream's header is known, before anything sized by
 * its blocks is allocated: a stream that would take more at the thread count
 * set runs on fewer threads if that fits, else its call returns
 * VESK_ERROR_MEMORY_LIMIT and nothing is written. On one thread a stream
 * takes about 6.2 bytes per byte of its block size plus 2 to 4 MiB; each
 * thread of a multi-threaded run about 13 bytes per byte of block plus
 * 3 MiB. Reading the header takes up to 2 MiB of stream buffers first.
 * Between streams only. */
int vesk_dctx_set_memory_limit(vesk_dctx* ctx, uint64_t bytes);

/* Decompresses a whole stream pulled through read, writing the restored
 * bytes through the context's writer; the reader, the writer and the
 * progress call-back run inside this call, on the calling thread. VESK_OK
 * when the stream was complete and sound; VESK_ERROR_ARGUMENT without a
 * writer. On a failure the writer has received the bytes restored before
 * the failing block. */
int vesk_decompress_from(vesk_dctx* ctx, vesk_read_fn read, void* opaque);

/* Pushes compressed input in pieces. Without a writer, restored bytes go to
 * dst (*dst_written, at most dst_capacity); with one, dst may be NULL and
 * everything goes through the writer. Takes what it can of src (*src_used).
 * Pass end_of_input 1 once all input has been given. Returns VESK_OK while
 * more input or output room is wanted, VESK_STREAM_END once the stream is
 * complete, checked and delivered. The first call starts a new stream; after
 * VESK_STREAM_END or an error the next call starts another. Each call
 * decodes on the calling thread as far as the input given so far goes, and
 * returns; the writer and the progress call-back run inside these calls
 * only. A block whose coded bytes have not all come is taken up again by a
 * later call (its DECODE is reported once). With more than one thread,
 * workers invert blocks between calls, but hand nothing to the caller
 * outside them.
 *
 * Each block's bytes are handed out once it is decoded (and inverted),
 * without waiting for end_of_input: the header records the length, so a
 * decoded block is final. A whole file (or its rest) given in one call
 * restores all of it in that call and the ones that take the output; only
 * VESK_STREAM_END (the checksum and what follows the last stream checked)
 * waits for end_of_input. A block is tried again once the bytes held for it
 * have grown by half, so a block whose last bytes come in a small piece,
 * after a try with most of them, may wait for more bytes or end_of_input.
 * The input may be taken short of src_size (*src_used) while a block waits:
 * no more than a block's coded bytes are held.
 *
 * Memory, all from the context's allocator: on one thread about what
 * vesk_decompress takes for the same stream (the coded bytes of the block
 * being decoded held in place of a stream buffer; within 2 % at 8 MiB
 * blocks) and never more than the memory limit; on more threads, the
 * blocks in flight as vesk_decompress_from. */
int vesk_decompress_stream(vesk_dctx* ctx, const void* src, size_t src_size, size_t* src_used, void* dst,
                           size_t dst_capacity, size_t* dst_written, int end_of_input);

/* The header of the stream being decompressed, once its 13 bytes have been
 * read; VESK_ERROR_STAGE before. */
int vesk_dctx_header(const vesk_dctx* ctx, vesk_header* header);

/* ---- Independent segments and joined streams -------------------------- *
 *
 * Every decompression call takes a file made of several complete streams
 * one after another (concatenated files) and restores the concatenation of
 * their contents; every stream after the first must restore at least one
 * byte, so zero padding stays refused.
 *
 * Compressing with segments cuts the input into pieces of a fixed size (a
 * tar archive at member boundaries), writes each as a complete stream with
 * its own coder and models, and ends the file with an index of where each
 * segment lies (docs/format.md). Segments are compressed side by side, and
 * decompressed side by side when the file can be read at any offset
 * (vesk_decompress_at); the bytes depend on the segment size, never on the
 * thread count. Blocks never cross a segment boundary, so a segment size
 * below the block size makes the blocks smaller. At the default size (that of
 * the default block) segments cost under 0.1 % in size with
 * VESK_FLAGS_MAX_COMPRESSION (docs/benchmarks.md). An input that fits in one
 * segment is written as that one stream, exactly as without segments. With
 * VESK_CHECKSUM each segment carries its own checksum trailer. */

/* An option bit: compress into segments of the context's segment size, or of
 * VESK_DEFAULT_SEGMENT_SIZE (also for vesk_compress, vesk_compress_check and
 * vesk_compress_bound). With it the input may be of any length, even 4 GiB
 * or more: each segment records its own. */
#define VESK_SEGMENTS 0x400u
#define VESK_DEFAULT_SEGMENT_SIZE (8u << 20) /* 8 MiB */
#define VESK_MAX_SEGMENT_SIZE (1u << 30)
/* vesk_compress_begin's total_length when the length is not known (a pipe):
 * only with segments. The stream ends at vesk_compress_finish. */
#define VESK_LENGTH_UNKNOWN UINT64_MAX

/* The segment size of the context's next streams, 1 to VESK_MAX_SEGMENT_SIZE;
 * 0 (the default) writes one stream unless VESK_SEGMENTS is given. Before
 * vesk_compress_begin. */
int vesk_cctx_set_segment_size(vesk_cctx* ctx, uint32_t segment_size);

/* What a whole compressed file holds, from its index alone. */
typedef struct vesk_info {
    uint64_t restored_length; /* bytes the whole file restores (see complete) */
    uint64_t segments;        /* streams in the file (see complete) */
    int complete;             /* 1: the file ends with an index that reaches back to its
                                 start, and both counts cover the whole file; 0: no index
                                 covers it all, and the counts are those of the first stream
                                 (streams joined after it are found only by decoding) */
    vesk_header first;        /* the header of the first stream */
} vesk_info;

/* Reads the header and, when the file ends with one, the segment index of the
 * whole file src[0..src_size). VESK_OK, or what vesk_read_header returns for
 * the first stream. Reads no coded data: a damaged file may still be refused
 * by decompression. */
int vesk_read_info(const void* src, size_t src_size, vesk_info* info);

/* 1 when the last stream of the whole file src[0..src_size) ends with a
 * checksum trailer, told by its tag: just before the segment index that ends
 * the file (one vesk_read_info would find), else at the file's end; 0
 * otherwise (also for src null); VESK_ERROR_MEMORY when the index cannot be
 * read. Reads no coded data: whether the checksum matches only decompression
 * tells. (since 1.2) */
int vesk_has_checksum(const void* src, size_t src_size);

/* Reads size bytes at offset into `into`; returns 0 on success, anything else
 * on failure (VESK_ERROR_READ). Called on the thread of vesk_decompress_at. */
typedef int (*vesk_read_at_fn)(void* opaque, void* into, size_t size, uint64_t offset);

/* Decompresses a whole file of `size` bytes read at offsets through read_at,
 * writing through the context's writer: a segmented file's segments are
 * decoded on the context's threads side by side (at most threads + 1
 * segments in memory at once, counting a run of small segments of up to
 * 256 KiB, which a thread takes at a time, as one); any other file front to
 * back as vesk_decompress_from does. */
int vesk_decompress_at(vesk_dctx* ctx, vesk_read_at_fn read_at, void* opaque, uint64_t size);

/* vesk_is_tar_archive for a file of `size` bytes read at offsets through
 * read_at (since 1.2): the same walk, which reads each member's header
 * record (512 bytes, one call of read_at per member) and steps over its data
 * unread. 1 when it walks as a tar archive, 0 when not, VESK_ERROR_READ when
 * read_at fails, VESK_ERROR_ARGUMENT for a NULL read_at (VESK_ERROR_CALLBACK
 * if a C++ read_at throws). read_at is called on the caller's thread, inside
 * this call only. */
int vesk_is_tar_archive_at(vesk_read_at_fn read_at, void* opaque, uint64_t size);

/* ---- The segment index and segments made one by one (1.2) ------------- *
 *
 * A segmented file can be read in pieces (each segment is a complete stream
 * that decodes alone) and written in pieces: each segment compressed where
 * it suits, by vesk_compress_segment, and the index written after the last
 * by vesk_write_segment_index. Joined in order, they are byte for byte the
 * file that compressing the whole input with the same segment size, flags
 * and block size gives (vesk_compress_ex with segment_size, a context with
 * vesk_cctx_set_segment_size, the program's `vesk e -s`: segments of
 * VESK_DEFAULT_SEGMENT_SIZE; `vesk FILE` at a level: segments of the
 * level's block size, 8 MiB at least, with VESK_CHECKSUM).
 *
 * The input is cut into segments of exactly segment_size bytes; the last one
 * holds the rest (1 to segment_size bytes). An input of segment_size bytes or
 * fewer is one segment and its file has no index: an empty input is one
 * empty segment. Tar archives (VESK_TAR) are cut at member boundaries by the
 * compressing calls only; vesk_compress_segment does not take them. */

/* Where one segment lies in the file and in the data it restores. */
typedef struct vesk_segment {
    uint64_t compressed_offset; /* where the segment's stream starts in the file */
    uint64_t compressed_size;   /* its length in bytes (its checksum trailer included) */
    uint64_t restored_offset;   /* where its bytes start in the restored data */
    uint64_t restored_size;     /* how many bytes it restores */
} vesk_segment;

/* Lists the segments of the file src[0..src_size) from the index at its
 * end. Writes at most `capacity` entries to `segments` (may be NULL with
 * capacity 0) and the whole count to *count, so that a first call with
 * capacity 0 sizes the array. Reads the index alone, no segment: a listed
 * file may still be refused by decompression, which checks every segment
 * against its entry. VESK_OK when the file ends with a sound index whose
 * segments reach back to its start; the segments then lie back to back from
 * offset 0, and the restored sizes add up to what the file restores.
 * VESK_ERROR_NO_INDEX (and *count 0) when the file does not end with an
 * index, or its index covers only the streams after other streams joined in
 * front: a file of one stream (an input that fitted one segment) has none,
 * and is decoded whole. VESK_ERROR_DAMAGED (and *count 0) when the file ends
 * with the index's magic but the index does not hold (its size, count or
 * CRC-32C, or lengths that do not fit in the file). */
int vesk_list_segments(const void* src, size_t src_size, vesk_segment* segments, size_t capacity,
                       size_t* count);
/* The same for a file of `size` bytes read at offsets: reads only the last
 * 12 bytes and then the index (two calls of read_at for a sound index).
 * VESK_ERROR_READ when read_at fails. */
int vesk_list_segments_at(vesk_read_at_fn read_at, void* opaque, uint64_t size, vesk_segment* segments,
                          size_t capacity, size_t* count);

/* Compresses one segment, src[0..src_size), segment number `index` (0 for
 * the first) of an input cut into segments of segment_size bytes (0:
 * VESK_DEFAULT_SEGMENT_SIZE): exactly the bytes compressing the whole input
 * with segments writes for it, a complete stream with its own header (and
 * its own checksum trailer with VESK_CHECKSUM). flags: VESK_FLAG_* bits and
 * VESK_CHECKSUM (VESK_SEGMENTS is taken and changes nothing); max_block_size
 * as for the whole input. params as for vesk_compress_ex (threads, progress,
 * allocator; NULL: the defaults); its segment_size is not read. The bytes do
 * not depend on the thread count nor on anything of the other segments:
 * every segment is coded alike, the first as the others. On VESK_OK
 * *dst_size is the segment's compressed size, its compressed_size for
 * vesk_write_segment_index. vesk_compress_bound(src_size, flags without
 * VESK_SEGMENTS, max_block_size) bounds it. VESK_ERROR_ARGUMENT for VESK_TAR,
 * a segment longer than segment_size, an empty segment other than the first,
 * segment_size above VESK_MAX_SEGMENT_SIZE; else what vesk_compress refuses
 * for these bytes. */
int vesk_compress_segment(void* dst, size_t dst_capacity, size_t* dst_size, const void* src, size_t src_size,
                          uint64_t index, unsigned flags, uint32_t max_block_size, uint32_t segment_size,
                          const vesk_params* params);

/* The size of the index of `count` segments: 20 + 8 * count bytes for two
 * segments or more; 0 for one (a file of one segment has no index) and for
 * counts the index cannot hold (0, above UINT32_MAX). */
size_t vesk_segment_index_size(size_t count);

/* Writes the index that ends a file of these `count` segments, in file
 * order, into dst[0..dst_capacity); *dst_size is its size
 * (vesk_segment_index_size). Reads compressed_size and restored_size of each
 * entry (what vesk_compress_segment gave, and the segment's input length),
 * not the offsets. For one segment it writes nothing (*dst_size 0, VESK_OK):
 * that file is the segment alone. VESK_ERROR_ARGUMENT for no segments, more
 * than UINT32_MAX, a compressed_size below VESK_HEADER_SIZE or above
 * UINT32_MAX, a restored_size above UINT32_MAX, or, with two segments or
 * more, a segment that restores nothing; VESK_ERROR_DST_TOO_SMALL when the
 * index does not fit (nothing is written then). */
int vesk_write_segment_index(void* dst, size_t dst_capacity, size_t* dst_size, const vesk_segment* segments,
                             size_t count);

/* ---- Levels, memory, buffer sizes and resets (1.2) --------------------- */

/* The program's levels -1 (fastest) to -9 (smallest); -6 is its default. */
#define VESK_MIN_LEVEL 1
#define VESK_MAX_LEVEL 9
#define VESK_DEFAULT_LEVEL 6

/* The settings `vesk -LEVEL FILE` compresses with: *flags the VESK_FLAG_*
 * bits of the level with VESK_CHECKSUM and VESK_SEGMENTS (the program's
 * defaults; clear them for --no-check or --no-segments), *max_block_size
 * the level's block size, *segment_size its segment size (the block size,
 * at least VESK_DEFAULT_SEGMENT_SIZE). Any pointer may be NULL.
 * vesk_compress_ex with these (segment_size in vesk_params), or a context
 * with vesk_cctx_set_segment_size, writes the program's file. VESK_OK, or
 * VESK_ERROR_ARGUMENT for a level outside VESK_MIN_LEVEL..VESK_MAX_LEVEL
 * (nothing written then). */
int vesk_level_settings(int level, unsigned* flags, uint32_t* max_block_size, uint32_t* segment_size);

/* The memory, in bytes, compressing `length` bytes (VESK_LENGTH_UNKNOWN with
 * segments) with these flags, block size and segment size (0: one stream
 * unless flags has VESK_SEGMENTS) on `threads` threads (0: every
 * processor) takes at most, as the library weighs it when it chooses its
 * threads: all of it from the allocator. 0 for what vesk_compress_check
 * refuses. */
uint64_t vesk_compress_memory(uint64_t length, unsigned flags, uint32_t max_block_size, uint32_t segment_size,
                              unsigned threads);

/* The memory, in bytes, decompressing a stream with this header (from
 * vesk_read_header, vesk_read_info's first or vesk_dctx_header) takes on
 * `threads` threads (0: every processor): the measure the memory limit is
 * weighed with, so that a limit of at least this much never refuses the
 * stream (with fewer threads, a smaller limit may do). For a segmented file
 * every segment is such a stream; vesk_decompress_at decodes up to
 * threads + 1 segments at once, each on one thread, and holds their coded
 * and restored bytes beside (less than that many streams' worth: the
 * segments under way share one set of inverse tables, about 5 bytes per
 * byte of block, for every three). 0 for a NULL header. */
uint64_t vesk_decompress_memory(const vesk_header* header, unsigned threads);

/* Suggested sizes of the buffers of the streaming calls, as libzstd's
 * ZSTD_CStreamInSize and the like: input and output pieces of these sizes
 * keep every call busy without holding much (any other size works).
 * Compression: 1 MiB in (a block is coded as soon as its bytes are there),
 * 1 MiB out. Decompression: 256 KiB in (what a call takes at once while no
 * block waits for more), 1 MiB out (restored bytes go out a block at a
 * time, lent from the block they were restored in). */
size_t vesk_cstream_in_size(void);
size_t vesk_cstream_out_size(void);
size_t vesk_dstream_in_size(void);
size_t vesk_dstream_out_size(void);

/* End the stream under way, if any, as if the context were freed and made
 * again but keeping its settings (threads, writer, progress, allocator,
 * memory limit, segment size): what the stream had not written is dropped,
 * no call-back is called, and every setter works again. The next call
 * starts a new stream. VESK_ERROR_ARGUMENT for NULL only. */
int vesk_cctx_reset(vesk_cctx* ctx);
int vesk_dctx_reset(vesk_dctx* ctx);

#if defined(__GNUC__) && __GNUC__ >= 4
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VESK_H */
