"""The segment index from Python: vesk.segments over bytes, paths and any
seekable file object, reading the index alone; one segment decoded from its
own bytes alone; segments compressed one by one and an index that join into
the file compress() and the program write; seeks that go straight to their
segment, counted in bytes read from the file."""
import io
import sys
import os
import subprocess

import pytest

import vesk
from conftest import ByteRangeFile, text

DATA = text(400000, 71)
SEGMENT_SIZE = 65536
# Seven segments of 64 KiB in blocks of 16 KiB, with their checksums.
PACKED = vesk.compress(DATA, mode="ar", block_size=16384, segments=SEGMENT_SIZE)
INDEX_SIZE = 20 + 8 * 7



def expected_segments():
    out, compressed, restored = [], 0, 0
    for start in range(0, len(DATA), SEGMENT_SIZE):
        piece = DATA[start: start + SEGMENT_SIZE]
        size = len(vesk.compress(piece, mode="ar", block_size=16384))
        out.append(vesk.Segment(compressed, size, restored, len(piece)))
        compressed += size
        restored += len(piece)
    assert compressed + INDEX_SIZE == len(PACKED)
    return out


def test_segments_from_every_kind_of_file(tmp_path):
    expected = expected_segments()
    path = tmp_path / "data.vesk"
    path.write_bytes(PACKED)
    assert vesk.segments(PACKED) == expected
    assert vesk.segments(memoryview(PACKED)) == expected
    assert vesk.segments(path) == expected and vesk.segments(str(path)) == expected
    with open(path, "rb") as f:
        assert vesk.segments(f) == expected
    assert vesk.segments(io.BytesIO(PACKED)) == expected
    counted = ByteRangeFile(PACKED)
    assert vesk.segments(counted) == expected
    assert counted.bytes_read == 12 + INDEX_SIZE  # the index's size, then the index


def test_files_without_an_index():
    for packed in (vesk.compress(DATA[:1000]), vesk.compress(DATA[:1000]) + PACKED):
        with pytest.raises(vesk.Error) as raised:
            vesk.segments(packed)
        assert raised.value.status == vesk.ERROR_NO_INDEX
    damaged = bytearray(PACKED)
    damaged[-INDEX_SIZE + 10] ^= 1  # an entry of the index: its CRC no longer holds
    with pytest.raises(vesk.Error) as raised:
        vesk.segments(bytes(damaged))
    assert raised.value.status == vesk.ERROR_DAMAGED


def test_one_segment_from_its_bytes_alone():
    segments = vesk.segments(PACKED)
    for segment in (segments[0], segments[3], segments[-1]):
        counted = ByteRangeFile(PACKED)
        restored = vesk.decompress_segment(counted, segment)
        assert restored == DATA[segment.restored_offset: segment.restored_offset + segment.restored_size]
        assert counted.bytes_read == segment.compressed_size
        assert vesk.decompress_segment(PACKED, segment, threads=2) == restored
    # A damaged segment, and an entry that does not match its segment.
    damaged = bytearray(PACKED)
    damaged[segments[2].compressed_offset + 40] ^= 0xFF
    with pytest.raises(vesk.Error):
        vesk.decompress_segment(bytes(damaged), segments[2])
    assert vesk.decompress_segment(bytes(damaged), segments[1])  # the others stand
    wrong = segments[2]._replace(restored_size=segments[2].restored_size - 1)
    with pytest.raises(vesk.Error, match="segment at %d" % wrong.compressed_offset):
        vesk.decompress_segment(PACKED, wrong)
    joined = segments[0]._replace(compressed_size=segments[0].compressed_size + segments[1].compressed_size,
                                  restored_size=2 * SEGMENT_SIZE)
    with pytest.raises(vesk.Error):
        vesk.decompress_segment(PACKED, joined)  # two streams are not one segment


def test_segments_compressed_one_by_one(vesk_program, tmp_path):
    pieces = [DATA[start: start + SEGMENT_SIZE] for start in range(0, len(DATA), SEGMENT_SIZE)]
    packed = [vesk.compress_segment(piece, number, mode="ar", block_size=16384, segment_size=SEGMENT_SIZE)
              for number, piece in reversed(list(enumerate(pieces)))][::-1]
    index = vesk.segment_index([(len(p), len(piece)) for p, piece in zip(packed, pieces)])
    assert b"".join(packed) + index == PACKED
    assert vesk.segment_index(vesk.segments(PACKED)) == PACKED[-INDEX_SIZE:]
    assert vesk.segment_index([(len(packed[0]), SEGMENT_SIZE)]) == b""  # one segment: no index
    # With the defaults, the program's segments (level 1 to be quick).
    data = text(9 << 20, 72)
    source = tmp_path / "input.txt"
    source.write_bytes(data)
    program = subprocess.run([vesk_program, "-1", "-c", str(source)], stdout=subprocess.PIPE, check=True).stdout
    size = 8 << 20
    parts = [data[:size], data[size:]]
    packed = [vesk.compress_segment(part, number, level=1) for number, part in enumerate(parts)]
    assert b"".join(packed) + vesk.segment_index([(len(p), len(part)) for p, part in zip(packed, parts)]) == program
    for refused in ([], [(len(packed[0]), size), (len(packed[1]), 0)]):
        with pytest.raises(vesk.Error):
            vesk.segment_index(refused)
    with pytest.raises(vesk.Error):
        vesk.compress_segment(b"x" * (SEGMENT_SIZE + 1), 0, segment_size=SEGMENT_SIZE)


