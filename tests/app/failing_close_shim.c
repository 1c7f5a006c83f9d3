/* failing_close_shim.c - preloaded into the vesk program by the tests of a
 * failing close: fclose of a file whose path holds the text of
 * VESK_FAIL_CLOSE_OF closes the file, then reports failure (EIO), as a
 * network file system reports at the close a write the server refused.
 * Every other fclose is left as it is. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int fclose(FILE* file) {
    static int (*real)(FILE*);
    if (real == NULL) real = (int (*)(FILE*))dlsym(RTLD_NEXT, "fclose");
    const char* part = getenv("VESK_FAIL_CLOSE_OF");
    int fail = 0;
    if (part != NULL && *part != '\0' && file != NULL && fileno(file) >= 0) {
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
        ssize_t n = readlink(link, path, sizeof path - 1);
        if (n > 0) {
            path[n] = '\0';
            fail = strstr(path, part) != NULL;
        }
    }
    int result = real(file);
    if (!fail) return result;
    errno = EIO;
    return EOF;
}
