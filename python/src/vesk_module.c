/* vesk_module.c - vesk._vesk, the CPython extension over libvesk's C
 * interface (include/vesk.h and nothing else): one-shot compress() and
 * decompress(), incremental Compressor and Decompressor objects, vesk.Error.
 *
 * The Python layer (vesk/__init__.py) turns modes and switches into the
 * library's flag bits and thread counts before calling here, so this file
 * takes plain integers. Every call into the library runs with the GIL
 * released; the library's write callbacks only copy bytes into C buffers and
 * never touch a Python object, so they may run on any thread. A Compressor
 * or Decompressor object is guarded by a lock of its own, so that two Python
 * threads using one object take turns instead of racing in the library
 * (whose contexts must not be used by two threads at once).
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include <stdint.h>
#include <stdlib.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "vesk.h"

static PyObject* VeskError;      /* vesk.Error, a subclass of ValueError */
static PyObject* TruncatedError; /* vesk.TruncatedError: vesk.Error and EOFError */

/* ---- Errors ------------------------------------------------------------- */

/* Raises an exception of type (vesk.Error or a subclass) with the message
 * and the status code in its `status` attribute. Returns NULL. */
static PyObject* raise_error(PyObject* type, int status, const char* message) {
    PyObject* error = PyObject_CallFunction(type, "s", message);
    if (error == NULL) return NULL;
    PyObject* code = PyLong_FromLong(status);
    if (code == NULL || PyObject_SetAttrString(error, "status", code) < 0) {
        Py_XDECREF(code);
        Py_DECREF(error);
        return NULL;
    }
    Py_DECREF(code);
    PyErr_SetObject(type, error);
    Py_DECREF(error);
    return NULL;
}

/* Raises the exception for a failed library status: MemoryError when memory
 * ran out, else vesk.Error with the library's description of the status.
 * Returns NULL. */
static PyObject* raise_status(int status) {
    if (status == VESK_ERROR_MEMORY) return PyErr_NoMemory();
    return raise_error(VeskError, status, vesk_status_name(status));
}

/* The input ended before its stream did: vesk.TruncatedError (a vesk.Error
 * with status VESK_ERROR_DAMAGED, and an EOFError as bz2 and lzma raise). */
static PyObject* raise_truncated(void) {
    return raise_error(TruncatedError, VESK_ERROR_DAMAGED,
                       "compressed data ended before the end of its stream (truncated)");
}

/* ---- Output buffers for the write callback ------------------------------ */

/* Where a write callback puts the library's output: a buffer given (the
 * inside of a bytes object sized in advance), which may be fixed, or
 * growable: then what does not fit moves, with what it held, to a malloc'd
 * buffer that grows (`owned`). Filled only while the GIL is released; read
 * only after the call ended. */
typedef struct OutputBuffer {
    char* data;
    size_t size;
    size_t capacity;
    int growable;
    int owned;         /* data is malloc'd here (or NULL), not given */
    int overflowed;    /* a fixed buffer would have been overrun */
    int out_of_memory; /* a growable buffer could not grow */
} OutputBuffer;

static int buffer_write(void* opaque, const void* data, size_t size) {
    OutputBuffer* out = (OutputBuffer*)opaque;
    if (size == 0) return 0;
    if (size > out->capacity - out->size) {
        if (!out->growable) {
            out->overflowed = 1;
            return 1;
        }
        size_t want = out->capacity < (1u << 16) ? (1u << 16) : out->capacity;
        while (want - out->size < size) {
            if (want > SIZE_MAX / 2) {
                out->out_of_memory = 1;
                return 1;
            }
            want *= 2;
        }
        char* grown = out->owned ? realloc(out->data, want) : malloc(want);
        if (grown == NULL) {
            out->out_of_memory = 1;
            return 1;
        }
        if (!out->owned && out->size != 0) memcpy(grown, out->data, out->size);
        out->owned = 1;
        out->data = grown;
        out->capacity = want;
    }
    memcpy(out->data + out->size, data, size);
    out->size += size;
    return 0;
}

/* An owned buffer's bytes as a bytes object; the buffer is emptied. */
static PyObject* take_buffer(OutputBuffer* out) {
    PyObject* bytes = PyBytes_FromStringAndSize(out->data, (Py_ssize_t)out->size);
    out->size = 0;
    return bytes;
}

/* ---- Files read at offsets (vesk_decompress_at) ------------------------ */

/* Where vesk_decompress_at reads: a buffer, a file descriptor (read with
 * pread while the GIL stays released) or a Python callable
 * read_at(offset, size) -> bytes (called with the GIL taken back). A
 * failure keeps its reason: errno, or the Python exception, raised once the
 * call has returned. */
typedef struct AtSource {
    const char* data;  /* a buffer of `size` bytes, or NULL */
    int fd;            /* a descriptor, or -1 */
    PyObject* read_at; /* a callable, or NULL */
    uint64_t size;
    int error;          /* errno of a failed pread */
    int short_read;     /* the file ended before the offsets asked for */
    PyObject* exc_type; /* a callable's exception, fetched */
    PyObject* exc_value;
    PyObject* exc_traceback;
} AtSource;

static int at_read(void* opaque, void* into, size_t size, uint64_t offset) {
    AtSource* source = (AtSource*)opaque;
    if (offset > source->size || size > source->size - offset) {
        source->short_read = 1;
        return 1;
    }
    if (source->data != NULL) {
        memcpy(into, source->data + offset, size);
        return 0;
    }
    if (source->fd >= 0) {
        char* to = (char*)into;
        while (size != 0) {
            ssize_t got = pread(source->fd, to, size, (off_t)offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                source->error = errno;
                return 1;
            }
            if (got == 0) {
                source->short_read = 1;
                return 1;
            }
            to += got;
            size -= (size_t)got;
            offset += (uint64_t)got;
        }
        return 0;
    }
    PyGILState_STATE gil = PyGILState_Ensure();
    int failed = 1;
    PyObject* got =
        PyObject_CallFunction(source->read_at, "KK", (unsigned long long)offset, (unsigned long long)size);
    if (got != NULL) {
        Py_buffer view;
        if (PyObject_GetBuffer(got, &view, PyBUF_SIMPLE) == 0) {
            if ((size_t)view.len == size) {
                memcpy(into, view.buf, size);
                failed = 0;
            } else {
                source->short_read = 1;
            }
            PyBuffer_Release(&view);
        }
        Py_DECREF(got);
    }
    if (PyErr_Occurred() && source->exc_type == NULL) {
        PyErr_Fetch(&source->exc_type, &source->exc_value, &source->exc_traceback);
    }
    PyErr_Clear();
    PyGILState_Release(gil);
    return failed;
}

