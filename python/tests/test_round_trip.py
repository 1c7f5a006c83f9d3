"""Round trips through the one-shot functions and the incremental objects, in
every mode and size class, and the bytes they agree on."""
import pytest

import vesk
from conftest import MODES, SAMPLES, TAR_SAMPLE

CASES = [(name, mode) for name in SAMPLES for mode in MODES]


@pytest.mark.parametrize("name,mode", CASES)
def test_one_shot_round_trip(name, mode):
    data, block_size = SAMPLES[name]
    packed = vesk.compress(data, mode=mode, block_size=block_size)
    assert vesk.decompress(packed) == data
    header = vesk.read_header(packed)
    assert header.uncompressed_length == len(data)
    assert header.max_block_size == block_size
    assert header.flags == vesk._options.flags_for(mode)


@pytest.mark.parametrize("name,mode", CASES)
def test_checksum_round_trip(name, mode):
    data, block_size = SAMPLES[name]
    plain = vesk.compress(data, mode=mode, block_size=block_size, checksum=False)
    checked = vesk.compress(data, mode=mode, block_size=block_size, checksum=True)
    assert vesk.compress(data, mode=mode, block_size=block_size) == checked  # on by default
    # The trailer: "VKCS" and the CRC-32C, after the stream without it.
    assert checked[: len(plain)] == plain and checked[len(plain): len(plain) + 4] == b"VKCS"
    assert len(checked) == len(plain) + 8
    assert vesk.decompress(checked) == data


@pytest.mark.parametrize("mode", MODES)
def test_bytes_do_not_depend_on_threads(mode):
    data, block_size = SAMPLES["threads"]
    one = vesk.compress(data, mode=mode, block_size=block_size, threads=1)
    for threads in (2, 5, None):
        assert vesk.compress(data, mode=mode, block_size=block_size, threads=threads) == one
    for threads in (1, 3, None):
        assert vesk.decompress(one, threads=threads) == data


@pytest.mark.parametrize("mode", MODES)
def test_tar_aware_round_trip(mode):
    packed = vesk.compress(TAR_SAMPLE, mode=mode, tar=True)
    assert vesk.read_header(packed).archive_kind == vesk.ARCHIVE_TAR
    assert packed != vesk.compress(TAR_SAMPLE, mode=mode)
    assert vesk.decompress(packed) == TAR_SAMPLE


# Piece sizes for the incremental objects: single bytes, odd sizes that cut
# blocks and the header anywhere, and everything at once.
PIECES = [1, 7, 4093, 1 << 20]


@pytest.mark.parametrize("piece", PIECES)
@pytest.mark.parametrize("name", ["empty", "small_text", "several_blocks", "tiny_blocks", "random"])
def test_compressor_in_pieces_matches_one_shot(name, piece):
    data, block_size = SAMPLES[name]
    if piece == 1 and len(data) > 30000:
        data = data[:30000]
    for mode in ("default", "m"):
        compressor = vesk.Compressor(len(data), mode=mode, block_size=block_size)
        out = b"".join(compressor.compress(data[i: i + piece]) for i in range(0, len(data), piece))
        out += compressor.flush()
        assert out == vesk.compress(data, mode=mode, block_size=block_size)
        assert compressor.compressed_size == len(out)


@pytest.mark.parametrize("piece", PIECES)
@pytest.mark.parametrize("name", ["empty", "small_text", "several_blocks", "tiny_blocks", "random"])
def test_decompressor_in_pieces(name, piece):
    data, block_size = SAMPLES[name]
    if piece == 1:
        data = data[:12000]  # a hand-over between threads per byte: kept short
    for mode in ("default", "ar"):
        packed = vesk.compress(data, mode=mode, block_size=block_size, checksum=True)
        decompressor = vesk.Decompressor()
        out = b"".join(decompressor.decompress(packed[i: i + piece]) for i in range(0, len(packed), piece))
        assert not decompressor.eof  # the end is known only once the input is declared complete
        out += decompressor.flush()
        assert decompressor.eof
        assert out == data
        assert decompressor.header == vesk.read_header(packed)


