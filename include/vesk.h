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
 * Errors are returned as status codes (vesk_status); vesk_status_name() names
 * each. The library never prints, keeps no global state, and any number of
 * contexts may be used at once on different threads; one context must not be
 * used by two threads at once.
 *
 * Usable from C and C++. Link with -lvesk (pkg-config vesk, or CMake
 * find_package(vesk) and the target vesk::vesk).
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
    VESK_OK = 0,                       /* success; a streaming call made progress */
    VESK_STREAM_END = 1,               /* a stream is complete (streaming calls only) */
    VESK_ERROR_DAMAGED = -1,           /* compressed data damaged, truncated or followed by stray bytes */
    VESK_ERROR_CHECKSUM = -2,          /* the data decoded, but does not match its stored checksum */
    VESK_ERROR_BLOCK_SIZE_ZERO = -3,   /* a maximum block size of 0 for a non-empty input */
    VESK_ERROR_BLOCK_SIZE_TOO_LARGE = -4, /* effective block size above VESK_MAX_BLOCK_SIZE */
    VESK_ERROR_INPUT_TOO_LARGE = -5,   /* input of 4 GiB or more: the header cannot record it */
    VESK_ERROR_NOT_TAR = -6,           /* VESK_TAR given, but the input does not walk as a tar archive */
    VESK_ERROR_LENGTH = -7,            /* more or fewer input bytes than the length announced */
    VESK_ERROR_DST_TOO_SMALL = -8,     /* the output buffer cannot hold the result */
    VESK_ERROR_READ = -9,              /* the read callback failed */
    VESK_ERROR_WRITE = -10,            /* the write callback failed */
    VESK_ERROR_MEMORY = -11,           /* an allocation failed */
    VESK_ERROR_ARGUMENT = -12,         /* an unknown flag bit, a null pointer, a missing writer */
    VESK_ERROR_STAGE = -13,            /* a call out of order for the context's state */
    VESK_ERROR_CALLBACK = -14          /* a call-back threw a C++ exception (it must not) */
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

/* ---- One-shot --------------------------------------------------------- */

/* An upper bound of the compressed size of src_size bytes with these flags
 * and block size; a dst buffer of this size never gives
 * VESK_ERROR_DST_TOO_SMALL. */
size_t vesk_compress_bound(size_t src_size, unsigned flags, uint32_t max_block_size);

/* Checks what vesk_compress would refuse before doing any work: unknown
 * flag bits (VESK_ERROR_ARGUMENT), a length of 4 GiB or more, a block size
 * of 0 for a non-empty input, an effective block size above
 * VESK_MAX_BLOCK_SIZE. VESK_OK when the input can be compressed. */
int vesk_compress_check(uint64_t src_size, unsigned flags, uint32_t max_block_size);

/* Compresses src[0..src_size) into dst[0..dst_capacity). flags: any of the
 * VESK_FLAG_* bits with VESK_TAR and VESK_CHECKSUM; max_block_size: the
 * largest block (VESK_DEFAULT_BLOCK_SIZE is the program's default). On
 * VESK_OK *dst_size is the compressed size. Never writes at or beyond
 * dst + dst_capacity; VESK_ERROR_DST_TOO_SMALL when the result does not fit.
 * With VESK_TAR an input that is not a tar archive gives VESK_ERROR_NOT_TAR. */
int vesk_compress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src,
                  size_t src_size, unsigned flags, uint32_t max_block_size);

/* Restores a whole compressed stream src[0..src_size) into dst. On VESK_OK
 * *dst_size is the restored length. Damaged or truncated data, or bytes after
 * the stream other than its checksum trailer, give VESK_ERROR_DAMAGED; a
 * checksum trailer that does not match gives VESK_ERROR_CHECKSUM. Never
 * writes at or beyond dst + dst_capacity (VESK_ERROR_DST_TOO_SMALL). */
int vesk_decompress(void* dst, size_t dst_capacity, size_t* dst_size, const void* src,
                    size_t src_size);

/* The header of a compressed stream. */
typedef struct vesk_header {
    uint32_t max_block_size;      /* as given when compressing */
    uint32_t uncompressed_length; /* bytes the stream restores */
    uint32_t flags;               /* VESK_FLAG_* bits */
    uint32_t archive_kind;        /* VESK_ARCHIVE_PLAIN or VESK_ARCHIVE_TAR */
    uint32_t block_size;          /* effective: min(max_block_size, uncompressed_length) */
} vesk_header;

/* Reads the header from the first VESK_HEADER_SIZE bytes of src and checks
 * it as decompression would (VESK_ERROR_DAMAGED for unknown flag bits or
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
 * walks an archive; a caller that walks a file itself (by seeking) stays in
 * step with vesk_is_tar_archive() and the compressor. */
#define VESK_TAR_RECORD_SIZE 512
uint32_t vesk_tar_data_length(const void* header);

/* 1 when src[0..size) walks as a tar archive (a whole number of 512-byte
 * records whose size fields lead exactly to its end; empty counts), else 0. */
int vesk_is_tar_archive(const void* src, size_t size);

/* ---- Callbacks -------------------------------------------------------- */

/* Takes size bytes; returns 0 on success, anything else to fail the stream
 * with VESK_ERROR_WRITE. */