/* After a call that read through the source: raises what made a read fail
 * (returning 1) when status is VESK_ERROR_READ; drops a kept exception
 * otherwise (returning 0). */
static int at_source_failed(AtSource* source, int status) {
    if (source->exc_type != NULL) {
        if (status == VESK_ERROR_READ) {
            PyErr_Restore(source->exc_type, source->exc_value, source->exc_traceback);
        } else {
            Py_XDECREF(source->exc_type);
            Py_XDECREF(source->exc_value);
            Py_XDECREF(source->exc_traceback);
        }
        source->exc_type = source->exc_value = source->exc_traceback = NULL;
        return status == VESK_ERROR_READ;
    }
    if (status == VESK_ERROR_READ && source->error != 0) {
        errno = source->error;
        PyErr_SetFromErrno(PyExc_OSError);
        return 1;
    }
    if (status == VESK_ERROR_READ && source->short_read) {
        raise_truncated();
        return 1;
    }
    return 0;
}

/* The status of a call whose writer may have failed on our side. */
static PyObject* raise_write_failure(const OutputBuffer* out, int status) {
    if (status == VESK_ERROR_WRITE && out->out_of_memory) return PyErr_NoMemory();
    if (status == VESK_ERROR_WRITE && out->overflowed) return raise_status(VESK_ERROR_DAMAGED);
    return raise_status(status);
}

/* ---- Segments and the memory limit ------------------------------------ */

/* Segments (independent streams of segment_size bytes each, with an index;
 * the length need not be known up front) are the compression context's
 * (vesk_cctx_set_segment_size); a memory limit for decompression is the
 * decompression context's (vesk_dctx_set_memory_limit). 0 means "not
 * asked". Return 0 on success, -1 with an exception set. */
static int apply_segment_size(vesk_cctx* ctx, unsigned long long segment_size) {
    if (segment_size == 0) return 0;
    if (segment_size > UINT32_MAX) return raise_status(VESK_ERROR_ARGUMENT), -1;
    int status = vesk_cctx_set_segment_size(ctx, (uint32_t)segment_size);
    if (status != VESK_OK) {
        raise_status(status);
        return -1;
    }
    return 0;
}

static int apply_memory_limit(vesk_dctx* ctx, unsigned long long memory_limit) {
    if (memory_limit == 0) return 0;
    int status = vesk_dctx_set_memory_limit(ctx, (uint64_t)memory_limit);
    if (status != VESK_OK) {
        raise_status(status);
        return -1;
    }
    return 0;
}

/* ---- One-shot ----------------------------------------------------------- */

/* decompress() puts the restored bytes straight into the result when the
 * header's length is at most this, or at most this ratio to the input. */
#define DECOMPRESS_TRUSTED_LENGTH ((size_t)64 << 20)
#define DECOMPRESS_TRUSTED_RATIO 64

PyDoc_STRVAR(compress_doc,
             "compress(data, flags, block_size, threads, segment_size) -> bytes\n\n"
             "The whole Vesk stream of data. flags: VESK_FLAG_* bits with VESK_TAR and\n"
             "VESK_CHECKSUM; threads: 0 for every processor; segment_size: 0 for none.");

static PyObject* vesk_compress_py(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer src;
    unsigned int flags, threads;
    unsigned long block_size;
    unsigned long long segment_size;
    if (!PyArg_ParseTuple(args, "y*IkIK:compress", &src, &flags, &block_size, &threads, &segment_size))
        return NULL;
    PyObject* result = NULL;
    vesk_cctx* ctx = NULL;
    OutputBuffer out = {NULL, 0, 0, 0, 0, 0, 0};
    if (block_size > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "block_size does not fit in 32 bits");
        goto done;
    }
    if (segment_size != 0) flags |= VESK_SEGMENTS;
    int status = vesk_compress_check((uint64_t)src.len, flags, (uint32_t)block_size);
    if (status != VESK_OK) {
        raise_status(status);
        goto done;
    }
    size_t bound = vesk_compress_bound((size_t)src.len, flags, (uint32_t)block_size);
    if (bound > PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        goto done;
    }
    ctx = vesk_cctx_create();
    if (ctx == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    if (apply_segment_size(ctx, segment_size) < 0) goto done;
    /* Pages of the bound that the stream never reaches are never touched;
     * the bytes object is cut to the stream's size afterwards. */
    result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
    if (result == NULL) goto done;
    /* Segments smaller than the bound reckons with may take a little more. */
    out.data = PyBytes_AS_STRING(result);
    out.capacity = bound;
    out.growable = segment_size != 0;
    Py_BEGIN_ALLOW_THREADS status = vesk_cctx_set_threads(ctx, threads);
    if (status == VESK_OK) status = vesk_cctx_set_writer(ctx, buffer_write, &out);
    if (status == VESK_OK) status = vesk_compress_begin(ctx, (uint64_t)src.len, flags, (uint32_t)block_size);
    if (status == VESK_OK) status = vesk_compress_write(ctx, src.buf, (size_t)src.len);
    if (status == VESK_OK) status = vesk_compress_finish(ctx);
    Py_END_ALLOW_THREADS if (status != VESK_OK) {
        Py_CLEAR(result);
        raise_write_failure(&out, status);
        goto done;
    }
    if (out.owned) {
        Py_DECREF(result);
        result = take_buffer(&out);
    } else if (_PyBytes_Resize(&result, (Py_ssize_t)out.size) < 0) {
        result = NULL;
    }
done:
    if (out.owned) free(out.data);
    vesk_cctx_free(ctx);
    PyBuffer_Release(&src);
    return result;
}

