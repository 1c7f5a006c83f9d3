"""Out of memory raises MemoryError, from every way in, never vesk.Error or a
crash: each call runs in a child process whose address space is limited to
far less than the call's blocks need."""
import os
import subprocess
import sys

import pytest

import vesk

# AddressSanitizer reserves terabytes of address space: a limit on it
# cannot be set under the sanitizer.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="address space limits do not apply under AddressSanitizer")

CHILD = r"""
import resource, sys, vesk
packed = open(sys.argv[1], "rb").read()
data = bytes(40 << 20)
def vm():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
# Room for the data and the results (some 100 MB), not for 40 MiB blocks
# (the transforms take 6 to 13 bytes per byte of block).
limit = vm() + (120 << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
def pieces():
    decompressor = vesk.Decompressor(threads=1)
    return decompressor.decompress(packed) + decompressor.flush()
calls = {
    "compress": lambda: vesk.compress(data, block_size=40 << 20, threads=1),
    "Compressor": lambda: vesk.Compressor(len(data), block_size=40 << 20, threads=1, segments=False).compress(data),
    "decompress": lambda: vesk.decompress(packed, threads=1),
    "Decompressor": pieces,
}
for name, call in calls.items():
    try:
        call()
    except MemoryError:
        print(name, "MemoryError")
    except BaseException as error:
        print(name, type(error).__name__, error)
    else:
        print(name, "passed")
"""


def test_out_of_memory_raises_memoryerror(tmp_path):
    # 40 MiB of zeros in one block: a few hundred bytes to read, 250 MB to decode.
    packed = tmp_path / "zeros.vesk"
    packed.write_bytes(vesk.compress(bytes(40 << 20), block_size=40 << 20, segments=False))
    result = subprocess.run([sys.executable, "-c", CHILD, str(packed)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, env=dict(os.environ), timeout=600)
    lines = result.stdout.decode(errors="replace").splitlines()
    assert result.returncode == 0, lines
    assert lines == ["compress MemoryError", "Compressor MemoryError", "decompress MemoryError",
                     "Decompressor MemoryError"], lines
