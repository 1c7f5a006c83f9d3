"""The module's streams against the vesk program's files: byte for byte the
same for the same switches, and each side restoring the other's."""
import os
import subprocess

import pytest

import vesk
from conftest import MODES, SAMPLES, TAR_SAMPLE


def switches(mode, checksum=False, plain=False, segments=False):
    """The program's switch argument (one word: the letters combine)."""
    letters = ("" if mode == "default" else mode) + ("c" if checksum else "") + ("p" if plain else "")
    letters += "s" if segments else ""
    return ["-" + letters] if letters else []


def run(program, *args):
    result = subprocess.run([program, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert result.returncode == 0, result.stdout.decode(errors="replace")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", ["empty", "one_byte", "small_text", "several_blocks", "whole_blocks", "random",
                                  "runs", "tiny_blocks"])
def test_same_bytes_as_the_program(vesk_program, tmp_path, name, mode):
    data, block_size = SAMPLES[name]
    source = tmp_path / "input.bin"
    source.write_bytes(data)
    for checksum in (False, True):
        target = tmp_path / ("out-%d.vesk" % checksum)
        run(vesk_program, "e", *switches(mode, checksum), str(block_size), str(source),
            str(target))
        assert vesk.compress(data, mode=mode, block_size=block_size, checksum=checksum) == target.read_bytes()
        assert vesk.decompress(target.read_bytes()) == data


@pytest.mark.parametrize("mode", ["default", "m"])
def test_tar_aware_bytes_as_the_program(vesk_program, tmp_path, mode):
    # The program takes an input named *.tar member by member.
    source = tmp_path / "sample.tar"
    source.write_bytes(TAR_SAMPLE)
    target = tmp_path / "sample.tar.vesk"
    run(vesk_program, "e", *switches(mode), str(source), str(target))
    assert vesk.compress(TAR_SAMPLE, mode=mode, tar=True, checksum=False) == target.read_bytes()
    run(vesk_program, "e", *switches(mode, plain=True), str(source), str(target))
    assert vesk.compress(TAR_SAMPLE, mode=mode, checksum=False) == target.read_bytes()


@pytest.mark.parametrize("mode", MODES)
def test_program_restores_the_module_files(vesk_program, tmp_path, mode):
    data, block_size = SAMPLES["several_blocks"]
    packed = tmp_path / "module.vesk"
    with vesk.open(packed, "wb", compression=mode, block_size=block_size, checksum=True) as f:
        f.write(data)
    restored = tmp_path / "restored"
    run(vesk_program, "d", str(packed), str(restored))
    assert restored.read_bytes() == data


def test_module_reads_the_program_file(vesk_program, tmp_path):
    data, block_size = SAMPLES["threads"]
    source = tmp_path / "input.txt"
    source.write_bytes(data)
    target = tmp_path / "input.vesk"
    run(vesk_program, "e", "-m", str(block_size), str(source), str(target))
    with vesk.open(target) as f:
        assert f.read() == data
    assert vesk.decompress(target.read_bytes(), threads=4) == data


@pytest.mark.parametrize("mode", ["default", "ar"])
def test_segments_as_the_program(vesk_program, tmp_path, mode):
    data = SAMPLES["threads"][0] * 6  # several segments of the default 8 MiB
    source = tmp_path / "input.bin"
    source.write_bytes(data)
    target = tmp_path / "out.vesk"
    run(vesk_program, "e", *switches(mode, segments=True), str(source), str(target))
    assert vesk.compress(data, mode=mode, segments=True, checksum=False) == target.read_bytes()
    assert vesk.decompress(target.read_bytes()) == data