/* Decompresses the whole file of a source on `threads` threads (a segmented
 * file's segments side by side) into a bytes object. length: what the file
 * is expected to restore (the index's total, or the first stream's length);
 * the restored bytes go straight into a bytes object of that length unless
 * it is far beyond what such an input usually restores: then, lest a few
 * damaged bytes claim gigabytes, they are gathered in a buffer that grows as
 * they come, and copied at the end. The library checks the lengths; should
 * the file restore more (streams joined), the output moves to a growing
 * buffer. Called with the GIL held; releases it while the library works. */
static PyObject* decompress_source(AtSource* source, unsigned threads, unsigned long long memory_limit,
                                   uint64_t length) {
    PyObject* result = NULL;
    OutputBuffer out = {NULL, 0, 0, 1, 1, 0, 0};
    vesk_dctx* ctx = vesk_dctx_create();
    if (ctx == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    if (apply_memory_limit(ctx, memory_limit) < 0) goto done;
    const int trusted =
        length <= DECOMPRESS_TRUSTED_LENGTH || length / DECOMPRESS_TRUSTED_RATIO <= source->size;
    if (trusted && length <= (uint64_t)PY_SSIZE_T_MAX) {
        result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)length);
        if (result == NULL) goto done;
        out.data = PyBytes_AS_STRING(result);
        out.capacity = (size_t)length;
        out.owned = 0;
    }
    int status;
    Py_BEGIN_ALLOW_THREADS status = vesk_dctx_set_threads(ctx, threads);
    if (status == VESK_OK) status = vesk_dctx_set_writer(ctx, buffer_write, &out);
    if (status == VESK_OK) status = vesk_decompress_at(ctx, at_read, source, source->size);
    Py_END_ALLOW_THREADS if (status != VESK_OK) {
        Py_CLEAR(result);
        if (!at_source_failed(source, status)) raise_write_failure(&out, status);
    }
    else {
        at_source_failed(source, status);
        if (out.owned) {
            Py_XDECREF(result);
            result = take_buffer(&out);
        } else if (out.size != length && _PyBytes_Resize(&result, (Py_ssize_t)out.size) < 0) {
            result = NULL;
        }
    }
done:
    if (out.owned) free(out.data);
    vesk_dctx_free(ctx);
    return result;
}

/* The length a whole file restores as far as its header and index tell:
 * the index's total when one covers the file, else the first stream's. */
static int expected_length(const void* src, size_t size, uint64_t* length) {
    vesk_info info;
    int status = vesk_read_info(src, size, &info);
    if (status != VESK_OK) return status;
    *length = info.complete ? info.restored_length : info.first.uncompressed_length;
    return VESK_OK;
}

PyDoc_STRVAR(decompress_doc,
             "decompress(data, threads, memory_limit) -> bytes\n\n"
             "The bytes a whole Vesk file restores (segments side by side on the threads).\n"
             "threads: 0 for every processor; memory_limit: 0 for none.");

static PyObject* vesk_decompress_py(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer src;
    unsigned int threads;
    unsigned long long memory_limit;
    if (!PyArg_ParseTuple(args, "y*IK:decompress", &src, &threads, &memory_limit)) return NULL;
    PyObject* result = NULL;
    uint64_t length = 0;
    int status = expected_length(src.buf, (size_t)src.len, &length);
    if (status != VESK_OK) {
        raise_status(status);
    } else {
        AtSource source = {src.buf, -1, NULL, (uint64_t)src.len, 0, 0, NULL, NULL, NULL};
        result = decompress_source(&source, threads, memory_limit, length);
    }
    PyBuffer_Release(&src);
    return result;
}

PyDoc_STRVAR(decompress_at_doc,
             "decompress_at(source, size, threads, memory_limit, length) -> bytes\n\n"
             "The bytes the whole Vesk file of size bytes restores, read at offsets from\n"
             "source: a file descriptor (read with pread) or a callable\n"
             "read_at(offset, size) -> bytes. length: what it is expected to restore\n"
             "(0 if unknown), the size of the result allocated up front.");

/* Fills a source from a file descriptor or a callable read_at(offset, size).
 * Returns 0, or -1 with an exception set. */
static int source_from(PyObject* from, uint64_t size, AtSource* source) {
    AtSource empty = {NULL, -1, NULL, size, 0, 0, NULL, NULL, NULL};
    *source = empty;
    if (PyLong_Check(from)) {
        source->fd = (int)PyLong_AsLong(from);
        if (source->fd < 0) {
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_ValueError, "a file descriptor must not be negative");
            return -1;
        }
    } else if (PyCallable_Check(from)) {
        source->read_at = from;
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "source must be a file descriptor or a callable read_at(offset, size)");
        return -1;
    }
    return 0;
}

static PyObject* vesk_decompress_at_py(PyObject* module, PyObject* args) {
    (void)module;
    PyObject* from;
    unsigned long long size, memory_limit, length;
    unsigned int threads;
    if (!PyArg_ParseTuple(args, "OKIKK:decompress_at", &from, &size, &threads, &memory_limit, &length))
        return NULL;
    AtSource source;
    if (source_from(from, size, &source) < 0) return NULL;
    return decompress_source(&source, threads, memory_limit, length);
}

PyDoc_STRVAR(list_segments_doc,
             "list_segments(source, size) -> [(compressed_offset, compressed_size, restored_offset,\n"
             "restored_size), ...] or None\n\n"
             "The segments of a Vesk file from the index at its end, read from a\n"
             "bytes-like object, a file descriptor (size bytes, read with pread) or a\n"
             "callable read_at(offset, size) -> bytes; None when no index covers the\n"
             "file (vesk.Error for an index that does not hold).");

