/* compress_buffer.c - an example user of libvesk: compresses a buffer (a
 * file's contents, or a made-up text) one-shot and streaming, restores it
 * both ways and checks every result.
 *
 *   compress_buffer [FILE]
 *
 * Prints one summary line and exits with status 0 when every check held,
 * else prints what failed and exits with status 1. Plain C99.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vesk.h>

/* The largest file the example reads (it holds it in memory three times). */
#define MAX_INPUT (64u << 20)
/* Streaming piece sizes: odd, so that pieces straddle blocks and fields. */
#define INPUT_PIECE 1000
#define OUTPUT_PIECE 4093

static int failures = 0;

static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "compress_buffer: FAILED: %s\n", what);
        failures++;
    }
}

static void check_status(int status, int expected, const char* call) {
    if (status != expected) {
        fprintf(stderr, "compress_buffer: FAILED: %s gave %d (%s)\n", call, status, vesk_status_name(status));
        failures++;
    }
}

/* 1 when the two byte strings are equal (either may be NULL when empty). */
static int same(const unsigned char* a, size_t a_size, const unsigned char* b, size_t b_size) {
    return a_size == b_size && (a_size == 0 || memcmp(a, b, a_size) == 0);
}

/* ---- The input ---------------------------------------------------------- */

static unsigned char* read_file(const char* name, size_t* size) {
    FILE* file = fopen(name, "rb");
    unsigned char* data = NULL;
    size_t used = 0, capacity = 0;
    if (file == NULL) return NULL;
    for (;;) {
        if (used == capacity) {
            unsigned char* grown;
            capacity = capacity == 0 ? 65536 : capacity * 2;
            if (capacity > MAX_INPUT) break;
            grown = realloc(data, capacity);
            if (grown == NULL) break;
            data = grown;
        }
        used += fread(data + used, 1, capacity - used, file);
        if (used < capacity) {
            if (ferror(file)) break;
            fclose(file);
            *size = used;
            return data != NULL ? data : malloc(1);
        }
    }
    fclose(file);
    free(data);
    return NULL;
}

/* About 300 KB of words with runs in between: several blocks of 64 KiB. */
static unsigned char* sample_text(size_t* size) {
    static const char* const words[] = {"block", "sort",  "suffix", "pair",   "merge", "tree",
                                        "range", "coder", "run",    "length", "the",   "of"};
    const size_t length = 300000;
    unsigned char* text = malloc(length);
    unsigned long state = 12345;
    size_t at = 0;
    if (text == NULL) return NULL;
    while (at < length) {
        const char* word;
        size_t n;
        state = state * 1103515245u + 12345u;
        word = words[(state >> 16) % (sizeof words / sizeof words[0])];
        n = strlen(word);
        if ((state >> 8) % 50 == 0) { /* a run */
            word = "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz";
            n = 40;
        }
        if (n > length - at) n = length - at;
        memcpy(text + at, word, n);
        at += n;
        if (at < length) text[at++] = (state >> 24) % 10 == 0 ? '\n' : ' ';
    }
    *size = length;
    return text;
}

/* ---- A growing buffer, the streaming compressor's writer ----------------- */

typedef struct {
    unsigned char* data;
    size_t size, capacity;
} byte_buffer;

static int append(void* opaque, const void* data, size_t size) {
    byte_buffer* buffer = opaque;
    if (size == 0) return 0;
    if (buffer->size + size > buffer->capacity) {
        size_t capacity = buffer->capacity == 0 ? 4096 : buffer->capacity;
        unsigned char* grown;
        while (capacity < buffer->size + size) capacity *= 2;
        grown = realloc(buffer->data, capacity);
        if (grown == NULL) return -1; /* the library fails the stream: VESK_ERROR_WRITE */
        buffer->data = grown;
        buffer->capacity = capacity;
    }
    memcpy(buffer->data + buffer->size, data, size);
    buffer->size += size;
    return 0;
}

/* ---- The example ---------------------------------------------------------- */

