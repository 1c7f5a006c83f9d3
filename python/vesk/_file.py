"""_file.py - Vesk files as Python file objects: VeskFile and open().

Reading: a whole-file read of a seekable file goes to the library at once
(vesk_decompress_at: a segmented file's segments decoded side by side on the
threads); reads in pieces go through a Decompressor as the file is read.
Seeking is done as bz2 does it (forward by decompressing, backward by
starting again), with the end found from the file's index, or else by
decoding to it. Writing: with segments (the default) or a length given, the
data is compressed as it is written, in memory bounded by the block size;
without either, it is gathered first (in memory up to 16 MiB, beyond that in
a temporary file, as the program does with a pipe) and compressed when the
file is closed, once its length is known.
"""

import bisect
import builtins
import concurrent.futures
import io
import mmap
import os
import stat
import tempfile

import vesk
from vesk import _options, _vesk

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2

# Compressed bytes read from the underlying file at a time.
_READ_SIZE = 1 << 17
# Data gathered in memory before it spills to a temporary file.
_SPOOL_IN_MEMORY = 16 << 20
# Gathered data handed to the compressor at a time.
_COMPRESS_PIECE = 1 << 20
# Restored bytes read and dropped at a time when seeking forward.
_SKIP_PIECE = 1 << 20


def _descriptor_of(fp):
    """The descriptor of a regular file under fp (read with pread, mapped to
    read its index), else None."""
    try:
        fd = fp.fileno()
        if stat.S_ISREG(os.fstat(fd).st_mode):
            return fd
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        pass
    return None


def _read_at_of(fp, base):
    """read_at(offset, size) -> bytes over a seekable file object whose
    compressed data starts at base."""

    def read_at(offset, size):
        fp.seek(base + offset)
        data = fp.read(size)
        while data is not None and len(data) < size:
            more = fp.read(size - len(data))
            if not more:
                break
            data += more
        return data if data is not None else b""

    return read_at