static PyObject* vesk_list_segments_py(PyObject* module, PyObject* args) {
    (void)module;
    PyObject* from;
    unsigned long long size;
    if (!PyArg_ParseTuple(args, "OK:list_segments", &from, &size)) return NULL;
    Py_buffer view;
    int have_view = 0;
    AtSource source;
    if (PyObject_CheckBuffer(from)) {
        if (PyObject_GetBuffer(from, &view, PyBUF_SIMPLE) < 0) return NULL;
        have_view = 1;
        AtSource memory = {view.buf, -1, NULL, (uint64_t)view.len, 0, 0, NULL, NULL, NULL};
        source = memory;
    } else if (source_from(from, size, &source) < 0) {
        return NULL;
    }
    PyObject* result = NULL;
    /* Room for the entries of most files, so that the index is read once;
     * a larger one is read again into an array of its size. */
    size_t capacity = 1024, count = 0, listed = 0;
    int status;
    vesk_segment* segments = malloc(capacity * sizeof *segments);
    if (segments == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    Py_BEGIN_ALLOW_THREADS status =
        vesk_list_segments_at(at_read, &source, source.size, segments, capacity, &count);
    if (status == VESK_OK && count > capacity) {
        vesk_segment* larger =
            count <= SIZE_MAX / sizeof *segments ? realloc(segments, count * sizeof *segments) : NULL;
        if (larger == NULL) {
            status = VESK_ERROR_MEMORY;
        } else {
            segments = larger;
            status = vesk_list_segments_at(at_read, &source, source.size, segments, count, &listed);
            if (status == VESK_OK && listed != count) status = VESK_ERROR_DAMAGED; /* the file changed */
        }
    }
    Py_END_ALLOW_THREADS;
    if (at_source_failed(&source, status)) goto done;
    if (status == VESK_ERROR_NO_INDEX) {
        result = Py_None;
        Py_INCREF(result);
        goto done;
    }
    if (status != VESK_OK) {
        raise_status(status);
        goto done;
    }
    result = PyList_New((Py_ssize_t)count);
    if (result == NULL) goto done;
    for (size_t i = 0; i < count; i++) {
        PyObject* entry = Py_BuildValue("(KKKK)", (unsigned long long)segments[i].compressed_offset,
                                        (unsigned long long)segments[i].compressed_size,
                                        (unsigned long long)segments[i].restored_offset,
                                        (unsigned long long)segments[i].restored_size);
        if (entry == NULL) {
            Py_CLEAR(result);
            goto done;
        }
        PyList_SET_ITEM(result, (Py_ssize_t)i, entry);
    }
done:
    free(segments);
    if (have_view) PyBuffer_Release(&view);
    return result;
}

PyDoc_STRVAR(compress_segment_doc,
             "compress_segment(data, index, flags, block_size, segment_size, threads) -> bytes\n\n"
             "Segment number index (0 for the first) of an input cut into segments of\n"
             "segment_size bytes, compressed: the bytes the whole input's segmented file\n"
             "holds for it.");

static PyObject* vesk_compress_segment_py(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer src;
    unsigned long long index;
    unsigned int flags, threads;
    unsigned long block_size, segment_size;
    if (!PyArg_ParseTuple(args, "y*KIkkI:compress_segment", &src, &index, &flags, &block_size, &segment_size,
                          &threads))
        return NULL;
    PyObject* result = NULL;
    if (block_size > UINT32_MAX || segment_size > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "block_size and segment size must fit in 32 bits");
        goto done;
    }
    size_t bound = vesk_compress_bound((size_t)src.len, flags & ~VESK_SEGMENTS, (uint32_t)block_size);
    if (bound == 0) {
        raise_status(vesk_compress_check((uint64_t)src.len, flags & ~VESK_SEGMENTS, (uint32_t)block_size));
        if (!PyErr_Occurred()) raise_status(VESK_ERROR_ARGUMENT);
        goto done;
    }
    if (bound > PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        goto done;
    }
    result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
    if (result == NULL) goto done;
    vesk_params params;
    vesk_params_init(&params);
    params.threads = threads;
    size_t size = 0;
    int status;
    char* dst = PyBytes_AS_STRING(result);
    Py_BEGIN_ALLOW_THREADS status =
        vesk_compress_segment(dst, bound, &size, src.buf, (size_t)src.len, index, flags, (uint32_t)block_size,
                              (uint32_t)segment_size, &params);
    Py_END_ALLOW_THREADS;
    if (status != VESK_OK) {
        Py_CLEAR(result);
        raise_status(status);
    } else if (_PyBytes_Resize(&result, (Py_ssize_t)size) < 0) {
        result = NULL;
    }
done:
    PyBuffer_Release(&src);
    return result;
}

PyDoc_STRVAR(segment_index_doc,
             "segment_index([(compressed_size, restored_size), ...]) -> bytes\n\n"
             "The index that ends a file of these segments, in file order (b'' for one).");

static PyObject* vesk_segment_index_py(PyObject* module, PyObject* args) {
    (void)module;
    PyObject* entries;
    if (!PyArg_ParseTuple(args, "O:segment_index", &entries)) return NULL;
    PyObject* sequence =
        PySequence_Fast(entries, "segments must be a sequence of (compressed_size, restored_size)");
    if (sequence == NULL) return NULL;
    const size_t count = (size_t)PySequence_Fast_GET_SIZE(sequence);
    PyObject* result = NULL;
    vesk_segment* segments = calloc(count == 0 ? 1 : count, sizeof *segments);
    if (segments == NULL) {
        PyErr_NoMemory();
        goto done;
    }
    for (size_t i = 0; i < count; i++) {
        unsigned long long compressed, restored;
        if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(sequence, (Py_ssize_t)i),
                              "KK;a segment is a pair (compressed_size, restored_size)", &compressed,
                              &restored))
            goto done;
        segments[i].compressed_size = compressed;
        segments[i].restored_size = restored;
    }
    size_t size = vesk_segment_index_size(count);
    result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    if (result == NULL) goto done;
    size_t written = 0;
    int status = vesk_write_segment_index(PyBytes_AS_STRING(result), size, &written, segments, count);
    if (status != VESK_OK) {
        Py_CLEAR(result);
        raise_status(status);
    } else if (written != size && _PyBytes_Resize(&result, (Py_ssize_t)written) < 0) {
        result = NULL;
    }
done:
    free(segments);
    Py_DECREF(sequence);
    return result;
}

PyDoc_STRVAR(read_info_doc,
             "read_info(data) -> (restored_length, segments, complete, header)\n\n"
             "What a whole Vesk file holds, from its header and index alone.");

