"""Damaged, truncated and stray input raises vesk.Error (a ValueError) with
the library's message, through every way in, and leaks nothing."""
import ctypes
import ctypes.util
import gc
import io

import pytest

import vesk
from conftest import SAMPLES

def flipped(data, position, mask=0x10):
    out = bytearray(data)
    out[position] ^= mask
    return bytes(out)


def header_with(data, *, max_block_size=None, length=None, flags=None):
    out = bytearray(data)
    if max_block_size is not None:
        out[0:4] = max_block_size.to_bytes(4, "little")
    if length is not None:
        out[4:8] = length.to_bytes(4, "little")
    if flags is not None:
        out[8:12] = flags.to_bytes(4, "little")
    return bytes(out)


def damaged_cases(data, block_size):
    """(name, bytes, expected status) for streams of data damaged in every way."""
    packed = vesk.compress(data, mode="m", block_size=block_size, checksum=True)
    raw = vesk.compress(data, block_size=block_size)
    return [
        ("nothing", b"", vesk.ERROR_DAMAGED),
        ("half a header", packed[:7], vesk.ERROR_DAMAGED),
        ("header only", packed[:13], vesk.ERROR_DAMAGED),
        ("truncated in the first block", packed[:500], vesk.ERROR_DAMAGED),
        ("truncated in the trailer", packed[:-3], vesk.ERROR_DAMAGED),
        ("raw stream truncated", raw[:len(raw) // 2], vesk.ERROR_DAMAGED),
        ("stray bytes after the stream", raw + b"\0\0\0\0", vesk.ERROR_DAMAGED),
        ("a stream joined by zeros", raw + raw[:13] + bytes(len(raw) - 13), vesk.ERROR_DAMAGED),
        ("checksum changed", flipped(packed, len(packed) - 1), vesk.ERROR_CHECKSUM),
        ("unknown flag bit", header_with(raw, flags=0x40), vesk.ERROR_DAMAGED),
        ("block size beyond the largest", header_with(raw, max_block_size=0xFFFFFFFF, length=0xFFFFFFF0),
         vesk.ERROR_BLOCK_SIZE_TOO_LARGE),
        ("length longer than the data", header_with(raw, length=len(data) + 1000), vesk.ERROR_DAMAGED),
        ("length of gigabytes", header_with(raw, length=0xFFFFFF00), vesk.ERROR_DAMAGED),
    ]


DAMAGED = damaged_cases(*SAMPLES["several_blocks"])
# The same kinds of damage on a small sample, for the rounds of the leak test.
DAMAGED_SMALL = damaged_cases(SAMPLES["small_text"][0], 4096)


def test_header_fields_are_little_endian():
    packed = DAMAGED[2][1]
    header = vesk.read_header(packed)
    assert header_with(packed, max_block_size=header.max_block_size, length=header.uncompressed_length,
                       flags=header.flags) == packed
    assert header.uncompressed_length == len(SAMPLES["several_blocks"][0])


@pytest.mark.parametrize("name,data,status", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_one_shot_refuses(name, data, status):
    with pytest.raises(vesk.Error) as raised:
        vesk.decompress(data)
    assert raised.value.status == status
    assert isinstance(raised.value, ValueError)
    assert str(raised.value) in ("damaged or truncated compressed data",
                                 "checksum mismatch: the restored data is damaged",
                                 "block size larger than the largest supported")


@pytest.mark.parametrize("name,data,status", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_decompressor_refuses(name, data, status):
    decompressor = vesk.Decompressor()
    with pytest.raises(vesk.Error) as raised:
        for start in range(0, len(data), 30000):
            decompressor.decompress(data[start: start + 30000])
        decompressor.flush()
    assert raised.value.status == status
    with pytest.raises(ValueError):
        decompressor.decompress(b"more")  # a failed decompressor takes nothing more


@pytest.mark.parametrize("name,data,status", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_file_refuses(name, data, status):
    with pytest.raises(vesk.Error) as raised:
        with vesk.open(io.BytesIO(data)) as f:
            f.read()
    assert raised.value.status == status


def test_every_truncation_is_refused():
    small = vesk.compress(SAMPLES["small_text"][0][:3000], mode="ar", checksum=True)
    for length in range(len(small)):
        if length == len(small) - 8:
            # Without its whole trailer the stream is a sound one without a checksum.
            assert vesk.decompress(small[:length]) == SAMPLES["small_text"][0][:3000]
            continue
        with pytest.raises(vesk.Error):
            vesk.decompress(small[:length])


def test_flipped_bits_never_crash():
    # Damage without a checksum may decode to other bytes of the same length;
    # it must never crash, hang or return a different length.
    small = vesk.compress(SAMPLES["small_text"][0][:3000], mode="m")
    for position in range(13, len(small), 7):
        try:
            restored = vesk.decompress(flipped(small, position, 1 << (position % 8)))
        except vesk.Error:
            continue
        assert len(restored) == 3000


# ---- leaks -------------------------------------------------------------------

class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


def _malloc_in_use():
    """Bytes the C allocator has handed out and not taken back (glibc)."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("needs glibc's mallinfo2")
    libc.mallinfo2.restype = _Mallinfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd


def _refuse_everything():
    for _, data, _ in DAMAGED_SMALL:
        for call in (lambda: vesk.decompress(data), lambda: vesk.decompress(data, threads=3),
                     lambda: vesk.open(io.BytesIO(data)).read()):
            with pytest.raises(vesk.Error):
                call()
        decompressor = vesk.Decompressor(threads=1)
        with pytest.raises(vesk.Error):
            decompressor.decompress(data)
            decompressor.flush()
    compressor = vesk.Compressor(10)
    with pytest.raises(vesk.Error):
        compressor.compress(b"more than ten bytes")
    with pytest.raises(vesk.Error):
        vesk.compress(b"not a tar archive", tar=True)


def test_refusals_leak_nothing():
    for _ in range(3):  # warm up the allocator's caches and Python's
        _refuse_everything()
    gc.collect()
    before = _malloc_in_use()
    rounds = 100
    for _ in range(rounds):
        _refuse_everything()
    gc.collect()
    grown = _malloc_in_use() - before
    print("C heap grown by %d bytes over %d rounds" % (grown, rounds))
    # A round refuses every damaged case on each path, so a context leaked
    # by one path (some 70 bytes a refusal, 12 refusals a round) adds 80 kB;
    # the allocator's own caches move by a few hundred bytes.
    assert grown < 8192, "C heap grew by %d bytes over %d rounds" % (grown, rounds)
