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

import builtins
import collections
import io
import operator
import os

from vesk import _vesk
from vesk._vesk import (
    ARCHIVE_PLAIN,
    ARCHIVE_TAR,
    DEFAULT_BLOCK_SIZE,
    DEFAULT_SEGMENT_SIZE,
    ERROR_ARGUMENT,
    ERROR_BLOCK_SIZE_TOO_LARGE,
    ERROR_BLOCK_SIZE_ZERO,
    ERROR_CHECKSUM,
    ERROR_DAMAGED,
    ERROR_INPUT_TOO_LARGE,
    ERROR_LENGTH,
    ERROR_MEMORY_LIMIT,
    ERROR_NO_INDEX,
    ERROR_NOT_TAR,
    FLAG_MAX,
    FLAG_RANGE_CODER,
    FLAG_RLE,
    FLAGS_MAX_COMPRESSION,
    HEADER_SIZE,
    MAX_BLOCK_SIZE,
    MAX_SEGMENT_SIZE,
    Error,
    TruncatedError,
    library_version,
)
from vesk._options import (DEFAULT_LEVEL, compression_settings, memory_limit_value, segment_size_value,
                           threads_value)

__all__ = [
    "compress", "decompress", "open", "read_header", "read_info", "Compressor", "Decompressor", "VeskFile", "Header",
    "Info", "Error", "TruncatedError", "DEFAULT_LEVEL", "segments", "Segment", "decompress_segment",
    "compress_segment", "segment_index", "ERROR_NO_INDEX",
    "DEFAULT_BLOCK_SIZE", "MAX_BLOCK_SIZE", "DEFAULT_SEGMENT_SIZE", "MAX_SEGMENT_SIZE", "HEADER_SIZE", "FLAG_RANGE_CODER", "FLAG_RLE", "FLAG_MAX",
    "FLAGS_MAX_COMPRESSION", "ARCHIVE_PLAIN", "ARCHIVE_TAR", "ERROR_DAMAGED", "ERROR_CHECKSUM",
    "ERROR_BLOCK_SIZE_ZERO", "ERROR_BLOCK_SIZE_TOO_LARGE", "ERROR_INPUT_TOO_LARGE", "ERROR_NOT_TAR",
    "ERROR_LENGTH", "ERROR_ARGUMENT", "ERROR_MEMORY_LIMIT", "library_version",
]

__version__ = library_version

Header = collections.namedtuple("Header", "max_block_size uncompressed_length flags archive_kind block_size")
Header.__doc__ = """The 13-byte header of a Vesk stream: the maximum block size given when
compressing, the length the stream restores, the format flags (FLAG_* bits),
the archive kind (ARCHIVE_PLAIN or ARCHIVE_TAR) and the effective block size,
min(max_block_size, uncompressed_length). In a file of several streams
(segments, or files joined) it describes the first stream only."""

Info = collections.namedtuple("Info", "restored_length segments complete first")
Info.__doc__ = """What a whole Vesk file holds, from its header and index alone (no coded
data is read, so a damaged file may still be refused when decompressed):
restored_length, the bytes the whole file restores, and segments, its
count of streams, when complete is True (the file ends with a segment
index that reaches back to its start); when it is False no index covers
the file (one stream, or streams joined without one), and the counts are
the first stream's: streams joined after it are found only by decoding.
first is the first stream's Header."""


