"""_file.py - Vesk files as Python file objects: VeskFile and open().

Reading goes through a Decompressor as the file is read, with seeking done
as bz2 does it (forward by decompressing, backward by starting again; the
end is known from the header). Writing needs the stream's length before its
first block: given as length=..., the data is compressed as it is written,
in memory bounded by the block size; without it, the data is gathered first
(in memory up to 16 MiB, beyond that in a temporary file, as the program
does with a pipe) and compressed when the file is closed.
"""

import builtins
import io
import os
import tempfile

import vesk

_MODE_CLOSED, _MODE_READ, _MODE_WRITE = 0, 1, 2

# Compressed bytes read from the underlying file at a time.
_READ_SIZE = 1 << 17
# Data gathered in memory before it spills to a temporary file.
_SPOOL_IN_MEMORY = 16 << 20
# Gathered data handed to the compressor at a time.
_COMPRESS_PIECE = 1 << 20


class _DecompressReader(io.RawIOBase):
    """The restored bytes of one stream as a raw, seekable-if-the-file-is
    stream; wrapped in an io.BufferedReader by VeskFile."""

    def __init__(self, fp, threads, memlimit):
        self._fp = fp
        self._threads = threads
        self._memlimit = memlimit
        self._size = -1  # restored length, once known
        self._start()

    def _start(self):
        self._decompressor = vesk.Decompressor(threads=self._threads, memlimit=self._memlimit)
        self._input_ended = False
        self._pos = 0

    def readable(self):
        return True

    def seekable(self):
        return self._fp.seekable()

    def close(self):
        self._decompressor = None
        return super().close()

    def readinto(self, b):
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size=-1):
        if size < 0:
            return self.readall()
        if size == 0:
            return b""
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
        pieces = []
        while True:
            data = self.read(1 << 20)
            if not data:
                return b"".join(pieces)
            pieces.append(data)

    def tell(self):
        return self._pos

    def _length(self):
        """The restored length, from the stream's header."""
        if self._size < 0:
            header = self._decompressor.header
            if header is None:
                where = self._fp.tell()
                self._fp.seek(0)
                first = self._fp.read(vesk.HEADER_SIZE)
                self._fp.seek(where)
                header = vesk.read_header(first)
            self._size = header.uncompressed_length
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
        if offset < self._pos:
            self._fp.seek(0)
            self._start()
        offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE * 8, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos


class VeskFile(io.BufferedIOBase):
    """VeskFile(filename, mode="rb", *, compression="default",
    block_size=DEFAULT_BLOCK_SIZE, threads=None, checksum=False, tar=False,
    segments=None, length=None, memlimit=None)

    A Vesk file opened as a binary file object. filename: a path (str, bytes
    or os.PathLike) or a file object to read or write the compressed bytes
    through. mode: "r"/"rb" to read, "w"/"wb" to write (replacing the file),
    "x"/"xb" to create a new file; Vesk streams cannot be appended to.

    Reading supports read, read1, readinto, peek, readline, iteration and
    seeking (forward by decompressing, backward by starting over, as bz2
    does); threads and memlimit are those of vesk.decompress().

    Writing takes compression (the mode of vesk.compress(): "default", "a",
    "r", "ar", "m"), block_size, threads, checksum and tar as vesk.compress()
    does. The stream's header records its length before the first block, so:
    with length=N exactly N bytes must be written and they are compressed
    as they come (vesk.Error otherwise); without it, everything written is
    gathered (up to 16 MiB in memory, the rest in a temporary file) and
    compressed at close().
    """

    def __init__(self, filename, mode="rb", *, compression="default", block_size=vesk.DEFAULT_BLOCK_SIZE,
                 threads=None, checksum=False, tar=False, segments=None, length=None, memlimit=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        if mode in ("", "r", "rb"):
            mode, mode_code = "rb", _MODE_READ
        elif mode in ("w", "wb"):
            mode, mode_code = "wb", _MODE_WRITE
        elif mode in ("x", "xb"):
            mode, mode_code = "xb", _MODE_WRITE
        else:
            raise ValueError("invalid mode: %r (Vesk files are read or written whole, not appended to)" % (mode,))

        if mode_code == _MODE_WRITE:
            # Options are checked before any file is touched.
            options = dict(mode=compression, block_size=block_size, threads=threads, checksum=checksum, tar=tar,
                           segments=segments)
            if length is not None or vesk._options.segment_size_value(segments) != 0:
                compressor = vesk.Compressor(length, **options)
            else:
                vesk._options.flags_for(compression, checksum, tar)
                vesk._options.block_size_value(block_size)
                vesk._options.threads_value(threads)
                compressor = None
        else:
            vesk._options.threads_value(threads)
            vesk._options.memory_limit_value(memlimit)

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
        (all of it, when the length was not given); the underlying file is
        closed if VeskFile opened it."""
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


def open(filename, mode="rb", *, compression="default", block_size=vesk.DEFAULT_BLOCK_SIZE, threads=None,
         checksum=False, tar=False, segments=None, length=None, memlimit=None, encoding=None, errors=None,
         newline=None):
    """Opens a Vesk file in binary mode ("rb", "wb", "xb"; a VeskFile) or
    text mode ("rt", "wt", "xt"; an io.TextIOWrapper over one, with encoding,
    errors and newline as for the built-in open()). The other parameters are
    those of VeskFile: compression is the mode of vesk.compress()."""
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
    binary = VeskFile(filename, mode.replace("t", ""), compression=compression, block_size=block_size,
                      threads=threads, checksum=checksum, tar=tar, segments=segments, length=length,
                      memlimit=memlimit)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
