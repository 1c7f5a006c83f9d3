"""vesk.open and VeskFile as file objects, as bz2.BZ2File behaves: partial
reads, readline, iteration, seeking, text mode, writing then reading."""
import io
import os

import pytest

import vesk
from conftest import SAMPLES, text

DATA, BLOCK_SIZE = SAMPLES["several_blocks"]


@pytest.fixture
def packed_file(tmp_path):
    path = tmp_path / "sample.vesk"
    path.write_bytes(vesk.compress(DATA, block_size=BLOCK_SIZE))
    return path


def test_partial_reads(packed_file):
    with vesk.open(packed_file) as f:
        assert f.read(0) == b""
        assert f.read(10) == DATA[:10]
        assert f.read(100000) == DATA[10:100010]
        assert f.peek(1)[:1] == DATA[100010:100011]
        assert f.read1(5) == DATA[100010:100015]
        buffer = bytearray(70000)
        assert f.readinto(buffer) == 70000 and buffer == DATA[100015:170015]
        assert f.tell() == 170015
        assert f.read() == DATA[170015:]
        assert f.read() == b"" and f.read(5) == b""


def test_read1_until_the_end(packed_file):
    pieces = []
    with vesk.open(packed_file) as f:
        while True:
            piece = f.read1()
            if not piece:
                break
            pieces.append(piece)
    assert b"".join(pieces) == DATA


def test_lines(packed_file):
    lines = DATA.splitlines(keepends=True)
    with vesk.open(packed_file) as f:
        assert f.readline() == lines[0]
        assert f.readline(5) == lines[1][:5]
        assert f.readline() == lines[1][5:]
        assert list(f) == lines[2:]
    with vesk.open(packed_file) as f:
        assert f.readlines() == lines


@pytest.mark.parametrize("whence,offset,expected", [
    (io.SEEK_SET, 123456, 123456),
    (io.SEEK_SET, 0, 0),
    (io.SEEK_CUR, -100, 200000 - 100),
    (io.SEEK_CUR, 5000, 205000),
    (io.SEEK_END, -10, len(DATA) - 10),
    (io.SEEK_END, 0, len(DATA)),
    (io.SEEK_SET, len(DATA) + 50, len(DATA)),  # beyond the end stops at the end, as in bz2
])
def test_seek(packed_file, whence, offset, expected):
    with vesk.open(packed_file) as f:
        assert f.seekable()
        f.read(200000)
        assert f.seek(offset, whence) == expected
        assert f.tell() == expected
        assert f.read(1000) == DATA[expected: expected + 1000]
        # Backwards after the end, and forwards again.
        f.seek(0, io.SEEK_END)
        assert f.seek(7) == 7 and f.read(3) == DATA[7:10]


