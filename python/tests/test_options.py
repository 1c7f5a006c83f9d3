"""Parameters: what each accepts and the clear error for what it does not,
including the streaming compressor's length and the options this build of
libvesk does not have yet."""
import pytest

import vesk


@pytest.mark.parametrize("kwargs,error", [
    ({"mode": "x"}, ValueError),
    ({"mode": "mc"}, ValueError),
    ({"mode": 0x4}, ValueError),
    ({"mode": True}, TypeError),
    ({"mode": None}, TypeError),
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
        vesk.Compressor()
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


def test_segments_and_memory_limit_are_not_there_yet():
    # libvesk of this tree has neither; the error names what is missing.
    with pytest.raises(NotImplementedError, match="segment"):
        vesk.compress(b"data", segments=1 << 20)
    with pytest.raises(NotImplementedError, match="segment"):
        vesk.Compressor(segments=1 << 20)
    with pytest.raises(NotImplementedError, match="memlimit"):
        vesk.decompress(vesk.compress(b"data"), memlimit=1 << 30)
    with pytest.raises(NotImplementedError, match="memlimit"):
        vesk.Decompressor(memlimit=1 << 30)
    with pytest.raises(ValueError):
        vesk.Decompressor(memlimit=0)


def test_module_metadata():
    assert vesk.library_version == vesk.__version__
    assert vesk.library_version.count(".") == 2
    assert issubclass(vesk.Error, ValueError)
    assert vesk.DEFAULT_BLOCK_SIZE == 8 << 20 and vesk.HEADER_SIZE == 13
