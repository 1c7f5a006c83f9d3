"""The conventions of bz2 and lzma file objects and decompressors on Vesk
files of several streams: seeking from the end of segmented and joined
files, EOFError for truncated files, appending streams, the Decompressor's
eof, needs_input and unused_data, starting again after a failure."""
import io
import mmap
import os

import pytest

import vesk
from conftest import ByteRangeFile, text

DATA = bytes(range(256)) * 40000  # 10,240,000 bytes: two segments of 8 MiB
SEGMENTED = vesk.compress(DATA, mode="", segments=True)
SMALL_SEGMENTS = text(400000, 61)
# Segments of 64 KiB, blocks of 16 KiB: seven segments of four blocks.
MANY = vesk.compress(SMALL_SEGMENTS, mode="ar", block_size=16384, segments=65536)
PLAIN = vesk.compress(SMALL_SEGMENTS[:50000], segments=False)



def sources(packed, tmp_path):
    """The same compressed bytes as a BytesIO, a real file and a file object
    that can only be read."""
    path = tmp_path / "file.vesk"
    path.write_bytes(packed)
    return [io.BytesIO(packed), open(path, "rb"), io.BufferedReader(ByteRangeFile(packed))]


JOINED = {
    "segmented": (SEGMENTED, DATA),
    "small segments": (MANY, SMALL_SEGMENTS),
    "plain then segmented": (PLAIN + MANY, SMALL_SEGMENTS[:50000] + SMALL_SEGMENTS),
    "segmented then plain": (MANY + PLAIN, SMALL_SEGMENTS + SMALL_SEGMENTS[:50000]),
    "plain streams joined": (PLAIN + PLAIN + PLAIN, SMALL_SEGMENTS[:50000] * 3),
}


@pytest.mark.parametrize("name", JOINED)
def test_seek_from_the_end(tmp_path, name):
    packed, data = JOINED[name]
    for fileobj in sources(packed, tmp_path):
        with fileobj, vesk.open(fileobj) as f:
            assert f.seek(0, io.SEEK_END) == len(data)
            assert f.read() == b""
            assert f.seek(-10, io.SEEK_END) == len(data) - 10
            assert f.read() == data[-10:]
            assert f.seek(-70000, io.SEEK_END) == len(data) - 70000
            assert f.read(100) == data[-70000:-69900]
            assert f.seek(12345) == 12345 and f.read(10) == data[12345:12355]  # backwards
            assert f.seek(10, io.SEEK_END) == len(data)  # beyond the end stops there, as in bz2


def test_the_issue_reproduction():
    f = vesk.open(io.BytesIO(vesk.compress(DATA, segments=True)))
    assert f.seek(0, 2) == 10240000
    f.seek(-10, 2)
    assert len(f.read()) == 10


@pytest.mark.parametrize("packed,data", [(MANY, SMALL_SEGMENTS), (PLAIN + MANY, SMALL_SEGMENTS[:50000] + SMALL_SEGMENTS),
                                         (vesk.compress(SMALL_SEGMENTS, checksum=True, segments=False),
                                          SMALL_SEGMENTS)], ids=["segmented", "joined", "one stream"])
def test_truncated_files_raise_eoferror(tmp_path, packed, data):
    cuts = sorted({0, 5, 13, 100, len(packed) // 3, len(packed) // 2, len(packed) - 30, len(packed) - 3,
                   len(packed) - 1})
    for cut in cuts:
        for fileobj in sources(packed[:cut], tmp_path):
            # The whole file at once, and in pieces as readline and read(n) go.
            with fileobj, vesk.open(fileobj) as f, pytest.raises(EOFError) as raised:
                f.read()
            assert isinstance(raised.value, vesk.Error) and raised.value.status == vesk.ERROR_DAMAGED
            fileobj = io.BytesIO(packed[:cut])
            with vesk.open(fileobj) as f, pytest.raises(EOFError):
                while f.read(30000):
                    pass
        if cut >= vesk.HEADER_SIZE:
            decompressor = vesk.Decompressor()
            decompressor.decompress(packed[:cut])
            with pytest.raises(vesk.TruncatedError):
                decompressor.flush()
    # One-shot decompression and damage other than truncation stay vesk.Error alone.
    with pytest.raises(vesk.Error):
        vesk.decompress(packed[:-1])
    damaged = bytearray(vesk.compress(data[:20000], checksum=True, segments=False))
    damaged[-1] ^= 1
    with pytest.raises(vesk.Error) as raised:
        vesk.open(io.BytesIO(bytes(damaged))).read()
    assert raised.value.status == vesk.ERROR_CHECKSUM and not isinstance(raised.value, EOFError)


