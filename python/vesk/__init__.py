"""vesk - Vesk block-sorting compression, in the manner of bz2 and lzma.

    import vesk
    packed = vesk.compress(data, mode="m")
    assert vesk.decompress(packed) == data
    with vesk.open("log.vesk", "wt") as f:
        f.write("one line\\n")

Every stream this module writes is byte for byte the file the vesk program
writes for the same input and switches (`vesk e -m` and mode="m"), whatever
the number of threads, and the program restores it; the module restores the
program's files.

Threads: threads=None (the default) lets the library use every processor the
process may run on, but never more threads than the data has blocks and at
least a quarter MiB of data per thread, so inputs smaller than two blocks
(16 MiB at the default block size) run on one thread. threads=1 keeps a call
on one thread, as bz2 and lzma do; the bytes never depend on it. Memory grows
with the thread count: about 7 bytes per byte of block per thread. The GIL is
released while the library works, so Python threads compress side by side.

Errors: vesk.Error (a subclass of ValueError) for damaged, truncated or
refused data and for options the library refuses, with the library's
description of the failure and its status code in `status`; MemoryError when
memory runs out; OSError from the files read and written.
"""

import collections

from vesk import _vesk
from vesk._vesk import (
    ARCHIVE_PLAIN,
    ARCHIVE_TAR,
    DEFAULT_BLOCK_SIZE,
    ERROR_ARGUMENT,
    ERROR_BLOCK_SIZE_TOO_LARGE,
    ERROR_BLOCK_SIZE_ZERO,
    ERROR_CHECKSUM,
    ERROR_DAMAGED,
    ERROR_INPUT_TOO_LARGE,
    ERROR_LENGTH,
    ERROR_NOT_TAR,
    FLAG_MAX,
    FLAG_RANGE_CODER,
    FLAG_RLE,
    FLAGS_MAX_COMPRESSION,
    HEADER_SIZE,
    MAX_BLOCK_SIZE,
    Error,
    library_version,
)
from vesk._options import block_size_value, flags_for, memory_limit_value, segment_size_value, threads_value

__all__ = [
    "compress", "decompress", "open", "read_header", "Compressor", "Decompressor", "VeskFile", "Header", "Error",
    "DEFAULT_BLOCK_SIZE", "MAX_BLOCK_SIZE", "HEADER_SIZE", "FLAG_RANGE_CODER", "FLAG_RLE", "FLAG_MAX",
    "FLAGS_MAX_COMPRESSION", "ARCHIVE_PLAIN", "ARCHIVE_TAR", "ERROR_DAMAGED", "ERROR_CHECKSUM",
    "ERROR_BLOCK_SIZE_ZERO", "ERROR_BLOCK_SIZE_TOO_LARGE", "ERROR_INPUT_TOO_LARGE", "ERROR_NOT_TAR",
    "ERROR_LENGTH", "ERROR_ARGUMENT", "library_version",
]

__version__ = library_version

Header = collections.namedtuple("Header", "max_block_size uncompressed_length flags archive_kind block_size")
Header.__doc__ = """The 13-byte header of a Vesk stream: the maximum block size given when
compressing, the length the stream restores, the format flags (FLAG_* bits),
the archive kind (ARCHIVE_PLAIN or ARCHIVE_TAR) and the effective block size,
min(max_block_size, uncompressed_length)."""


def compress(data, *, mode="default", block_size=DEFAULT_BLOCK_SIZE, threads=None, checksum=False, tar=False,
             segments=None):
    """Compresses a bytes-like object into one Vesk stream.

    mode: "default" (raw bit packing), "a" (adaptive range coder), "r"
    (run-length stage), "ar", or "m" (maximum compression); letters combine
    as the program's switches do, and an int of FLAG_* bits is taken as it
    is. block_size: the largest block, 8 MiB by default (up to 959 MiB);
    threads: see the module's documentation; checksum: append the CRC-32C
    trailer that decompression verifies (the program's -c); tar: code a tar
    archive member by member (vesk.Error if data is not one); segments: not
    yet supported by this build of libvesk (NotImplementedError).
    """
    return _vesk.compress(data, flags_for(mode, checksum, tar), block_size_value(block_size),
                          threads_value(threads), segment_size_value(segments))


def decompress(data, *, threads=None, memlimit=None):
    """Restores one whole Vesk stream (a bytes-like object) to bytes.

    Damaged or truncated data, bytes after the stream, or a checksum that
    does not match raise vesk.Error. threads: see the module's documentation;
    memlimit: not yet supported by this build of libvesk
    (NotImplementedError).
    """
    return _vesk.decompress(data, threads_value(threads), memory_limit_value(memlimit))


def read_header(data):
    """The Header of a Vesk stream from its first 13 bytes (vesk.Error when
    they are fewer or the header is impossible)."""
    return Header(*_vesk.read_header(data))


class Compressor(_vesk.Compressor):
    """Compressor(length, *, mode="default", block_size=DEFAULT_BLOCK_SIZE,
    threads=None, checksum=False, tar=False, segments=None)

    Compresses one stream incrementally: compress(data) returns the stream's
    bytes that data completes (often b"" until a block is full), flush() ends
    the stream and returns the rest of it.

    The total length of the input must be given up front: the stream's
    header records it before the first block, as the program records the
    length of its input file. Exactly length bytes must then be passed to
    compress(); more raise vesk.Error at once, fewer at flush() (status
    ERROR_LENGTH). Streams whose length is not known in advance need segmented
    streams (segments=...), which this build of libvesk does not have yet;
    vesk.open() in a write mode without a length gathers the data first
    instead. The other parameters are those of vesk.compress(). Memory is
    bounded by the block size, not by the length.
    """

    def __init__(self, length=None, *, mode="default", block_size=DEFAULT_BLOCK_SIZE, threads=None,
                 checksum=False, tar=False, segments=None):
        segment_size = segment_size_value(segments)
        if length is None:
            if segment_size == 0:
                raise TypeError(
                    "vesk.Compressor needs the total length of the input up front, Compressor(length, ...): "
                    "the stream's header records it; without a length a stream needs segments=..."
                )
            length = 0
        if not isinstance(length, int) or length < 0:
            raise ValueError("length must be a non-negative int, not %r" % (length,))
        super().__init__(length, flags_for(mode, checksum, tar), block_size_value(block_size),
                         threads_value(threads), segment_size)


class Decompressor(_vesk.Decompressor):
    """Decompressor(*, threads=None, memlimit=None)

    Restores one stream from pieces: decompress(data, max_length=-1) returns
    the restored bytes the input so far gives (at most max_length; the input
    not yet used is kept, and needs_input is False while more may be due
    without new input). A stream ends only once its end is known: after the
    last piece call flush() (again, until eof, when it is given a
    max_length), which raises vesk.Error for a truncated stream; bytes after
    the stream raise vesk.Error. eof is True once the whole stream has been
    checked and returned; header is the stream's Header once read.
    The decoding runs on a thread of the library's, beside the caller.
    """

    def __init__(self, *, threads=None, memlimit=None):
        super().__init__(threads_value(threads), memory_limit_value(memlimit))

    @property
    def header(self):
        fields = super().header
        return None if fields is None else Header(*fields)


from vesk._file import VeskFile, open  # noqa: E402  (the file layer builds on the names above)