def _processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class _DecompressReader(io.RawIOBase):
    """The restored bytes of a Vesk file as a raw stream, seekable when the
    file is; wrapped in an io.BufferedReader by VeskFile. The compressed
    data starts where fp stands when the reader is made."""

    def __init__(self, fp, threads, memlimit):
        self._fp = fp
        self._threads = threads
        self._memlimit = memlimit
        try:
            self._seekable = bool(fp.seekable())
        except (AttributeError, OSError, ValueError):
            self._seekable = False
        self._base = fp.tell() if self._seekable else 0
        self._fd = _descriptor_of(fp) if self._seekable else None
        self._size = -1  # restored length, once known
        self._index = None  # the Segment list when an index covers the file, False when none does
        self._pool = None
        self._start()

    def _start(self):
        """Back to the start of the file, with a new Decompressor."""
        if self._seekable:
            self._fp.seek(self._base)
        self._decompressor = vesk.Decompressor(threads=self._threads, memlimit=self._memlimit)
        self._input_ended = False
        self._pos = 0
        self._fresh = True  # nothing read from the file since the start
        self._at_end = False  # everything restored (a whole-file read)
        self._failed = False  # a read raised: only a seek back starts again
        self._window = {}  # segment number -> Future of its bytes, decoding ahead
        self._current = None  # (segment number, its bytes)

    def readable(self):
        return True

    def seekable(self):
        return self._seekable

    def close(self):
        self._decompressor = None
        self._window = {}
        self._current = None
        if self._pool is not None:
            # Decoding ahead touches no file: what runs may end by itself.
            self._pool.shutdown(wait=False, cancel_futures=True)
            self._pool = None
        return super().close()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if size == 0 or self._at_end:
            return b""
        self._fresh = False
        try:
            if self._segments():
                return self._read_from_segments(size)
            return self._read_piece(size)
        except BaseException:
            self._failed = True
            raise

    def _read_piece(self, size):
        decompressor = self._decompressor
        while not decompressor.eof:
            if self._input_ended:
                data = decompressor.flush(size)
            elif decompressor.needs_input:
                raw = self._fp.read(_READ_SIZE)
                if not raw:
                    self._input_ended = True
                    continue
                data = decompressor.decompress(raw, size)
            else:
                data = decompressor.decompress(b"", size)
            if data:
                self._pos += len(data)
                return data
        self._size = self._pos
        return b""

    def readall(self):
        if self._fresh and self._seekable and not self._failed:
            try:
                data = self._read_whole()
            except vesk.Error as error:
                if error.status != vesk.ERROR_DAMAGED:
                    self._failed = True
                    raise
                # A file refused as damaged is read again in pieces, which
                # tells a truncated file (TruncatedError, an EOFError) from
                # a damaged one.
                self._start()
                self._piecewise_readall()
                self._failed = True
                raise error
            self._pos = self._size = len(data)
            self._fresh = False
            self._at_end = True
            return data
        return self._piecewise_readall()

    def _piecewise_readall(self):
        pieces = []
        while True:
            data = self.read(1 << 20)
            if not data:
                return b"".join(pieces)
            pieces.append(data)

    def _file_size(self):
        """Bytes of compressed data from the start to the end of the file."""
        if self._fd is not None:
            return os.fstat(self._fd).st_size - self._base
        where = self._fp.tell()
        end = self._fp.seek(0, io.SEEK_END)
        self._fp.seek(where)
        return end - self._base

    def _read_whole(self):
        """The whole file restored by one library call (segments side by
        side on the threads)."""
        size = self._file_size()
        info = self._info(size)
        length = 0
        if info is not None:
            length = info.restored_length if info.complete else info.first.uncompressed_length
        return _vesk.decompress_at(self._source(), size, _options.threads_value(self._threads),
                                   _options.memory_limit_value(self._memlimit), length)

    def _source(self):
        """What the library reads the file through: its descriptor, or a
        read_at callable over the file object."""
        if self._fd is not None and self._base == 0:
            return self._fd
        return _read_at_of(self._fp, self._base)

    # ---- segments ---------------------------------------------------------

    def _segments(self):
        """The Segment list of the file's index, when one covers the file;
        read once, at the first read or seek (the last 12 bytes and the
        index)."""
        if self._index is None:
            self._index = False
            if self._seekable:
                where = self._fp.tell()  # reading in pieces goes on from there
                try:
                    listed = _vesk.list_segments(self._source(), self._file_size())
                finally:
                    self._fp.seek(where)
                if listed:
                    self._index = [vesk.Segment(*entry) for entry in listed]
                    self._starts = [segment.restored_offset for segment in self._index]
                    last = self._index[-1]
                    self._size = last.restored_offset + last.restored_size
        return self._index

    def _workers(self):
        """Segments decoded side by side: one per thread."""
        threads = _options.threads_value(self._threads) or _processors()
        return max(1, min(threads, len(self._index)))

    def _read_from_segments(self, size):
        if self._pos >= self._size:
            return b""
        number = bisect.bisect_right(self._starts, self._pos) - 1
        data = self._segment_bytes(number)
        inner = self._pos - self._index[number].restored_offset
        piece = data[inner: inner + size]
        self._pos += len(piece)
        return piece

    def _segment_bytes(self, number):
        """The bytes of segment `number`, decoded with the segments after it
        (as many as there are workers, reading their compressed bytes here)
        decoding ahead on the pool; the others in flight are dropped."""
        if self._current is not None and self._current[0] == number:
            return self._current[1]
        self._current = None
        workers = self._workers()
        threads = max(1, (_options.threads_value(self._threads) or _processors()) // workers)
        if workers == 1:
            data = self._decode(number, threads)
        else:
            if self._pool is None:
                self._pool = concurrent.futures.ThreadPoolExecutor(workers, thread_name_prefix="vesk-segments")
            window = self._window
            for ahead in [ahead for ahead in window if not number <= ahead < number + workers]:
                window.pop(ahead).cancel()
            for ahead in range(number, min(number + workers, len(self._index))):
                if ahead not in window:
                    segment = self._index[ahead]
                    packed = self._read_segment(segment)
                    window[ahead] = self._pool.submit(vesk._decode_segment, packed, segment, threads,
                                                      self._memlimit)
            data = window.pop(number).result()
        self._current = (number, data)
        return data

    def _read_segment(self, segment):
        if self._fd is not None:
            return os.pread(self._fd, segment.compressed_size, self._base + segment.compressed_offset)
        return _read_at_of(self._fp, self._base)(segment.compressed_offset, segment.compressed_size)

    def _decode(self, number, threads):
        segment = self._index[number]
        return vesk._decode_segment(self._read_segment(segment), segment, threads, self._memlimit)

    def _info(self, size):
        """The file's Info from its header and index (None when the file
        can be looked at only by reading it whole: not a regular file, nor
        one in memory)."""
        if self._fd is not None and size >= vesk.HEADER_SIZE:
            with mmap.mmap(self._fd, 0, access=mmap.ACCESS_READ) as whole:
                with memoryview(whole)[self._base:] as view:
                    return vesk.read_info(view)
        if isinstance(self._fp, io.BytesIO):
            with self._fp.getbuffer() as whole, whole[self._base:] as view:
                return vesk.read_info(view)
        return None

    def tell(self):
        return self._pos

    def _length(self):
        """The restored length: from the index that covers the file, else by
        decoding to the end (as bz2 and lzma do)."""
        if self._size < 0 and self._seekable and not self._segments():
            info = self._info(self._file_size())
            if info is not None and info.complete:
                self._size = info.restored_length
        if self._size < 0:
            while self.read(_SKIP_PIECE):
                pass
            self._size = self._pos
        return self._size

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            offset = self._length() + offset
        else:
            raise ValueError("invalid whence (%r, should be %d, %d or %d)" % (whence, io.SEEK_SET, io.SEEK_CUR,
                                                                              io.SEEK_END))
        if self._segments():
            # Straight to the segment: a backward seek costs one segment's
            # decoding at most, done by the next read.
            if self._failed:
                self._start()
            self._pos = max(0, min(offset, self._size))
            self._fresh = self._pos == 0
            self._at_end = False
            return self._pos
        if offset < self._pos or self._failed:
            self._start()
        offset -= self._pos
        while offset > 0:
            data = self.read(min(_SKIP_PIECE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos


class VeskFile(io.BufferedIOBase):
    """VeskFile(filename, mode="rb", *, level=None, compression=None,
    block_size=None, threads=None, checksum=True, tar=False, segments=True,
    length=None, memlimit=None)

    A Vesk file opened as a binary file object. filename: a path (str, bytes
    or os.PathLike) or a file object to read or write the compressed bytes
    through. mode: "r"/"rb" to read, "w"/"wb" to write (replacing the file),
    "x"/"xb" to create a new file, "a"/"ab" to append a stream to it (the
    streams of a file restore to their concatenation).

    Reading supports read, read1, readinto, peek, readline, iteration and
    seeking (forward by decompressing, backward by starting again, as bz2
    does; the end from the file's index, or else by decoding to it); threads
    and memlimit are those of vesk.decompress(). A whole-file read() of a
    seekable file decodes a segmented file's segments side by side. A file
    that ends before its stream does raises vesk.TruncatedError (an
    EOFError); damaged data vesk.Error.

    Writing takes level, compression (the mode of vesk.compress()),
    block_size, threads, checksum, tar and segments as vesk.compress() does,
    whose bytes it writes. With segments (the default) or length=N (exactly
    N bytes must then be written, vesk.Error otherwise) the data is
    compressed as it comes; with segments=False and no length, everything
    written is gathered (up to 16 MiB in memory, the rest in a temporary
    file) and compressed at close(), since the stream's header records its
    length before its first block.
    """

    def __init__(self, filename, mode="rb", *, level=None, compression=None, block_size=None, threads=None,
                 checksum=True, tar=False, segments=True, length=None, memlimit=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if mode in ("r", "rb"):
            mode, mode_code = "rb", _MODE_READ
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            mode, mode_code = mode[0] + "b", _MODE_WRITE
        else:
            raise ValueError("invalid mode: %r" % (mode,))

        if mode_code == _MODE_WRITE:
            # Options are checked before any file is touched.
            options = dict(level=level, mode=compression, block_size=block_size, threads=threads,
                           checksum=checksum, tar=tar, segments=segments)
            settings = _options.compression_settings(level, compression, block_size, checksum, tar, segments)
            _options.threads_value(threads)
            if length is not None or settings.segment_size != 0:
                compressor = vesk.Compressor(length, **options)
            else:
                compressor = None
        else:
            _options.threads_value(threads)
            _options.memory_limit_value(memlimit)

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode = mode_code

        if mode_code == _MODE_READ:
            self._buffer = io.BufferedReader(_DecompressReader(self._fp, threads, memlimit))
        else:
            self._compressor = compressor
            self._options = options
            self._spool = None if compressor is not None else tempfile.SpooledTemporaryFile(_SPOOL_IN_MEMORY)
            self._pos = 0
            self._failed = False
            # Appending to a file that holds streams: an empty stream may
            # only come first (the streams after it restore a byte at
            # least), so nothing is appended when nothing was written.
            self._appending = mode == "ab" and self._holds_data()

    def _holds_data(self):
        try:
            return self._fp.tell() > 0
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            return True

    # ---- state ------------------------------------------------------------

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self):
        return "wb" if self._mode == _MODE_WRITE else "rb"

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def seekable(self):
        return self.readable() and self._buffer.seekable()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        if not self.readable():
            raise io.UnsupportedOperation("file not open for reading")

    def _check_can_write(self):
        if not self.writable():
            raise io.UnsupportedOperation("file not open for writing")

    def close(self):
        """Ends the file: a file being written gets the rest of its stream
        (all of it, when it was gathered); the underlying file is closed if
        VeskFile opened it."""
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
            else:
                self._finish_writing()
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                if self._mode == _MODE_WRITE and self._spool is not None:
                    self._spool.close()
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED
                self._buffer = None
                self._compressor = None

    def _finish_writing(self):
        if self._failed:
            return
        if self._appending and self._pos == 0:
            return  # no empty stream after others
        if self._compressor is None:
            # The gathered data, compressed now that its length is known.
            spool = self._spool
            length = spool.tell()
            spool.seek(0)
            self._compressor = vesk.Compressor(length, **self._options)
            while True:
                piece = spool.read(_COMPRESS_PIECE)
                if not piece:
                    break
                self._fp.write(self._compressor.compress(piece))
        self._fp.write(self._compressor.flush())

    # ---- reading ------------------------------------------------------------

    def peek(self, n=0):
        self._check_can_read()
        return self._buffer.peek(n)

    def read(self, size=-1):
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_can_read()
        return self._buffer.readinto(b)

    def readline(self, size=-1):
        self._check_can_read()
        return self._buffer.readline(size)

    def readlines(self, size=-1):
        self._check_can_read()
        return self._buffer.readlines(size)

    def seek(self, offset, whence=io.SEEK_SET):
        """Moves in the restored data (reading only): forward by
        decompressing, backward by decompressing again from the start."""
        self._check_can_read()
        return self._buffer.seek(offset, whence)

    def tell(self):
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos

    # ---- writing --------------------------------------------------------------

    def write(self, data):
        """Takes a bytes-like object; returns the number of bytes taken."""
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        if self._compressor is not None:
            try:
                self._fp.write(self._compressor.compress(data))
            except BaseException:
                self._failed = True  # the stream is over: close() then only closes the file
                raise
        else:
            self._spool.write(data)
        self._pos += length
        return length

    def writelines(self, lines):
        for line in lines:
            self.write(line)


def open(filename, mode="rb", *, level=None, compression=None, block_size=None, threads=None, checksum=True,
         tar=False, segments=True, length=None, memlimit=None, encoding=None, errors=None, newline=None):
    """Opens a Vesk file in binary mode ("rb", "wb", "xb", "ab"; a VeskFile)
    or text mode ("rt", "wt", "xt", "at"; an io.TextIOWrapper over one, with
    encoding, errors and newline as for the built-in open()). The other
    parameters are those of VeskFile: compression is the mode of
    vesk.compress()."""
    if not isinstance(mode, str) or not mode:
        raise ValueError("invalid mode: %r" % (mode,))
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode: %r" % (mode,))
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = VeskFile(filename, mode.replace("t", ""), level=level, compression=compression, block_size=block_size,
                      threads=threads, checksum=checksum, tar=tar, segments=segments, length=length,
                      memlimit=memlimit)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