def compress(data, level=None, *, mode=None, block_size=None, threads=None, checksum=True, tar=False,
             segments=True):
    """Compresses a bytes-like object into a Vesk file, by default byte for
    byte what `vesk -c` writes for it (level 6: maximum compression, 8 MiB
    blocks, the CRC-32C trailer, segments).

    level: the program's -1 (fastest) to -9 (smallest), 6 unless given; it
    sets the switches and the block size. mode: switches instead of the
    level's: "" or "default" (raw bit packing), "a" (adaptive range coder),
    "r" (run-length stage), "ar", or "m" (maximum compression); letters
    combine as the program's switches do, and an int of FLAG_* bits is taken
    as it is. block_size: the largest block instead of the level's (up to
    959 MiB); threads: see the module's documentation; checksum: append the
    CRC-32C trailer that decompression verifies (False: the program's
    --no-check); tar: code a tar archive member by member (vesk.Error if
    data is not one; the program's --tar); segments: cut the data into
    independent streams with an index, which decompress side by side: True
    (the default) for the program's size, that of the block but at least
    8 MiB, an int for that many bytes, False for one stream (the program's
    --no-segments). Data that fits in one segment is one stream either way.
    The bytes depend on the segment size, never on the thread count.
    """
    settings = compression_settings(level, mode, block_size, checksum, tar, segments)
    return _vesk.compress(data, settings.flags, settings.block_size, threads_value(threads),
                          settings.segment_size)


def decompress(data, *, threads=None, memlimit=None):
    """Restores a whole Vesk file (a bytes-like object: one stream, or several
    joined, which restore to their concatenation) to bytes.

    Damaged or truncated data, bytes after the stream, or a checksum that
    does not match raise vesk.Error. threads: see the module's documentation;
    memlimit: the most memory the library may take to decode, in bytes (the
    restored bytes themselves not counted): a stream that would need more
    runs on fewer threads if that fits, else it is refused with vesk.Error
    (status ERROR_MEMORY_LIMIT) before its blocks are allocated.
    """
    return _vesk.decompress(data, threads_value(threads), memory_limit_value(memlimit))


def read_header(data):
    """The Header of the first stream of a Vesk file from its first 13
    bytes (vesk.Error when they are fewer or the header is impossible). A
    segmented file's header describes its first segment: for the whole
    file's length see read_info()."""
    return Header(*_vesk.read_header(data))


def read_info(file):
    """The Info of a whole Vesk file from its header and index alone: its
    restored length and segment count from the index, and whether an index
    covers the file. file: a bytes-like object holding the whole file (a
    memoryview of an mmap reads only the pages of the header and index), a
    path, or a seekable file object (its first 13 bytes, its last 12 and
    its index are read). vesk.Error when the first header is impossible."""
    if _is_bytes_like(file) or not isinstance(file, (str, os.PathLike)) and not hasattr(file, "read"):
        restored_length, count, complete, first = _vesk.read_info(file)
        return Info(restored_length, count, complete, Header(*first))
    return _at_file(file, _info_at)


def _is_bytes_like(file):
    try:
        memoryview(file).release()
        return True
    except TypeError:
        return False


def _info_at(read_at, size):
    if isinstance(read_at, int):
        head = os.pread(read_at, HEADER_SIZE, 0)
    else:
        head = read_at(0, min(HEADER_SIZE, size))
    first = read_header(head)
    try:
        listed = _vesk.list_segments(read_at, size)
    except Error as error:
        if error.status != ERROR_DAMAGED:
            raise
        listed = None  # an index that does not hold covers nothing
    if not listed:
        return Info(first.uncompressed_length, 1, False, first)
    return Info(listed[-1][2] + listed[-1][3], len(listed), True, first)


Segment = collections.namedtuple("Segment", "compressed_offset compressed_size restored_offset restored_size")
Segment.__doc__ = """Where one segment of a segmented Vesk file lies: its stream's offset and
size in the file (its checksum trailer included), and the offset and size
of the bytes it restores in the whole file's data."""


