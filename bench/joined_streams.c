/* joined_streams.c - the files behind the joined-streams benchmark
 * (bench/joined_streams.sh): many tiny streams joined one after another,
 * the same count of tiny segments with their index, and one stream of about
 * the same compressed size, with what each restores.
 *
 *   joined_streams DIR COUNT
 * writes DIR/joined.vesk (COUNT streams of 16 bytes each), DIR/segments.vesk
 * (COUNT segments of 16 bytes), DIR/single.vesk (one stream of random bytes
 * as long as joined.vesk) and DIR/joined.raw, DIR/segments.raw,
 * DIR/single.raw (what they restore). Every stream has its checksum trailer,
 * as the program writes it by default. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk.h"

static unsigned seed = 12345;
static void noise(unsigned char* into, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        into[i] = (unsigned char)(seed >> 23);
    }
}

static int writeTo(void* opaque, const void* data, size_t size) {
    return fwrite(data, 1, size, (FILE*)opaque) == size ? 0 : -1;
}

static FILE* create(const char* dir, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* file = fopen(path, "wb");
    if (!file) {
        perror(path);
        exit(1);
    }
    return file;
}

static void check(int status, const char* what) {
    if (status != VESK_OK) {
        fprintf(stderr, "%s: %s\n", what, vesk_status_name(status));
        exit(1);
    }
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: joined_streams DIR COUNT\n");
        return 2;
    }
    const char* dir = argv[1];
    const size_t count = strtoul(argv[2], NULL, 10);
    const unsigned flags = VESK_CHECKSUM;

    FILE* joined = create(dir, "joined.vesk");
    FILE* joinedRaw = create(dir, "joined.raw");
    unsigned char piece[16], packed[256];
    for (size_t i = 0; i < count; ++i) {
        size_t size = 0;
        noise(piece, sizeof piece);
        check(
            vesk_compress(packed, sizeof packed, &size, piece, sizeof piece, flags, VESK_DEFAULT_BLOCK_SIZE),
            "compress");
        fwrite(packed, 1, size, joined);
        fwrite(piece, 1, sizeof piece, joinedRaw);
    }
    const long joinedSize = ftell(joined);
    fclose(joined);
    fclose(joinedRaw);

    unsigned char* data = malloc(16 * count > (size_t)joinedSize ? 16 * count : (size_t)joinedSize);
    FILE* segments = create(dir, "segments.vesk");
    FILE* segmentsRaw = create(dir, "segments.raw");
    noise(data, 16 * count);
    fwrite(data, 1, 16 * count, segmentsRaw);
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_writer(ctx, writeTo, segments);
    vesk_cctx_set_segment_size(ctx, 16);
    check(vesk_compress_begin(ctx, 16 * count, flags, VESK_DEFAULT_BLOCK_SIZE), "segments");
    check(vesk_compress_write(ctx, data, 16 * count), "segments");
    check(vesk_compress_finish(ctx), "segments");
    vesk_cctx_free(ctx);
    fclose(segments);
    fclose(segmentsRaw);

    FILE* single = create(dir, "single.vesk");
    FILE* singleRaw = create(dir, "single.raw");
    noise(data, (size_t)joinedSize);
    fwrite(data, 1, (size_t)joinedSize, singleRaw);
    ctx = vesk_cctx_create();
    vesk_cctx_set_threads(ctx, 0);
    vesk_cctx_set_writer(ctx, writeTo, single);
    check(vesk_compress_begin(ctx, (uint64_t)joinedSize, flags, VESK_DEFAULT_BLOCK_SIZE), "single");
    check(vesk_compress_write(ctx, data, (size_t)joinedSize), "single");
    check(vesk_compress_finish(ctx), "single");
    vesk_cctx_free(ctx);
    fclose(single);
    fclose(singleRaw);
    free(data);
    return 0;
}