def test_seeks_go_straight_to_their_segment():
    segments = vesk.segments(PACKED)
    counted = ByteRangeFile(PACKED)
    with vesk.open(counted, threads=1) as f:
        lines = DATA.splitlines(keepends=True)
        assert list(f) == lines
        for target in (3 * SEGMENT_SIZE + 777, 20, len(DATA) - 10):
            before = counted.bytes_read
            assert f.seek(target) == target
            assert f.read(100) == DATA[target: target + 100]
            # The segment of the target, and nothing else.
            segment = segments[target // SEGMENT_SIZE]
            assert counted.bytes_read - before == segment.compressed_size
        before = counted.bytes_read
        assert f.seek(-len(DATA), io.SEEK_END) == 0 and f.read(1) == DATA[:1]
        assert f.seek(-5, io.SEEK_END) == len(DATA) - 5 and f.read() == DATA[-5:]
        assert counted.bytes_read - before == segments[0].compressed_size + segments[-1].compressed_size
        before = counted.bytes_read
        assert f.seek(-3, io.SEEK_CUR) == len(DATA) - 3 and f.read() == DATA[-3:]  # within the segment in hand
        assert counted.bytes_read == before
        assert f.seek(SEGMENT_SIZE - 3) == SEGMENT_SIZE - 3
        assert f.read(6) == DATA[SEGMENT_SIZE - 3: SEGMENT_SIZE + 3]  # across a boundary
    with vesk.open(io.BytesIO(PACKED), threads=4) as f:
        assert f.seek(5 * SEGMENT_SIZE) == 5 * SEGMENT_SIZE
        assert f.read(SEGMENT_SIZE + 10) == DATA[5 * SEGMENT_SIZE: 6 * SEGMENT_SIZE + 10]
        assert f.seek(100) == 100 and f.readline() == DATA[100:].split(b"\n", 1)[0] + b"\n"
        position = f.tell()
        pieces = []
        while True:
            piece = f.read(30000)
            if not piece:
                break
            pieces.append(piece)
        assert f.tell() == len(DATA) and b"".join(pieces) == DATA[position:]


def test_a_damaged_segment_fails_the_read_and_a_seek_starts_again():
    segments = vesk.segments(PACKED)
    damaged = bytearray(PACKED)
    damaged[segments[4].compressed_offset + 40] ^= 0xFF
    for threads in (1, 3):
        with vesk.open(io.BytesIO(bytes(damaged)), threads=threads) as f:
            with pytest.raises(vesk.Error) as raised:
                while f.read(10000):
                    pass
            assert "failed earlier" not in str(raised.value)
            assert f.tell() <= segments[4].restored_offset
            f.seek(segments[5].restored_offset)
            assert f.read() == DATA[segments[5].restored_offset:]
            f.seek(0)
            assert f.read(50) == DATA[:50]


def test_a_remote_file_that_fsspec_opens():
    # A file object of fsspec's over a store read by byte ranges (as its
    # HTTP and object-store files are): the index alone to list the
    # segments, one segment to decode one, exact seeks by the index.
    import fsspec

    # The buffered file class of fsspec's byte-range stores sits beside its
    # AbstractFileSystem.
    AbstractFileSystem = fsspec.AbstractFileSystem
    AbstractBufferedFile = sys.modules[AbstractFileSystem.__module__].AbstractBufferedFile

    class Remote(AbstractBufferedFile):
        def __init__(self, data):
            self.data = data
            self.fetched = 0
            super().__init__(AbstractFileSystem(), "remote.vesk", mode="rb", block_size=4096, cache_type="none",
                             size=len(data))

        def _fetch_range(self, start, end):
            self.fetched += end - start
            return self.data[start:end]

    expected = expected_segments()
    remote = Remote(PACKED)
    assert vesk.segments(remote) == expected
    assert remote.fetched == 12 + INDEX_SIZE
    remote = Remote(PACKED)
    assert vesk.decompress_segment(remote, expected[4]) == DATA[4 * SEGMENT_SIZE: 5 * SEGMENT_SIZE]
    assert remote.fetched == expected[4].compressed_size
    remote = Remote(PACKED)
    with vesk.open(remote, threads=1) as f:
        assert f.seek(-20, io.SEEK_END) == len(DATA) - 20 and f.read() == DATA[-20:]
    assert remote.fetched == 12 + INDEX_SIZE + expected[-1].compressed_size
    with vesk.open(Remote(PACKED), threads=3) as f:
        assert f.read() == DATA
        assert f.seek(2 * SEGMENT_SIZE + 5) == 2 * SEGMENT_SIZE + 5 and f.read(10) == DATA[2 * SEGMENT_SIZE + 5:][:10]
