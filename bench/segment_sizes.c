/* segment_sizes.c - the compressed size of a file with independent segments
 * of several sizes, beside one stream: the measurement behind the default
 * segment size (docs/benchmarks.md, "Independent segments").
 *
 *   segment_sizes [-m|-a|-r|-p] FILE SIZE...
 * prints one line per size (0: one stream): size, compressed bytes, and the
 * cost against one stream in percent. Runs on every processor. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk.h"

static int count(void* opaque, const void* data, size_t size) {
    (void)data;
    *(unsigned long long*)opaque += size;
    return 0;
}

static unsigned long long packedSize(const unsigned char* data, size_t size, unsigned flags,
                                     uint32_t segment) {
    unsigned long long total = 0;
    vesk_cctx* ctx = vesk_cctx_create();
    vesk_cctx_set_threads(ctx, 0);
    vesk_cctx_set_writer(ctx, count, &total);
    vesk_cctx_set_segment_size(ctx, segment);
    int status = vesk_compress_begin(ctx, size, flags, VESK_DEFAULT_BLOCK_SIZE);
    if (status == VESK_OK) status = vesk_compress_write(ctx, data, size);
    if (status == VESK_OK) status = vesk_compress_finish(ctx);
    vesk_cctx_free(ctx);
    if (status != VESK_OK) {
        fprintf(stderr, "segment_sizes: %s\n", vesk_status_name(status));
        exit(1);
    }
    return total;
}

int main(int argc, char** argv) {
    unsigned flags = VESK_FLAGS_MAX_COMPRESSION;
    int arg = 1;
    if (arg < argc && argv[arg][0] == '-') {
        flags = strchr(argv[arg], 'm')   ? VESK_FLAGS_MAX_COMPRESSION
                : strchr(argv[arg], 'a') ? VESK_FLAG_RANGE_CODER
                : strchr(argv[arg], 'r') ? VESK_FLAG_RLE
                                         : 0;
        ++arg;
    }
    if (argc - arg < 2) {
        fprintf(stderr, "usage: segment_sizes [-m|-a|-r|-p] FILE SIZE...\n");
        return 1;
    }
    FILE* file = fopen(argv[arg], "rb");
    if (file == NULL) {
        perror(argv[arg]);
        return 1;
    }
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char* data = malloc(size > 0 ? (size_t)size : 1);
    if (fread(data, 1, (size_t)size, file) != (size_t)size) return 1;
    fclose(file);
    const unsigned long long one = packedSize(data, (size_t)size, flags, 0);
    printf("%-10s %12llu\n", "one", one);
    for (int i = arg + 1; i < argc; ++i) {
        const uint32_t segment = (uint32_t)strtoul(argv[i], NULL, 10);
        const unsigned long long bytes = packedSize(data, (size_t)size, flags, segment);
        printf("%-10u %12llu %+.3f%%\n", segment, bytes, 100.0 * ((double)bytes / (double)one - 1));
        fflush(stdout);
    }
    free(data);
    return 0;
}