def compress_segment(data, index, *, segment_size=None, level=None, mode=None, block_size=None, checksum=True,
                     threads=None):
    """Compresses segment number `index` (0 for the first) of an input cut
    into segments of segment_size bytes (None: the size compress() takes
    for these options, that of the block but at least 8 MiB): data is that
    segment's bytes (exactly segment_size of them but in the last segment).
    The result is byte for byte what the whole input's segmented file holds
    for it, so that segments compressed anywhere, joined in order and ended
    by segment_index(), are the file compress() gives with the same options.
    The other parameters are those of compress(); tar archives are cut at
    member boundaries, and only compress() and Compressor take them."""
    settings = compression_settings(level, mode, block_size, checksum, False,
                                    True if segment_size is None else segment_size_value(segment_size))
    index = operator.index(index)
    if index < 0:
        raise ValueError("index must be 0 or more, not %d" % index)
    return _vesk.compress_segment(data, index, settings.flags, settings.block_size, settings.segment_size,
                                  threads_value(threads))


def segment_index(segments):
    """The index that ends a file of these segments, in file order: Segment
    entries or (compressed_size, restored_size) pairs, the size of each
    compressed segment and of its data. b"" for one segment (a file of one
    segment is that segment alone); vesk.Error for none, or for an empty
    segment among several."""
    pairs = []
    for segment in segments:
        if isinstance(segment, Segment):
            pairs.append((segment.compressed_size, segment.restored_size))
        else:
            compressed_size, restored_size = segment
            pairs.append((operator.index(compressed_size), operator.index(restored_size)))
    return _vesk.segment_index(pairs)


def segments(file):
    """The Segment list of a segmented Vesk file, from the index at its end
    alone (nothing else is read: the last 12 bytes, then the index). file:
    a bytes-like object holding the whole file, a path, or a seekable file
    object (offsets count from its start), such as one fsspec opens.
    vesk.Error with status ERROR_NO_INDEX when no index covers the file (a
    file of one stream, or streams joined in front of a segmented file: it
    is decoded whole), ERROR_DAMAGED when its index does not hold. The
    segments are checked against their entries when decoded
    (decompress_segment())."""
    return _at_file(file, _segment_list)


def decompress_segment(file, segment, *, threads=None, memlimit=None):
    """The bytes one segment restores, reading only that segment: file as
    for segments(), segment one of its Segment entries. vesk.Error when the
    segment is damaged, or is not exactly one stream restoring
    segment.restored_size bytes."""
    segment = Segment(*segment)
    return _at_file(file, lambda read_at, size: _decompress_one(read_at, segment, threads, memlimit))


def _at_file(file, work):
    """work(read_at, size) over a whole file given as bytes, a path or a
    seekable file object; read_at is what _vesk.list_segments takes."""
    if _is_bytes_like(file):
        with memoryview(file) as view, view.cast("B") as data:
            return work(data, data.nbytes)
    if isinstance(file, (str, os.PathLike)):
        with builtins.open(file, "rb") as opened:
            return work(opened.fileno(), os.fstat(opened.fileno()).st_size)
    from vesk._file import _descriptor_of, _read_at_of
    fd = _descriptor_of(file)
    if fd is not None:
        return work(fd, os.fstat(fd).st_size)
    where = file.tell()
    size = file.seek(0, io.SEEK_END)
    file.seek(where)
    return work(_read_at_of(file, 0), size)


def _error(kind, message, status):
    """An exception as the C part raises them: the message, and the status."""
    error = kind(message)
    error.status = status
    return error


def _segment_list(read_at, size):
    listed = _vesk.list_segments(read_at, size)
    if listed is None:
        raise _error(Error, "the file does not end with a segment index that covers it", ERROR_NO_INDEX)
    return [Segment(*entry) for entry in listed]


def _decompress_one(read_at, segment, threads, memlimit):
    if isinstance(read_at, memoryview):
        packed = read_at[segment.compressed_offset: segment.compressed_offset + segment.compressed_size]
    elif isinstance(read_at, int):
        packed = os.pread(read_at, segment.compressed_size, segment.compressed_offset)
    else:
        packed = read_at(segment.compressed_offset, segment.compressed_size)
    return _decode_segment(packed, segment, threads, memlimit)