def test_text_mode(tmp_path):
    path = tmp_path / "notes.vesk"
    lines = ["première ligne\n", "zweite Zeile\n", "\n", "last line without newline"]
    with vesk.open(path, "wt", encoding="utf-8", compression="m") as f:
        for line in lines:
            f.write(line)
    assert vesk.decompress(path.read_bytes()).decode("utf-8") == "".join(lines)
    with vesk.open(path, "rt", encoding="utf-8") as f:
        assert f.readline() == lines[0]
        assert f.read() == "".join(lines[1:])
    with vesk.open(path, "rt", encoding="utf-8", newline="") as f:
        assert list(f) == lines
    with pytest.raises(ValueError):
        vesk.open(path, "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        vesk.open(path, "rtb")


@pytest.mark.parametrize("mode", ["default", "a", "r", "ar", "m"])
@pytest.mark.parametrize("given_length", [False, True])
def test_write_then_read(tmp_path, mode, given_length):
    path = tmp_path / "written.vesk"
    length = len(DATA) if given_length else None
    with vesk.open(path, "wb", compression=mode, block_size=BLOCK_SIZE, length=length) as f:
        assert f.writable() and not f.readable() and not f.seekable()
        position = 0
        for step in (1, 10, 4096, 70000, 250000):
            assert f.write(DATA[position: position + step]) == len(DATA[position: position + step])
            position += step
        f.writelines([memoryview(DATA)[position: position + 100], DATA[position + 100:]])
        assert f.tell() == len(DATA)
    assert path.read_bytes() == vesk.compress(DATA, mode=mode, block_size=BLOCK_SIZE)
    with vesk.open(path) as f:
        assert f.read() == DATA


def test_write_with_segments_streams(tmp_path):
    # With segments the length is not needed: the data is compressed as it comes.
    path = tmp_path / "segmented.vesk"
    with vesk.open(path, "wb", segments=65536, block_size=BLOCK_SIZE) as f:
        assert f._spool is None
        for start in range(0, len(DATA), 33333):
            f.write(DATA[start: start + 33333])
    assert path.read_bytes() == vesk.compress(DATA, segments=65536, block_size=BLOCK_SIZE)
    with vesk.open(path) as f:
        assert f.read() == DATA


def test_write_gathers_beyond_memory(tmp_path):
    # More than the 16 MiB gathered in memory: the rest goes to a temporary file.
    data = text(17 << 20, 21)
    path = tmp_path / "large.vesk"
    with vesk.open(path, "wb") as f:
        for start in range(0, len(data), 1 << 20):
            f.write(data[start: start + (1 << 20)])
    assert path.read_bytes() == vesk.compress(data)


def test_write_with_a_wrong_length(tmp_path):
    path = tmp_path / "wrong.vesk"
    with pytest.raises(vesk.Error) as raised:
        with vesk.open(path, "wb", length=10) as f:
            f.write(b"12345")
    assert raised.value.status == vesk.ERROR_LENGTH
    f = vesk.open(path, "wb", length=3)
    with pytest.raises(vesk.Error) as raised:
        f.write(b"1234")
    assert raised.value.status == vesk.ERROR_LENGTH
    f.close()  # a failed stream still closes its file
    assert f.closed


def test_file_objects_as_targets():
    out = io.BytesIO()
    with vesk.VeskFile(out, "w", compression="m") as f:
        f.write(DATA)
        assert f.mode == "wb"
    assert not out.closed  # a file object passed in stays open
    out.seek(0)
    with vesk.VeskFile(out) as f:
        assert f.mode == "rb"
        assert f.read() == DATA


def test_exclusive_creation(tmp_path):
    path = tmp_path / "new.vesk"
    with vesk.open(path, "x") as f:
        f.write(b"once")
    with pytest.raises(FileExistsError):
        vesk.open(path, "xb")
    with vesk.open(os.fsencode(path)) as f:
        assert f.read() == b"once"


def test_closed_and_wrong_direction(packed_file, tmp_path):
    f = vesk.open(packed_file)
    with pytest.raises(io.UnsupportedOperation):
        f.write(b"x")
    f.close()
    f.close()
    assert f.closed
    with pytest.raises(ValueError):
        f.read()
    w = vesk.open(tmp_path / "w.vesk", "wb")
    with pytest.raises(io.UnsupportedOperation):
        w.read()
    with pytest.raises(io.UnsupportedOperation):
        w.seek(0)
    w.close()
    for mode in ("", "r+", "rw", "wa", "a+"):  # "" as bz2 refuses it
        with pytest.raises(ValueError):
            vesk.open(packed_file, mode)
        with pytest.raises(ValueError):
            vesk.open(io.BytesIO(packed_file.read_bytes()), mode)
    with pytest.raises(TypeError):
        vesk.open(42.0)


def test_missing_file_is_an_oserror(tmp_path):
    with pytest.raises(FileNotFoundError):
        vesk.open(tmp_path / "absent.vesk")


def test_name_and_fileno(packed_file):
    with open(packed_file, "rb") as raw, vesk.open(raw) as f:
        assert f.name == str(packed_file)
        assert f.fileno() == raw.fileno()
    with vesk.open(str(packed_file)) as f:
        assert f.name == str(packed_file)


def test_tarfile_over_vesk_files(tmp_path):
    # tarfile writes and reads an archive through the file objects, and the
    # archive compressed tar-aware is the program's .tar file.
    import tarfile
    path = tmp_path / "archive.tar.vesk"
    members = {"a.txt": text(3000, 31), "dir/b.txt": text(70000, 32)}
    with vesk.open(path, "wb", compression="m") as f:
        with tarfile.open(fileobj=f, mode="w", format=tarfile.USTAR_FORMAT) as archive:
            for name, data in members.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
    with vesk.open(path) as f, tarfile.open(fileobj=f, mode="r") as archive:
        assert {m.name: archive.extractfile(m).read() for m in archive.getmembers()} == members
    tar_bytes = vesk.decompress(path.read_bytes())
    assert vesk.decompress(vesk.compress(tar_bytes, mode="m", tar=True)) == tar_bytes
