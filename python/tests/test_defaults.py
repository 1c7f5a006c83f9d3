"""The module's defaults are the program's: vesk.compress(data), Compressor()
and open(..., "wb") write byte for byte what `vesk -c FILE` writes (level 6:
maximum compression, 8 MiB blocks, the CRC-32C trailer, segments), and
level=N what `vesk -N -c` writes."""
import io
import subprocess

import pytest

import vesk
from conftest import text

SMALL = text(300000, 51)
# More than one segment of 8 MiB: the index and the segments' own trailers.
LARGE = text(9 << 20, 52)


def program_output(program, tmp_path, data, *options):
    source = tmp_path / "input.txt"
    source.write_bytes(data)
    result = subprocess.run([program, "-c", *options, str(source)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert result.returncode == 0, result.stderr.decode(errors="replace")
    return result.stdout


def test_defaults_are_the_programs(vesk_program, tmp_path):
    for data in (SMALL, LARGE):
        expected = program_output(vesk_program, tmp_path, data)
        assert vesk.compress(data) == expected
        assert vesk.compress(data, threads=3) == expected
        compressor = vesk.Compressor()  # no length: segments
        pieces = [compressor.compress(data[i: i + 1000003]) for i in range(0, len(data), 1000003)]
        assert b"".join(pieces) + compressor.flush() == expected
        out = io.BytesIO()
        with vesk.open(out, "wb") as f:
            f.write(data)
        assert out.getvalue() == expected
    info = vesk.read_info(expected)
    assert info.complete and info.segments == 2 and info.restored_length == len(LARGE)
    assert info.first.flags == vesk.FLAGS_MAX_COMPRESSION and info.first.max_block_size == 8 << 20


@pytest.mark.parametrize("level", range(1, 10))
def test_levels_are_the_programs(vesk_program, tmp_path, level):
    expected = program_output(vesk_program, tmp_path, SMALL, "-%d" % level)
    assert vesk.compress(SMALL, level=level) == expected
    assert vesk.compress(SMALL, level) == expected
    # Each level's switches and block size, as recorded in the header.
    flags, block_size = {1: (0, 4), 2: (2, 4), 3: (2, 8), 4: (2, 16), 5: (3, 8), 6: (11, 8), 7: (11, 16),
                         8: (11, 32), 9: (11, 64)}[level]
    header = vesk.read_header(expected)
    assert (header.flags, header.max_block_size) == (flags, block_size << 20)


@pytest.mark.parametrize("options,program_options", [
    ({"checksum": False}, ["--no-check"]),
    ({"segments": False}, ["--no-segments"]),
    ({"block_size": 1 << 20}, ["--block-size=1m"]),
    ({"level": 3, "block_size": 2 << 20, "checksum": False}, ["-3", "--block-size=2m", "--no-check"]),
])
def test_options_are_the_programs(vesk_program, tmp_path, options, program_options):
    data = LARGE[: 3 << 20]
    assert vesk.compress(data, **options) == program_output(vesk_program, tmp_path, data, *program_options)


def test_segments_as_large_as_the_blocks(vesk_program, tmp_path):
    # Blocks above 8 MiB make segments as large (level 7: 16 MiB).
    data = LARGE + LARGE[:(8 << 20)]
    expected = program_output(vesk_program, tmp_path, data, "-7")
    assert vesk.compress(data, level=7) == expected
    assert vesk.read_info(expected).segments == 2