int main(int argc, char** argv) {
    const unsigned flags = VESK_FLAGS_MAX_COMPRESSION | VESK_CHECKSUM;
    const uint32_t block_size = 64u << 10;
    unsigned char *input, *packed, *restored, piece[OUTPUT_PIECE];
    size_t input_size = 0, packed_size = 0, restored_size = 0, bound, at;
    byte_buffer streamed = {NULL, 0, 0}, unpacked = {NULL, 0, 0};
    vesk_header header;
    vesk_cctx* cctx;
    vesk_dctx* dctx;
    int status;

    if (argc > 2) {
        fprintf(stderr, "usage: compress_buffer [FILE]\n");
        return 1;
    }
    input = argc == 2 ? read_file(argv[1], &input_size) : sample_text(&input_size);
    if (input == NULL) {
        fprintf(stderr, "compress_buffer: cannot read %s\n", argc == 2 ? argv[1] : "the sample");
        return 1;
    }

    /* One-shot: a buffer of vesk_compress_bound bytes always holds the result. */
    check_status(vesk_compress_check(input_size, flags, block_size), VESK_OK, "vesk_compress_check");
    bound = vesk_compress_bound(input_size, flags, block_size);
    packed = malloc(bound);
    restored = malloc(input_size + 1);
    if (packed == NULL || restored == NULL) {
        fprintf(stderr, "compress_buffer: out of memory\n");
        return 1;
    }
    status = vesk_compress(packed, bound, &packed_size, input, input_size, flags, block_size);
    check_status(status, VESK_OK, "vesk_compress");

    /* The header says how much room the restored data needs. */
    check_status(vesk_read_header(packed, packed_size, &header), VESK_OK, "vesk_read_header");
    check(header.uncompressed_length == input_size, "the header's length is the input's");
    check(header.flags == (flags & VESK_FLAGS_MAX_COMPRESSION), "the header's flags are the ones given");
    status = vesk_decompress(restored, header.uncompressed_length, &restored_size, packed, packed_size);
    check_status(status, VESK_OK, "vesk_decompress");
    check(same(restored, restored_size, input, input_size), "one-shot round trip restores the input");
    if (input_size != 0) {
        status = vesk_decompress(restored, input_size - 1, &restored_size, packed, packed_size);
        check_status(status, VESK_ERROR_DST_TOO_SMALL, "vesk_decompress into a buffer one byte short");
    }

    /* Streaming compression: the length first, then the input in pieces,
     * the output through a writer. The bytes are the one-shot ones. */
    cctx = vesk_cctx_create();
    check(cctx != NULL, "vesk_cctx_create");
    if (cctx != NULL) {
        check_status(vesk_cctx_set_writer(cctx, append, &streamed), VESK_OK, "vesk_cctx_set_writer");
        check_status(vesk_compress_begin(cctx, input_size, flags, block_size), VESK_OK,
                     "vesk_compress_begin");
        for (at = 0; at < input_size; at += INPUT_PIECE) {
            size_t n = input_size - at < INPUT_PIECE ? input_size - at : INPUT_PIECE;
            status = vesk_compress_write(cctx, input + at, n);
            if (status != VESK_OK) break;
        }
        check_status(status, VESK_OK, "vesk_compress_write");
        check_status(vesk_compress_finish(cctx), VESK_OK, "vesk_compress_finish");
        check(same(streamed.data, streamed.size, packed, packed_size),
              "streaming compression gives the one-shot bytes");
        vesk_cctx_free(cctx);
    }

    /* Streaming decompression: compressed pieces in, restored pieces out. */
    dctx = vesk_dctx_create();
    check(dctx != NULL, "vesk_dctx_create");
    if (dctx != NULL) {
        at = 0;
        do {
            size_t give = packed_size - at < INPUT_PIECE ? packed_size - at : INPUT_PIECE;
            size_t used = 0, written = 0;
            status = vesk_decompress_stream(dctx, packed + at, give, &used, piece, sizeof piece, &written,
                                            at + give == packed_size);
            at += used;
            if (append(&unpacked, piece, written) != 0) break;
        } while (status == VESK_OK);
        check_status(status, VESK_STREAM_END, "vesk_decompress_stream");
        check(at == packed_size, "streaming decompression takes the whole stream");
        check(same(unpacked.data, unpacked.size, input, input_size),
              "streaming decompression restores the input");
        vesk_dctx_free(dctx);
    }

    /* A truncated stream is refused with an error code, never restored. */
    status = vesk_decompress(restored, input_size, &restored_size, packed, packed_size - 1);
    check_status(status, VESK_ERROR_DAMAGED, "vesk_decompress of a stream one byte short");

    if (failures == 0)
        printf(
            "compress_buffer: %lu bytes -> %lu bytes, one-shot and streaming round trips ok (libvesk %s)\n",
            (unsigned long)input_size, (unsigned long)packed_size, vesk_version());
    free(input);
    free(packed);
    free(restored);
    free(streamed.data);
    free(unpacked.data);
    return failures == 0 ? 0 : 1;
}
