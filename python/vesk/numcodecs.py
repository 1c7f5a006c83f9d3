"""vesk.numcodecs - Vesk as a numcodecs codec (id "vesk"), so that zarr
arrays and Dask arrays stored with zarr keep their chunks compressed with
Vesk:

    import zarr, vesk.numcodecs
    z = zarr.zeros((1000, 1000), chunks=(100, 1000), compressor=vesk.numcodecs.Vesk(level=6))

Importing this module registers the codec with numcodecs (importing vesk
does too when numcodecs has been imported before it), and the package's
entry point "numcodecs.codecs" lets numcodecs find it for arrays written
elsewhere. A chunk is one Vesk file, byte for byte what vesk.compress gives
for it with the same parameters.
"""

import numcodecs.abc
from numcodecs.compat import ensure_bytes, ensure_contiguous_ndarray, ndarray_copy
from numcodecs.registry import codec_registry, register_codec

import vesk

__all__ = ["Vesk"]


class Vesk(numcodecs.abc.Codec):
    """The Vesk codec. level: the program's -1 to -9 (6 unless given); mode:
    switch letters replacing the level's ("", "a", "r", "ar", "m"); block_size:
    the largest block instead of the level's; checksum: the CRC-32C trailer
    (on by default). threads: what each chunk's call may use (1: arrays are
    usually compressed a chunk per thread or worker)."""

    codec_id = "vesk"

    def __init__(self, level=None, mode=None, block_size=None, checksum=True, threads=1):
        self.level = level
        self.mode = mode
        self.block_size = block_size
        self.checksum = bool(checksum)
        self.threads = threads
        # Refuse bad parameters here, not at the first chunk.
        vesk.compress(b"", level=level, mode=mode, block_size=block_size, checksum=checksum, threads=1)

    def encode(self, buf):
        data = ensure_contiguous_ndarray(buf)
        return vesk.compress(memoryview(data).cast("B"), level=self.level, mode=self.mode,
                             block_size=self.block_size, checksum=self.checksum, threads=self.threads)

    def decode(self, buf, out=None):
        restored = vesk.decompress(ensure_bytes(buf), threads=self.threads)
        return ndarray_copy(restored, out)

    def __repr__(self):
        return "Vesk(level=%r, mode=%r, block_size=%r, checksum=%r, threads=%r)" % (
            self.level, self.mode, self.block_size, self.checksum, self.threads)


if codec_registry.get(Vesk.codec_id) is not Vesk:
    register_codec(Vesk)