static PyObject* header_tuple(const vesk_header* header) {
    return Py_BuildValue("(kkkkk)", (unsigned long)header->max_block_size,
                         (unsigned long)header->uncompressed_length, (unsigned long)header->flags,
                         (unsigned long)header->archive_kind, (unsigned long)header->block_size);
}

static PyObject* vesk_read_info_py(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer src;
    if (!PyArg_ParseTuple(args, "y*:read_info", &src)) return NULL;
    vesk_info info;
    int status = vesk_read_info(src.buf, (size_t)src.len, &info);
    PyBuffer_Release(&src);
    if (status != VESK_OK) return raise_status(status);
    PyObject* header = header_tuple(&info.first);
    if (header == NULL) return NULL;
    return Py_BuildValue("(KKNN)", (unsigned long long)info.restored_length,
                         (unsigned long long)info.segments, PyBool_FromLong(info.complete), header);
}

PyDoc_STRVAR(read_header_doc,
             "read_header(data) -> (max_block_size, uncompressed_length, flags, archive_kind, block_size)\n\n"
             "The header of a Vesk stream from its first 13 bytes, checked as\n"
             "decompression checks it.");

static PyObject* vesk_read_header_py(PyObject* module, PyObject* args) {
    (void)module;
    Py_buffer src;
    if (!PyArg_ParseTuple(args, "y*:read_header", &src)) return NULL;
    vesk_header header;
    int status = vesk_read_header(src.buf, (size_t)src.len, &header);
    PyBuffer_Release(&src);
    if (status != VESK_OK) return raise_status(status);
    return Py_BuildValue("(kkkkk)", (unsigned long)header.max_block_size,
                         (unsigned long)header.uncompressed_length, (unsigned long)header.flags,
                         (unsigned long)header.archive_kind, (unsigned long)header.block_size);
}

/* level_settings(level) -> (flags, max_block_size): the library's table of
 * the program's levels, without the checksum and segments (the callers'
 * options add them). vesk.Error for a level outside 1..9. */
static PyObject* vesk_level_settings_py(PyObject* module, PyObject* args) {
    (void)module;
    int level;
    if (!PyArg_ParseTuple(args, "i:level_settings", &level)) return NULL;
    unsigned flags = 0;
    uint32_t block = 0;
    int status = vesk_level_settings(level, &flags, &block, NULL);
    if (status != VESK_OK) return raise_status(status);
    return Py_BuildValue("(kk)", (unsigned long)(flags & ~(VESK_CHECKSUM | VESK_SEGMENTS)), (unsigned long)block);
}

/* ---- Object locks --------------------------------------------------------- */

/* Takes an object's lock, letting other Python threads run while it waits. */
static void acquire_lock(PyThread_type_lock lock) {
    if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS PyThread_acquire_lock(lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
}

/* ---- Compressor ----------------------------------------------------------- */

typedef struct CompressorObject {
    PyObject_HEAD vesk_cctx* ctx;
    PyThread_type_lock lock;
    OutputBuffer out; /* growable; what the last call coded */
    int finished;     /* flush() has run, or a call failed */
} CompressorObject;

static int Compressor_init(CompressorObject* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"length", "flags", "block_size", "threads", "segment_size", NULL};
    unsigned long long length, segment_size;
    unsigned int flags, threads;
    unsigned long block_size;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "KIkIK:Compressor", keywords, &length, &flags, &block_size,
                                     &threads, &segment_size))
        return -1;
    if (self->ctx != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "Compressor.__init__ called twice");
        return -1;
    }
    if (block_size > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "block_size does not fit in 32 bits");
        return -1;
    }
    self->lock = PyThread_allocate_lock();
    self->ctx = vesk_cctx_create();
    if (self->lock == NULL || self->ctx == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    if (apply_segment_size(self->ctx, segment_size) < 0) return -1;
    self->out.growable = 1;
    self->out.owned = 1;
    int status;
    Py_BEGIN_ALLOW_THREADS status = vesk_cctx_set_threads(self->ctx, threads);
    if (status == VESK_OK) status = vesk_cctx_set_writer(self->ctx, buffer_write, &self->out);
    if (status == VESK_OK) status = vesk_compress_begin(self->ctx, length, flags, (uint32_t)block_size);
    Py_END_ALLOW_THREADS if (status != VESK_OK) {
        self->finished = 1;
        raise_status(status);
        return -1;
    }
    return 0;
}

