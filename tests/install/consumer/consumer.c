/* consumer.c - a user of an installed libvesk: compresses a file as
 * `vesk e -m 64k` does, writes the stream, restores it in memory and checks
 * it. Valid C and C++, so that the installed header is tried from both.
 *
 *   consumer INPUT OUTPUT
 *
 * Prints one line, "consumer: ... round trip ok", and exits with 0 when all
 * went well; else names what failed and exits with 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vesk.h>

static int fail(const char* what, int status) {
    fprintf(stderr, "consumer: %s: %s\n", what, vesk_status_name(status));
    return 1;
}

int main(int argc, char** argv) {
    const unsigned flags = VESK_FLAGS_MAX_COMPRESSION; /* the program's -m */
    const uint32_t block_size = 64u << 10;
    unsigned char *input = NULL, *packed, *restored;
    size_t input_size = 0, capacity = 0, got, packed_size = 0, restored_size = 0;
    vesk_header header;
    FILE* file;
    int status;

    if (argc != 3) {
        fprintf(stderr, "usage: consumer INPUT OUTPUT\n");
        return 1;
    }
    if (vesk_version_number() != VESK_VERSION_NUMBER || strcmp(vesk_version(), VESK_VERSION_STRING) != 0) {
        fprintf(stderr, "consumer: the library (%s) is not the header's version\n", vesk_version());
        return 1;
    }

    file = fopen(argv[1], "rb");
    if (file == NULL) return fail(argv[1], VESK_ERROR_READ);
    do {
        if (input_size == capacity) {
            capacity = capacity == 0 ? 65536 : 2 * capacity;
            input = (unsigned char*)realloc(input, capacity);
            if (input == NULL) return fail("input", VESK_ERROR_MEMORY);
        }
        got = fread(input + input_size, 1, capacity - input_size, file);
        input_size += got;
    } while (got != 0);
    fclose(file);

    packed = (unsigned char*)malloc(vesk_compress_bound(input_size, flags, block_size));
    restored = (unsigned char*)malloc(input_size + 1);
    if (packed == NULL || restored == NULL) return fail("buffers", VESK_ERROR_MEMORY);
    status = vesk_compress(packed, vesk_compress_bound(input_size, flags, block_size), &packed_size, input,
                           input_size, flags, block_size);
    if (status != VESK_OK) return fail("vesk_compress", status);

    file = fopen(argv[2], "wb");
    if (file == NULL || fwrite(packed, 1, packed_size, file) != packed_size || fclose(file) != 0)
        return fail(argv[2], VESK_ERROR_WRITE);

    status = vesk_read_header(packed, packed_size, &header);
    if (status != VESK_OK) return fail("vesk_read_header", status);
    status = vesk_decompress(restored, header.uncompressed_length, &restored_size, packed, packed_size);
    if (status != VESK_OK) return fail("vesk_decompress", status);
    if (restored_size != input_size || memcmp(restored, input, input_size) != 0) {
        fprintf(stderr, "consumer: the restored data differ from the input\n");
        return 1;
    }
    printf("consumer: libvesk %s, %lu bytes -> %lu bytes, round trip ok\n", vesk_version(),
           (unsigned long)input_size, (unsigned long)packed_size);
    free(input);
    free(packed);
    free(restored);
    return 0;
}