def _decode_segment(packed, segment, threads, memlimit):
    """The bytes of one segment from its compressed bytes, checked against
    its entry: exactly one stream restoring segment.restored_size bytes (a
    second stream joined in it would restore a byte at least beyond the
    first's length)."""
    if len(packed) != segment.compressed_size:
        raise _error(TruncatedError, "compressed data ended before the end of its stream (truncated)", ERROR_DAMAGED)
    restored = decompress(packed, threads=threads, memlimit=memlimit)
    if len(restored) != segment.restored_size or read_header(packed).uncompressed_length != len(restored):
        raise _error(Error, "damaged or truncated compressed data: the segment at %d restores %d bytes where the "
                     "index says %d" % (segment.compressed_offset, len(restored), segment.restored_size),
                     ERROR_DAMAGED)
    return restored


class Compressor(_vesk.Compressor):
    """Compressor(length=None, *, level=None, mode=None, block_size=None,
    threads=None, checksum=True, tar=False, segments=True)

    Compresses one file incrementally: compress(data) returns the file's
    bytes that data completes (often b"" until a block or segment is full),
    flush() ends the file and returns the rest of it. The parameters are
    those of vesk.compress(), whose bytes it gives.

    With segments (the default) the length need not be known: each segment
    records its own, and the file ends at flush(). With segments=False the
    stream's header records the total length before the first block, as
    the program records the length of its input file, so it must be given
    up front (TypeError otherwise). When it is given, exactly length bytes
    must be passed to compress(): more raise vesk.Error at once, fewer at
    flush() (status ERROR_LENGTH). Memory is bounded by the block size, not
    by the length. The GIL is released while the library works.
    """

    def __init__(self, length=None, *, level=None, mode=None, block_size=None, threads=None, checksum=True,
                 tar=False, segments=True):
        settings = compression_settings(level, mode, block_size, checksum, tar, segments)
        if length is None:
            if settings.segment_size == 0:
                raise TypeError(
                    "vesk.Compressor needs the total length of the input up front, Compressor(length, ...): "
                    "the stream's header records it; without a length a file needs segments (the default)"
                )
            length = _vesk.LENGTH_UNKNOWN
        if not isinstance(length, int) or length < 0:
            raise ValueError("length must be a non-negative int, not %r" % (length,))
        super().__init__(length, settings.flags, settings.block_size, threads_value(threads), settings.segment_size)


class Decompressor(_vesk.Decompressor):
    """Decompressor(*, threads=None, memlimit=None)

    Restores a Vesk file (one stream, segments, or streams joined) from
    pieces: decompress(data, max_length=-1) returns the restored bytes the
    input so far gives (at most max_length; the input not yet used is kept,
    and needs_input is False while more may be due without new input). A
    file ends only once its end is declared: after the last piece call
    flush() (again, until eof, when it is given a max_length), which raises
    vesk.TruncatedError (a vesk.Error and an EOFError) when the input ended
    inside a stream. eof is True once the whole file has been checked and
    returned; unused_data is always b"", since bytes after the file are
    refused with vesk.Error, as the program refuses them; header is the
    first stream's Header once read. memlimit is that of vesk.decompress().
    The GIL is released while the library works.
    """

    def __init__(self, *, threads=None, memlimit=None):
        super().__init__(threads_value(threads), memory_limit_value(memlimit))

    @property
    def header(self):
        fields = super().header
        return None if fields is None else Header(*fields)


from vesk._file import VeskFile, open  # noqa: E402  (the file layer builds on the names above)

# fsspec's compression "vesk" (files ending in .vesk), when fsspec is
# installed; numcodecs' codec "vesk" when numcodecs was imported first (else
# through its entry point, or by importing vesk.numcodecs).
from vesk import _filesystems  # noqa: E402

_filesystems.register()
if "numcodecs" in __import__("sys").modules:
    import vesk.numcodecs  # noqa: E402,F401