static void Compressor_dealloc(CompressorObject* self) {
    if (self->ctx != NULL) {
        Py_BEGIN_ALLOW_THREADS vesk_cctx_free(self->ctx);
        Py_END_ALLOW_THREADS
    }
    if (self->lock != NULL) PyThread_free_lock(self->lock);
    free(self->out.data);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Runs write (data != NULL) or finish, returning what it coded. */
static PyObject* Compressor_run(CompressorObject* self, Py_buffer* data) {
    if (self->ctx == NULL) {
        PyErr_SetString(PyExc_ValueError, "Compressor not initialised");
        return NULL;
    }
    PyObject* result = NULL;
    acquire_lock(self->lock);
    if (self->finished) {
        PyErr_SetString(PyExc_ValueError,
                        "the compressor's stream has ended (flush() ran, or a call failed)");
        goto done;
    }
    int status;
    Py_BEGIN_ALLOW_THREADS status = data != NULL
                                        ? vesk_compress_write(self->ctx, data->buf, (size_t)data->len)
                                        : vesk_compress_finish(self->ctx);
    Py_END_ALLOW_THREADS if (status != VESK_OK || data == NULL) self->finished = 1;
    if (status != VESK_OK) {
        self->out.size = 0;
        raise_write_failure(&self->out, status);
        goto done;
    }
    result = take_buffer(&self->out);
done:
    PyThread_release_lock(self->lock);
    return result;
}

PyDoc_STRVAR(Compressor_compress_doc, "compress(data) -> bytes: the stream's bytes that data completes.");

static PyObject* Compressor_compress(CompressorObject* self, PyObject* args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:compress", &data)) return NULL;
    PyObject* result = Compressor_run(self, &data);
    PyBuffer_Release(&data);
    return result;
}

PyDoc_STRVAR(Compressor_flush_doc, "flush() -> bytes: ends the stream and returns the rest of it.");

static PyObject* Compressor_flush(CompressorObject* self, PyObject* unused) {
    (void)unused;
    return Compressor_run(self, NULL);
}

static PyObject* Compressor_compressed_size(CompressorObject* self, void* closure) {
    (void)closure;
    if (self->ctx == NULL) return PyLong_FromLong(0);
    acquire_lock(self->lock);
    const uint64_t size = vesk_compressed_size(self->ctx);
    PyThread_release_lock(self->lock);
    return PyLong_FromUnsignedLongLong(size);
}

static PyMethodDef Compressor_methods[] = {
    {"compress", (PyCFunction)Compressor_compress, METH_VARARGS, Compressor_compress_doc},
    {"flush", (PyCFunction)Compressor_flush, METH_NOARGS, Compressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef Compressor_getset[] = {
    {"compressed_size", (getter)Compressor_compressed_size, NULL,
     "Bytes of the stream produced so far, header included.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject CompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "vesk._vesk.Compressor",
    .tp_basicsize = sizeof(CompressorObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc =
        "Compressor(length, flags, block_size, threads, segment_size): one stream of exactly length bytes.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Compressor_init,
    .tp_dealloc = (destructor)Compressor_dealloc,
    .tp_methods = Compressor_methods,
    .tp_getset = Compressor_getset,
};

/* ---- Decompressor --------------------------------------------------------- */

typedef struct DecompressorObject {
    PyObject_HEAD vesk_dctx* ctx;
    PyThread_type_lock lock;
    char* pending; /* input given but not yet taken by the library */
    size_t pending_size;
    int eof;         /* the stream ended soundly and all its bytes were returned */
    int needs_input; /* the last call returned everything it could */
    int failed;      /* a call failed: the object takes nothing more */
    int declared;    /* the library was told that the input has ended */
} DecompressorObject;

static int Decompressor_init(DecompressorObject* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"threads", "memory_limit", NULL};
    unsigned int threads;
    unsigned long long memory_limit;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "IK:Decompressor", keywords, &threads, &memory_limit))
        return -1;
    if (self->ctx != NULL) {
        PyErr_SetString(PyExc_RuntimeError, "Decompressor.__init__ called twice");
        return -1;
    }
    self->lock = PyThread_allocate_lock();
    self->ctx = vesk_dctx_create();
    if (self->lock == NULL || self->ctx == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    if (apply_memory_limit(self->ctx, memory_limit) < 0) return -1;
    int status = vesk_dctx_set_threads(self->ctx, threads);
    if (status != VESK_OK) {
        raise_status(status);
        return -1;
    }
    self->needs_input = 1;
    return 0;
}

static void Decompressor_dealloc(DecompressorObject* self) {
    /* Freeing a context in mid-stream stops its decoding thread, which may
     * first finish the block in hand. */
    if (self->ctx != NULL) {
        Py_BEGIN_ALLOW_THREADS vesk_dctx_free(self->ctx);
        Py_END_ALLOW_THREADS
    }
    if (self->lock != NULL) PyThread_free_lock(self->lock);
    free(self->pending);
    Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Pushes input (the pending bytes, then data) into the stream and returns
 * up to max_length restored bytes (all there are when max_length < 0).
 * end_of_input: no input follows. Input not taken is kept for the next
 * call. Called with the object's lock held. */
static PyObject* Decompressor_push(DecompressorObject* self, const char* data, size_t data_size,
                                   Py_ssize_t max_length, int end_of_input) {
    if (self->failed) {
        PyErr_SetString(PyExc_ValueError, "the decompressor failed earlier and takes no more input");
        return NULL;
    }
    if (self->eof) {
        if (data_size == 0 && end_of_input) return PyBytes_FromStringAndSize(NULL, 0);
        PyErr_SetString(PyExc_EOFError, "already at the end of the Vesk stream");
        return NULL;
    }
    /* Input: the pending bytes with data behind them, or data alone. */
    const char* in = data;
    size_t in_size = data_size;
    if (self->pending_size != 0 && data_size != 0) {
        char* joined = realloc(self->pending, self->pending_size + data_size);
        if (joined == NULL) return PyErr_NoMemory();
        memcpy(joined + self->pending_size, data, data_size);
        self->pending = joined;
        self->pending_size += data_size;
    }
    if (self->pending_size != 0) {
        in = self->pending;
        in_size = self->pending_size;
    }

    size_t limit = max_length < 0 ? SIZE_MAX : (size_t)max_length;
    Py_ssize_t room = limit < (1u << 16) ? (Py_ssize_t)limit : (1 << 16);
    PyObject* result = PyBytes_FromStringAndSize(NULL, room);
    if (result == NULL) return NULL;
    size_t used_total = 0, written_total = 0;
    int status = VESK_OK;
    for (;;) {
        if (written_total == limit) break;
        if (written_total == (size_t)PyBytes_GET_SIZE(result)) {
            size_t grow = written_total;
            if (grow > limit - written_total) grow = limit - written_total;
            if (grow > (size_t)PY_SSIZE_T_MAX - written_total) grow = (size_t)PY_SSIZE_T_MAX - written_total;
            if (_PyBytes_Resize(&result, (Py_ssize_t)(written_total + grow)) < 0) {
                self->failed = 1; /* restored bytes were lost with the buffer */
                return NULL;
            }
        }
        size_t used = 0, written = 0;
        char* dst = PyBytes_AS_STRING(result) + written_total;
        size_t capacity = (size_t)PyBytes_GET_SIZE(result) - written_total;
        const int ended = self->declared;
        Py_BEGIN_ALLOW_THREADS status = vesk_decompress_stream(
            self->ctx, in + used_total, in_size - used_total, &used, dst, capacity, &written, ended);
        Py_END_ALLOW_THREADS used_total += used;
        written_total += written;
        if (status != VESK_OK) break;
        /* Nothing taken, nothing given, and no input left: the stream waits
         * for input (once the end is declared the library never stops
         * here). The end of the input is declared only then, so that a
         * stream refused after it was refused for ending too soon. */
        if (used == 0 && written == 0 && used_total == in_size) {
            if (!end_of_input) break;
            self->declared = 1;
        }
    }
    if (status < 0) {
        self->failed = 1;
        Py_DECREF(result);
        if (status == VESK_ERROR_DAMAGED && self->declared) return raise_truncated();
        return raise_status(status);
    }
    if (status == VESK_STREAM_END) {
        self->eof = 1;
        if (used_total != in_size) { /* never: the library reads to the end to refuse stray bytes */
            self->failed = 1;
            Py_DECREF(result);
            return raise_status(VESK_ERROR_DAMAGED);
        }
    }
    self->needs_input = status == VESK_OK && written_total < limit;

    /* Keep what the library did not take. */
    size_t rest = in_size - used_total;
    if (in == self->pending) {
        if (rest != 0) memmove(self->pending, self->pending + used_total, rest);
        self->pending_size = rest;
    } else if (rest != 0) {
        char* kept = malloc(rest);
        if (kept == NULL) {
            self->failed = 1; /* the input not taken is lost */
            Py_DECREF(result);
            return PyErr_NoMemory();
        }
        memcpy(kept, in + used_total, rest);
        free(self->pending);
        self->pending = kept;
        self->pending_size = rest;
    }
    if (self->pending_size != 0) self->needs_input = 0;
    if (_PyBytes_Resize(&result, (Py_ssize_t)written_total) < 0) {
        self->failed = 1;
        return NULL;
    }
    return result;
}

static PyObject* Decompressor_run(DecompressorObject* self, const char* data, size_t size,
                                  Py_ssize_t max_length, int end_of_input) {
    if (self->ctx == NULL) {
        PyErr_SetString(PyExc_ValueError, "Decompressor not initialised");
        return NULL;
    }
    acquire_lock(self->lock);
    PyObject* result = Decompressor_push(self, data, size, max_length, end_of_input);
    PyThread_release_lock(self->lock);
    return result;
}

PyDoc_STRVAR(Decompressor_decompress_doc,
             "decompress(data, max_length=-1) -> bytes\n\n"
             "Restored bytes that the input so far gives, at most max_length of them\n"
             "(all when negative); the input not yet used is kept for the next call.");

static PyObject* Decompressor_decompress(DecompressorObject* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"data", "max_length", NULL};
    Py_buffer data;
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n:decompress", keywords, &data, &max_length))
        return NULL;
    PyObject* result = Decompressor_run(self, data.buf, (size_t)data.len, max_length, 0);
    PyBuffer_Release(&data);
    return result;
}

PyDoc_STRVAR(Decompressor_flush_doc,
             "flush(max_length=-1) -> bytes\n\n"
             "Declares the input complete and returns the restored bytes still due (at\n"
             "most max_length; call again until eof). vesk.Error if the stream was\n"
             "truncated or damaged.");

static PyObject* Decompressor_flush(DecompressorObject* self, PyObject* args, PyObject* kwargs) {
    static char* keywords[] = {"max_length", NULL};
    Py_ssize_t max_length = -1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|n:flush", keywords, &max_length)) return NULL;
    return Decompressor_run(self, NULL, 0, max_length, 1);
}

static PyObject* Decompressor_header(DecompressorObject* self, void* closure) {
    (void)closure;
    vesk_header header;
    if (self->ctx == NULL) Py_RETURN_NONE;
    acquire_lock(self->lock);
    const int status = vesk_dctx_header(self->ctx, &header);
    PyThread_release_lock(self->lock);
    if (status != VESK_OK) Py_RETURN_NONE;
    return Py_BuildValue("(kkkkk)", (unsigned long)header.max_block_size,
                         (unsigned long)header.uncompressed_length, (unsigned long)header.flags,
                         (unsigned long)header.archive_kind, (unsigned long)header.block_size);
}

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))Decompressor_decompress, METH_VARARGS | METH_KEYWORDS,
     Decompressor_decompress_doc},
    {"flush", (PyCFunction)(void (*)(void))Decompressor_flush, METH_VARARGS | METH_KEYWORDS,
     Decompressor_flush_doc},
    {NULL, NULL, 0, NULL},
};

