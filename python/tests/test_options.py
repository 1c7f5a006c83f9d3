"""Parameters: what each accepts and the clear error for what it does not,
including the streaming compressor's length and the options this build of
libvesk does not have yet."""
import io

import pytest

import vesk
from conftest import text


@pytest.mark.parametrize("kwargs,error", [
    ({"mode": "x"}, ValueError),
    ({"mode": "mc"}, ValueError),
    ({"mode": 0x4}, ValueError),
    ({"mode": True}, TypeError),
    ({"mode": 1.5}, TypeError),
    ({"level": 0}, ValueError),
    ({"level": 10}, ValueError),
    ({"level": True}, TypeError),
    ({"level": "6"}, TypeError),
    ({"block_size": -1}, ValueError),
    ({"block_size": 1 << 32}, ValueError),
    ({"block_size": 1.5}, TypeError),
    ({"threads": -2}, ValueError),
    ({"threads": "4"}, TypeError),
    ({"segments": -5}, ValueError),
])
def test_refused_compression_parameters(kwargs, error):
    with pytest.raises(error):
        vesk.compress(b"data", **kwargs)
    with pytest.raises(error):
        vesk.Compressor(4, **kwargs)
    with pytest.raises(error):
        vesk.open("/nonexistent/never-created.vesk", "wb", **{("compression" if k == "mode" else k): v
                                                             for k, v in kwargs.items()})


@pytest.mark.parametrize("kwargs,status", [
    ({"block_size": 0}, vesk.ERROR_BLOCK_SIZE_ZERO),
    ({"tar": True}, vesk.ERROR_NOT_TAR),
])
def test_library_refusals(kwargs, status):
    with pytest.raises(vesk.Error) as raised:
        vesk.compress(b"some data, not a tar archive", **kwargs)
    assert raised.value.status == status


def test_block_size_above_the_largest_is_fine_for_small_data():
    # The effective block size is limited to the data's length.
    packed = vesk.compress(b"small", block_size=0xFFFFFFFF)
    assert vesk.read_header(packed).block_size == 5
    assert vesk.decompress(vesk.compress(b"", block_size=0)) == b""


def test_compressor_needs_the_length():
    with pytest.raises(TypeError, match="total length of the input up front"):
        vesk.Compressor(segments=False)
    vesk.Compressor(segments=True)  # segments need no length
    with pytest.raises(ValueError):
        vesk.Compressor(-1)
    compressor = vesk.Compressor(5)
    compressor.compress(b"abc")
    with pytest.raises(vesk.Error) as raised:
        compressor.flush()
    assert raised.value.status == vesk.ERROR_LENGTH
    with pytest.raises(ValueError, match="has ended"):
        compressor.compress(b"de")
    done = vesk.Compressor(2)
    done.compress(b"ok")
    done.flush()
    with pytest.raises(ValueError, match="has ended"):
        done.flush()


def test_segment_sizes():
    data = text(300000, 42)
    assert vesk.compress(data, segments=True) == vesk.compress(data, segments=vesk.DEFAULT_SEGMENT_SIZE)
    # Data that fits in one segment is that one stream, as without segments.
    assert vesk.compress(data, segments=1 << 20) == vesk.compress(data)
    with pytest.raises(vesk.Error):
        vesk.compress(data, segments=vesk.MAX_SEGMENT_SIZE + 1)


def test_memory_limit():
    # One thread takes about 6.2 bytes per byte of block plus 3 MiB: some
    # 8 MiB for 1 MiB blocks, far beyond 2 MiB and far below 64 MiB.
    data = text(3 << 20, 41)
    packed = vesk.compress(data, block_size=1 << 20)
    for call in (lambda limit: vesk.decompress(packed, memlimit=limit),
                 lambda limit: vesk.decompress(packed, threads=4, memlimit=limit),
                 lambda limit: _pieces(packed, limit),
                 lambda limit: vesk.open(io.BytesIO(packed), memlimit=limit).read()):
        with pytest.raises(vesk.Error) as raised:
            call(2 << 20)
        assert raised.value.status == vesk.ERROR_MEMORY_LIMIT
        assert call(64 << 20) == data
    with pytest.raises(ValueError):
        vesk.Decompressor(memlimit=0)


def _pieces(packed, limit):
    decompressor = vesk.Decompressor(memlimit=limit)
    return decompressor.decompress(packed[:100000]) + decompressor.decompress(packed[100000:]) + decompressor.flush()


def test_module_metadata():
    assert vesk.library_version == vesk.__version__
    assert vesk.library_version.count(".") == 2
    assert issubclass(vesk.Error, ValueError)
    assert vesk.DEFAULT_BLOCK_SIZE == 8 << 20 and vesk.HEADER_SIZE == 13
