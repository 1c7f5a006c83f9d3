"""conftest.py - shared samples and the built vesk program for the module's tests.

The vesk program is taken from VESK_PROGRAM, else from build/vesk of this
checkout; the tests that compare with it fail (they are not skipped) when it
is missing, so that a run without it cannot pass unnoticed.
"""
import io
import os
import random
import tarfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

_WORDS = ("the block sort of each block groups bytes by what follows them so that the coder sees "
          "long runs of equal symbols while a tar archive goes member by member and the range coder "
          "adapts to the data it has seen").split()


def text(length, seed):
    """Pseudo-English text of `length` bytes, the same for the same seed."""
    rng = random.Random(seed)
    out = []
    size = 0
    while size < length:
        line = " ".join(rng.choice(_WORDS) for _ in range(rng.randint(3, 14))) + "\n"
        out.append(line)
        size += len(line)
    return "".join(out).encode()[:length]


def random_bytes(length, seed):
    return random.Random(seed).randbytes(length)


def tar_archive(members):
    """A tar archive (bytes) of (name, data) members."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1700000000
            archive.addfile(info, io.BytesIO(data))
    return out.getvalue()


# Size classes, each with the block size that gives it its shape: nothing,
# one byte, one small block, several blocks, a whole number of blocks,
# incompressible bytes, long runs (the run-length stage), many tiny blocks,
# and enough data for several threads.
SAMPLES = {
    "empty": (b"", 1 << 23),
    "one_byte": (b"v", 1 << 23),
    "small_text": (text(20000, 1), 1 << 23),
    "several_blocks": (text(300000, 2), 64 << 10),
    "whole_blocks": (text(4 * 4096, 3), 4096),
    "random": (random_bytes(40000, 4), 16384),
    "runs": (b"a" * 50000 + b"b" * 3 + bytes(30000) + text(5000, 5), 1 << 23),
    "tiny_blocks": (text(20000, 6), 1000),
    "threads": (text(3 << 20, 7), 256 << 10),
}

MODES = ["default", "a", "r", "ar", "m"]

TAR_SAMPLE = tar_archive([("docs/readme.txt", text(7000, 8)), ("empty", b""), ("data.bin", random_bytes(1500, 9)),
                          ("logs/big.log", text(90000, 10))])


@pytest.fixture(scope="session")
def vesk_program():
    """The path of the vesk program built from this checkout."""
    path = os.environ.get("VESK_PROGRAM") or os.path.join(ROOT, "build", "vesk")
    if not os.access(path, os.X_OK):
        pytest.fail("no vesk program at %s: build it (cmake --build build) or set VESK_PROGRAM" % path)
    return path


class ByteRangeFile(io.RawIOBase):
    """A seekable file object that is neither a real file nor a BytesIO (the
    reader can only read it, at offsets), counting its reads and the bytes
    read through it."""

    def __init__(self, data):
        self._data = data
        self._pos = 0
        self.reads = 0
        self.bytes_read = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self._pos = {io.SEEK_SET: 0, io.SEEK_CUR: self._pos, io.SEEK_END: len(self._data)}[whence] + offset
        return self._pos

    def tell(self):
        return self._pos

    def readinto(self, b):
        self.reads += 1
        piece = self._data[self._pos: self._pos + len(b)]
        b[: len(piece)] = piece
        self._pos += len(piece)
        self.bytes_read += len(piece)
        return len(piece)