static PyObject* Decompressor_flag(DecompressorObject* self, const int* flag) {
    acquire_lock(self->lock);
    const int value = *flag;
    PyThread_release_lock(self->lock);
    return PyBool_FromLong(value);
}

static PyObject* Decompressor_eof(DecompressorObject* self, void* closure) {
    (void)closure;
    return Decompressor_flag(self, &self->eof);
}

static PyObject* Decompressor_needs_input(DecompressorObject* self, void* closure) {
    (void)closure;
    return Decompressor_flag(self, &self->needs_input);
}

/* Always empty: bytes after a file are refused, never handed back. */
static PyObject* Decompressor_unused_data(DecompressorObject* self, void* closure) {
    (void)self;
    (void)closure;
    return PyBytes_FromStringAndSize(NULL, 0);
}

static PyGetSetDef Decompressor_getset[] = {
    {"eof", (getter)Decompressor_eof, NULL,
     "True once the end of the input was declared (flush()) and the whole file was checked and returned.",
     NULL},
    {"needs_input", (getter)Decompressor_needs_input, NULL,
     "False while restored bytes may be waiting beyond max_length, or input is kept.", NULL},
    {"unused_data", (getter)Decompressor_unused_data, NULL,
     "Always b\"\": bytes after the file are refused (vesk.Error), as the program refuses them.", NULL},
    {"header", (getter)Decompressor_header, NULL, "The stream's header as a tuple, once read; else None.",
     NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject DecompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "vesk._vesk.Decompressor",
    .tp_basicsize = sizeof(DecompressorObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "Decompressor(threads, memory_limit): one Vesk stream restored from pieces.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)Decompressor_init,
    .tp_dealloc = (destructor)Decompressor_dealloc,
    .tp_methods = Decompressor_methods,
    .tp_getset = Decompressor_getset,
};

/* ---- Module ------------------------------------------------------------- */

static PyMethodDef module_methods[] = {
    {"compress", vesk_compress_py, METH_VARARGS, compress_doc},
    {"decompress", vesk_decompress_py, METH_VARARGS, decompress_doc},
    {"read_header", vesk_read_header_py, METH_VARARGS, read_header_doc},
    {"level_settings", vesk_level_settings_py, METH_VARARGS, "level_settings(level) -> (flags, max_block_size)"},
    {"read_info", vesk_read_info_py, METH_VARARGS, read_info_doc},
    {"decompress_at", vesk_decompress_at_py, METH_VARARGS, decompress_at_doc},
    {"list_segments", vesk_list_segments_py, METH_VARARGS, list_segments_doc},
    {"compress_segment", vesk_compress_segment_py, METH_VARARGS, compress_segment_doc},
    {"segment_index", vesk_segment_index_py, METH_VARARGS, segment_index_doc},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef vesk_module = {
    PyModuleDef_HEAD_INIT,
    "vesk._vesk",
    "The C part of the vesk module, over libvesk.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

static int add_constant(PyObject* module, const char* name, long value) {
    return PyModule_AddIntConstant(module, name, value);
}

PyMODINIT_FUNC PyInit__vesk(void) {
    if (PyType_Ready(&CompressorType) < 0 || PyType_Ready(&DecompressorType) < 0) return NULL;
    PyObject* module = PyModule_Create(&vesk_module);
    if (module == NULL) return NULL;
    VeskError = PyErr_NewExceptionWithDoc(
        "vesk.Error",
        "Damaged, truncated or refused Vesk data, or options the library refuses. A subclass of ValueError;\n"
        "`status` holds the library's status code (vesk.ERROR_DAMAGED, ...).",
        PyExc_ValueError, NULL);
    if (VeskError == NULL) goto fail;
    Py_INCREF(VeskError);
    if (PyModule_AddObject(module, "Error", VeskError) < 0) {
        Py_DECREF(VeskError);
        goto fail;
    }
    PyObject* bases = PyTuple_Pack(2, VeskError, PyExc_EOFError);
    if (bases == NULL) goto fail;
    TruncatedError = PyErr_NewExceptionWithDoc(
        "vesk.TruncatedError",
        "The compressed data ended before the end of its stream: a vesk.Error (status ERROR_DAMAGED)\n"
        "and an EOFError, as bz2 and lzma raise for a truncated file.",
        bases, NULL);
    Py_DECREF(bases);
    if (TruncatedError == NULL) goto fail;
    Py_INCREF(TruncatedError);
    if (PyModule_AddObject(module, "TruncatedError", TruncatedError) < 0) {
        Py_DECREF(TruncatedError);
        goto fail;
    }
    Py_INCREF(&CompressorType);
    if (PyModule_AddObject(module, "Compressor", (PyObject*)&CompressorType) < 0) {
        Py_DECREF(&CompressorType);
        goto fail;
    }
    Py_INCREF(&DecompressorType);
    if (PyModule_AddObject(module, "Decompressor", (PyObject*)&DecompressorType) < 0) {
        Py_DECREF(&DecompressorType);
        goto fail;
    }
    if (PyModule_AddStringConstant(module, "library_version", vesk_version()) < 0) goto fail;
    if (add_constant(module, "FLAG_RANGE_CODER", VESK_FLAG_RANGE_CODER) < 0 ||
        add_constant(module, "FLAG_RLE", VESK_FLAG_RLE) < 0 ||
        add_constant(module, "FLAG_MAX", VESK_FLAG_MAX) < 0 ||
        add_constant(module, "FLAGS_MAX_COMPRESSION", VESK_FLAGS_MAX_COMPRESSION) < 0 ||
        add_constant(module, "TAR", VESK_TAR) < 0 || add_constant(module, "CHECKSUM", VESK_CHECKSUM) < 0 ||
        add_constant(module, "DEFAULT_BLOCK_SIZE", VESK_DEFAULT_BLOCK_SIZE) < 0 ||
        add_constant(module, "MAX_BLOCK_SIZE", VESK_MAX_BLOCK_SIZE) < 0 ||
        add_constant(module, "HEADER_SIZE", VESK_HEADER_SIZE) < 0 ||
        add_constant(module, "ARCHIVE_PLAIN", VESK_ARCHIVE_PLAIN) < 0 ||
        add_constant(module, "ARCHIVE_TAR", VESK_ARCHIVE_TAR) < 0 ||
        add_constant(module, "ERROR_DAMAGED", VESK_ERROR_DAMAGED) < 0 ||
        add_constant(module, "ERROR_CHECKSUM", VESK_ERROR_CHECKSUM) < 0 ||
        add_constant(module, "ERROR_BLOCK_SIZE_ZERO", VESK_ERROR_BLOCK_SIZE_ZERO) < 0 ||
        add_constant(module, "ERROR_BLOCK_SIZE_TOO_LARGE", VESK_ERROR_BLOCK_SIZE_TOO_LARGE) < 0 ||
        add_constant(module, "ERROR_INPUT_TOO_LARGE", VESK_ERROR_INPUT_TOO_LARGE) < 0 ||
        add_constant(module, "ERROR_NOT_TAR", VESK_ERROR_NOT_TAR) < 0 ||
        add_constant(module, "ERROR_LENGTH", VESK_ERROR_LENGTH) < 0 ||
        add_constant(module, "ERROR_ARGUMENT", VESK_ERROR_ARGUMENT) < 0 ||
        add_constant(module, "ERROR_MEMORY_LIMIT", VESK_ERROR_MEMORY_LIMIT) < 0 ||
        add_constant(module, "ERROR_NO_INDEX", VESK_ERROR_NO_INDEX) < 0 ||
        add_constant(module, "DEFAULT_SEGMENT_SIZE", VESK_DEFAULT_SEGMENT_SIZE) < 0 ||
        add_constant(module, "MAX_SEGMENT_SIZE", VESK_MAX_SEGMENT_SIZE) < 0 ||
        PyModule_AddObject(module, "LENGTH_UNKNOWN", PyLong_FromUnsignedLongLong(VESK_LENGTH_UNKNOWN)) < 0)
        goto fail;
    return module;
fail:
    Py_DECREF(module);
    return NULL;
}