@pytest.mark.parametrize("max_length", [1, 1000, 65536])
def test_decompressor_max_length(max_length):
    data, block_size = SAMPLES["several_blocks"]
    packed = vesk.compress(data, block_size=block_size)
    decompressor = vesk.Decompressor()
    out = []
    feed = iter(range(0, len(packed), 50000))
    while not decompressor.eof:
        if decompressor.needs_input:
            start = next(feed, None)
            if start is None:
                piece = decompressor.flush(max_length)
            else:
                piece = decompressor.decompress(packed[start: start + 50000], max_length)
        else:
            piece = decompressor.decompress(b"", max_length)
        assert len(piece) <= max_length
        out.append(piece)
    assert b"".join(out) == data
    # After the end: empty flushes are fine, more input is not.
    assert decompressor.flush() == b""
    with pytest.raises(EOFError):
        decompressor.decompress(b"x")


def test_buffer_types():
    data = SAMPLES["small_text"][0]
    packed = vesk.compress(data)
    assert vesk.compress(bytearray(data)) == packed
    assert vesk.compress(memoryview(data)) == packed
    assert vesk.decompress(bytearray(packed)) == data
    assert vesk.decompress(memoryview(packed)) == data
    with pytest.raises(TypeError):
        vesk.compress("text is not bytes")


def test_mode_spellings():
    data = SAMPLES["small_text"][0]
    assert vesk.compress(data, mode="m") == vesk.compress(data, mode=vesk.FLAGS_MAX_COMPRESSION)
    assert vesk.compress(data, mode="ra") == vesk.compress(data, mode="ar")
    assert vesk.compress(data, mode="-f") == vesk.compress(data, mode="r")
    assert vesk.compress(data, mode="") == vesk.compress(data, mode="default")
    assert vesk.compress(data, mode="") == vesk.compress(data, level=1, block_size=8 << 20)
    assert vesk.compress(data) == vesk.compress(data, mode="m", level=1, block_size=8 << 20)


def test_output_far_larger_than_the_input():
    # Beyond 64 MiB and 64 times the input, decompress() gathers the output
    # as it comes instead of trusting the header's length up front.
    data = bytes(65 << 20) + b"end"
    packed = vesk.compress(data, mode="r", threads=1, segments=False)
    assert len(packed) * 64 < len(data)
    assert vesk.decompress(packed) == data


@pytest.mark.parametrize("piece", [1000, 512, 100000])
def test_tar_aware_in_pieces(piece):
    expected = vesk.compress(TAR_SAMPLE, mode="r", tar=True)
    compressor = vesk.Compressor(len(TAR_SAMPLE), mode="r", tar=True)
    out = b"".join(compressor.compress(TAR_SAMPLE[i: i + piece]) for i in range(0, len(TAR_SAMPLE), piece))
    assert out + compressor.flush() == expected
    # A stream announced as tar-aware refuses data that is not an archive.
    compressor = vesk.Compressor(1024, tar=True)
    with pytest.raises(vesk.Error) as raised:
        compressor.compress(b"\xff" * 1024)
        compressor.flush()
    assert raised.value.status == vesk.ERROR_NOT_TAR


@pytest.mark.parametrize("segment_size", [5000, 65536, 1 << 20])
@pytest.mark.parametrize("mode", ["default", "m"])
def test_segments(mode, segment_size):
    data, block_size = SAMPLES["several_blocks"]
    packed = vesk.compress(data, mode=mode, block_size=block_size, segments=segment_size, checksum=True)
    assert vesk.decompress(packed) == data
    assert vesk.decompress(packed, threads=3) == data
    # Without the length up front, in pieces: the same bytes.
    compressor = vesk.Compressor(mode=mode, block_size=block_size, segments=segment_size, checksum=True)
    out = b"".join(compressor.compress(data[i: i + 70001]) for i in range(0, len(data), 70001))
    assert out + compressor.flush() == packed
    decompressor = vesk.Decompressor()
    restored = b"".join(decompressor.decompress(packed[i: i + 9999]) for i in range(0, len(packed), 9999))
    assert restored + decompressor.flush() == data


def test_joined_streams_restore_their_concatenation():
    first, second = SAMPLES["small_text"][0], SAMPLES["random"][0]
    joined = vesk.compress(first, mode="m") + vesk.compress(second, checksum=True)
    assert vesk.decompress(joined) == first + second
    decompressor = vesk.Decompressor()
    assert decompressor.decompress(joined) + decompressor.flush() == first + second