typedef int (*vesk_write_fn)(void* opaque, const void* data, size_t size);
/* Fills up to size bytes and returns how many (0 at the end of the data), or
 * a negative value on failure (VESK_ERROR_READ). Fewer than size bytes but
 * more than 0 is fine; the library asks again. */
typedef long (*vesk_read_fn)(void* opaque, void* into, size_t size);

/* Progress of a stream, reported in block order, before each step. */
typedef enum vesk_stage {
    VESK_STAGE_TRANSFORM = 0, /* compressing: the block sort of a block */
    VESK_STAGE_ENCODE = 1,    /* compressing: coding a block */
    VESK_STAGE_DECODE = 2,    /* decompressing: decoding a block */
    VESK_STAGE_INVERSE = 3    /* decompressing: the inverse sort of a block */
} vesk_stage;

typedef struct vesk_progress {
    int stage;          /* a vesk_stage */
    uint32_t block;     /* 1 to blocks; counted per member in tar-aware streams */
    uint32_t blocks;
    const char* member; /* tar-aware streams: the member's name, printable ASCII (maybe ""); else NULL */
} vesk_progress;
typedef void (*vesk_progress_fn)(void* opaque, const vesk_progress* progress);

/* ---- Streaming compression -------------------------------------------- */

typedef struct vesk_cctx vesk_cctx;

/* NULL when memory runs out. */
vesk_cctx* vesk_cctx_create(void);
void vesk_cctx_free(vesk_cctx* ctx); /* NULL is fine */

/* Threads to use: 0 for every processor the process may run on (the
 * default is 1). The bytes never depend on it. Before vesk_compress_begin. */
int vesk_cctx_set_threads(vesk_cctx* ctx, unsigned threads);
/* Output goes through write instead of vesk_compress_stream's buffers.
 * Before vesk_compress_begin. */
int vesk_cctx_set_writer(vesk_cctx* ctx, vesk_write_fn write, void* opaque);
int vesk_cctx_set_progress(vesk_cctx* ctx, vesk_progress_fn progress, void* opaque);

/* Starts a stream of exactly total_length input bytes (the header records
 * it); refuses what vesk_compress_check refuses. A context may code any
 * number of streams, one after the other. A call that fails ends the stream:
 * the context's settings may then be changed and a new stream begun. */
int vesk_compress_begin(vesk_cctx* ctx, uint64_t total_length, unsigned flags,
                        uint32_t max_block_size);

/* With a writer: codes src[0..size) (any size, all of it taken) and writes
 * what it completes through the writer. VESK_ERROR_LENGTH past the announced
 * length. */
int vesk_compress_write(vesk_cctx* ctx, const void* src, size_t size);
/* With a writer: ends the stream (VESK_ERROR_LENGTH when fewer bytes came
 * than announced) and writes the rest of it. */
int vesk_compress_finish(vesk_cctx* ctx);

/* Without a writer: takes what it can of src (*src_used) and puts compressed
 * bytes into dst (*dst_written, at most dst_capacity). Pass end_of_input 1
 * once all input has been given (in this call or before). Returns VESK_OK
 * while output remains to be taken or input to be given, VESK_STREAM_END
 * when the whole stream has been delivered. */
int vesk_compress_stream(vesk_cctx* ctx, const void* src, size_t src_size, size_t* src_used,
                         void* dst, size_t dst_capacity, size_t* dst_written, int end_of_input);

/* The size of the stream so far, header included (all of it once done). */
uint64_t vesk_compressed_size(const vesk_cctx* ctx);

/* ---- Streaming decompression ------------------------------------------ */

typedef struct vesk_dctx vesk_dctx;

vesk_dctx* vesk_dctx_create(void);
void vesk_dctx_free(vesk_dctx* ctx);

int vesk_dctx_set_threads(vesk_dctx* ctx, unsigned threads);
int vesk_dctx_set_writer(vesk_dctx* ctx, vesk_write_fn write, void* opaque);
int vesk_dctx_set_progress(vesk_dctx* ctx, vesk_progress_fn progress, void* opaque);

/* Decompresses a whole stream pulled through read, writing the restored
 * bytes through the context's writer. VESK_OK when the stream was complete
 * and sound. */
int vesk_decompress_from(vesk_dctx* ctx, vesk_read_fn read, void* opaque);

/* Pushes compressed input in pieces. Without a writer, restored bytes go to
 * dst (*dst_written, at most dst_capacity); with one, dst may be NULL and
 * everything goes through the writer. Takes what it can of src (*src_used).
 * Pass end_of_input 1 once all input has been given. Returns VESK_OK while
 * more input or output room is wanted, VESK_STREAM_END once the stream is
 * complete, checked and delivered. The first call starts a new stream; after
 * VESK_STREAM_END or an error the next call starts another. */
int vesk_decompress_stream(vesk_dctx* ctx, const void* src, size_t src_size, size_t* src_used,
                           void* dst, size_t dst_capacity, size_t* dst_written, int end_of_input);

/* The header of the stream being decompressed, once its 13 bytes have been
 * read; VESK_ERROR_STAGE before. */
int vesk_dctx_header(const vesk_dctx* ctx, vesk_header* header);

#if defined(__GNUC__) && __GNUC__ >= 4
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VESK_H */