def test_append_a_stream(tmp_path):
    path = tmp_path / "log.vesk"
    first, second = text(30000, 62), SMALL_SEGMENTS
    with vesk.open(path, "ab") as f:  # a new file
        f.write(first)
    with vesk.open(path, "a", segments=65536, block_size=16384) as f:
        f.write(second)
    assert path.read_bytes() == vesk.compress(first) + vesk.compress(second, segments=65536, block_size=16384)
    with vesk.open(path) as f:
        assert f.read() == first + second
    before = path.read_bytes()
    with vesk.open(path, "ab"):
        pass  # nothing written: no empty stream after the others
    assert path.read_bytes() == before
    with vesk.open(path, "at", encoding="utf-8") as f:
        f.write("and a line\n")
    assert vesk.decompress(path.read_bytes()) == first + second + b"and a line\n"
    # An empty file appended to: the empty stream, as "w" writes it.
    empty = tmp_path / "empty.vesk"
    with vesk.open(empty, "a"):
        pass
    assert empty.read_bytes() == vesk.compress(b"") and vesk.decompress(empty.read_bytes()) == b""
    out = io.BytesIO(vesk.compress(first))
    out.seek(0, io.SEEK_END)
    with vesk.open(out, "ab") as f:
        f.write(b"tail")
    assert vesk.decompress(out.getvalue()) == first + b"tail"


def test_decompressor_attributes():
    decompressor = vesk.Decompressor()
    assert decompressor.unused_data == b"" and not decompressor.eof and decompressor.needs_input
    restored = decompressor.decompress(MANY)
    assert not decompressor.eof and decompressor.unused_data == b""
    restored += decompressor.flush()
    assert restored == SMALL_SEGMENTS and decompressor.eof and not decompressor.needs_input
    assert decompressor.unused_data == b""
    # Bytes after the file are refused, never handed back as unused data.
    decompressor = vesk.Decompressor()
    with pytest.raises(vesk.Error):
        decompressor.decompress(PLAIN + b"junk after")
        decompressor.flush()
    assert isinstance(decompressor.eof, bool) and not decompressor.eof


def test_needs_input_while_output_is_held_back():
    # Output cut by max_length waits in the decompressor: needs_input is
    # False until it has all been taken (the library may hold restored
    # bytes back until the end of the input is declared: then flush()).
    packed = vesk.compress(SMALL_SEGMENTS, segments=False, block_size=16384)
    decompressor = vesk.Decompressor()
    out = decompressor.decompress(packed, 1000)
    if len(out) < 1000:
        assert decompressor.needs_input
        out += decompressor.flush(1000 - len(out))
    assert len(out) == 1000 and not decompressor.needs_input and not decompressor.eof
    calls = 0
    while not decompressor.eof:
        assert not decompressor.needs_input
        out += decompressor.flush(5000)
        calls += 1
    assert calls >= len(SMALL_SEGMENTS) // 5000 and out == SMALL_SEGMENTS
    assert not decompressor.needs_input


def test_starting_again_after_a_failure():
    # A file damaged in its second segment: the first restores, the read
    # fails, and a seek back starts again (it does not repeat the failure
    # of the decompressor left behind).
    damaged = bytearray(MANY)
    first_segment = 65536
    where = len(damaged) // 2
    damaged[where: where + 64] = bytes(64)
    for fileobj in (io.BytesIO(bytes(damaged)), io.BufferedReader(ByteRangeFile(bytes(damaged)))):
        with vesk.open(fileobj) as f:
            with pytest.raises(vesk.Error) as first:
                f.read()
            assert "failed earlier" not in str(first.value)
            assert f.seek(0) == 0
            assert f.read(100) == SMALL_SEGMENTS[:100]
            f.seek(0)
            with pytest.raises(vesk.Error) as again:
                while f.read(first_segment):
                    pass
            assert "failed earlier" not in str(again.value) and again.value.status == first.value.status
            assert f.seek(0) == 0
            with pytest.raises(vesk.Error) as third:
                f.read()
            assert "failed earlier" not in str(third.value)


def test_read_info_and_header():
    info = vesk.read_info(MANY)
    assert info == (len(SMALL_SEGMENTS), 7, True, vesk.read_header(MANY))
    assert vesk.read_header(MANY).uncompressed_length == 65536  # the first segment's
    assert vesk.read_info(PLAIN + MANY) == (50000, 1, False, vesk.read_header(PLAIN))
    assert vesk.read_info(PLAIN) == (50000, 1, False, vesk.read_header(PLAIN))
    assert vesk.read_info(memoryview(MANY)).complete


@pytest.mark.parametrize("packed", [MANY, PLAIN + MANY, PLAIN, MANY + PLAIN, SEGMENTED],
                         ids=["segmented", "plain then segmented", "plain", "segmented then plain", "large"])
def test_read_info_of_files(tmp_path, packed):
    expected = vesk.read_info(packed)
    path = tmp_path / "info.vesk"
    path.write_bytes(packed)
    assert vesk.read_info(path) == expected and vesk.read_info(str(path)) == expected
    with open(path, "rb") as f:
        assert vesk.read_info(f) == expected
    assert vesk.read_info(io.BytesIO(packed)) == expected
    assert vesk.read_info(io.BufferedReader(ByteRangeFile(packed))) == expected
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        assert vesk.read_info(mapped) == expected
        if expected.complete:
            assert vesk.segments(mapped) == vesk.segments(packed)
    raw = ByteRangeFile(packed)
    vesk.read_info(raw)
    assert raw.reads <= 3  # the header, the index's size, the index
    with pytest.raises(vesk.Error):
        vesk.read_info(MANY[:5])
