"""Vesk on Dask: splittable reads whose lines equal the whole file's, files
compressed on the workers byte for byte as on one machine, a lost worker, a
damaged segment; fsspec's compression name and numcodecs' codec."""
import io
import os
import random
import subprocess

import pytest

import vesk

if "libasan" in os.environ.get("LD_PRELOAD", ""):
    # The cluster libraries leave objects of their own alive at the
    # interpreter's exit (event loops, thread pools), which the leak checker
    # of the sanitizer run reports; what this file tests is Python over calls
    # the other tests already run there.
    pytest.skip("Dask and distributed under the leak checker", allow_module_level=True)
dask = pytest.importorskip("dask")
pytest.importorskip("distributed")
fsspec = pytest.importorskip("fsspec")
import dask.bag  # noqa: E402
import vesk.dask  # noqa: E402

from conftest import text  # noqa: E402

# Small segments, so that files of a few hundred KB have dozens of them.
SEGMENT = 4096


def expected_lines(data, delimiter=b"\n"):
    pieces = data.split(delimiter)
    lines = [piece + delimiter for piece in pieces[:-1]]
    if pieces[-1]:
        lines.append(pieces[-1])
    return [line.decode() for line in lines]


def write(tmp_path, name, packed):
    path = tmp_path / name
    path.write_bytes(packed)
    return str(path)


def lines_of(length, seed, newline_every):
    """Bytes of lines whose lengths vary around newline_every (some far
    longer than a segment when newline_every is large), ending as the seed
    has it: with or without a newline."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < length:
        size = rng.randint(0, 2 * newline_every)
        out += bytes(rng.choice(b"abcdefgh ") for _ in range(size))
        out += b"\n"
    out = out[:length]
    if seed % 2 and out.endswith(b"\n"):
        out[-1:] = b"x"
    return bytes(out)


# ---- Lines across segments ---------------------------------------------------

LINE_CASES = {
    # name: (data, segments_per_partition)
    "short lines": (lines_of(60000, 2, 40), 1),
    "short lines, no newline at the end": (lines_of(60000, 3, 40), 2),
    "lines longer than segments": (lines_of(80000, 4, 9000), 1),
    "segments without a newline, odd end": (lines_of(80000, 5, 20000), 3),
    "a newline just before each cut": (b"".join(b"y" * (SEGMENT - 1) + b"\n" for _ in range(9)), 1),
    "a newline as each segment's first byte": (b"".join(b"\n" + b"z" * (SEGMENT - 1) for _ in range(9)), 1),
    "empty lines only": (b"\n" * (3 * SEGMENT + 5), 1),
    "no newline at all": (b"q" * (5 * SEGMENT + 17), 2),
    "one segment": (b"one\ntwo\nthree", 1),
    "nothing": (b"", 1),
}


@pytest.mark.parametrize("name", sorted(LINE_CASES))
def test_lines_equal_the_whole_file(tmp_path, name):
    data, per = LINE_CASES[name]
    path = write(tmp_path, "lines.vesk", vesk.compress(data, level=1, segments=SEGMENT))
    bag = vesk.dask.read_text(path, segments_per_partition=per)
    expected_partitions = max(1, -(-len(data) // (SEGMENT * per))) if len(data) > SEGMENT else 1
    assert bag.npartitions == expected_partitions
    assert bag.compute(scheduler="sync") == expected_lines(data)


def test_random_placements_of_newlines_and_cuts(tmp_path):
    # A cross-check over many random files: every line once, whole, in order.
    for seed in range(24):
        rng = random.Random(seed)
        data = lines_of(rng.randint(1, 50000), seed, rng.choice([1, 10, 300, 5000, 12000]))
        segment = rng.choice([64, 700, 4096])
        path = write(tmp_path, "random-%d.vesk" % seed, vesk.compress(data, level=1, segments=segment))
        per = rng.randint(1, 4)
        got = vesk.dask.read_text(path, segments_per_partition=per).compute(scheduler="sync")
        assert got == expected_lines(data), (seed, segment, per)


def test_a_two_byte_delimiter_and_paths(tmp_path):
    data = b"".join(b"row %d\r\n" % i + b"\r" * (i % 3) for i in range(3000))
    first = write(tmp_path, "a.vesk", vesk.compress(data, level=1, segments=700))
    second = write(tmp_path, "b.vesk", vesk.compress(data[:5000], level=1, segments=700))
    bag = vesk.dask.read_text([first, second], linedelimiter="\r\n", include_path=True)
    got = bag.compute(scheduler="sync")
    want = [(line, first) for line in expected_lines(data, b"\r\n")]
    want += [(line, second) for line in expected_lines(data[:5000], b"\r\n")]
    assert [(line, os.path.basename(p)) for line, p in got] == [(line, os.path.basename(p)) for line, p in want]
    with pytest.raises(ValueError):
        vesk.dask.read_text(first, linedelimiter="aa")


def test_each_partition_reads_only_its_segments(tmp_path, monkeypatch):
    data = lines_of(40 * SEGMENT, 6, 100)
    packed = vesk.compress(data, level=1, segments=SEGMENT)
    path = write(tmp_path, "lines.vesk", packed)
    fs, parts = vesk.dask.partitions(path, segments_per_partition=4)
    assert len(parts) == 10
    decoded = []
    real = vesk.decompress_segment

    def counting(file, segment, **kwargs):
        decoded.append(segment.restored_offset)
        return real(file, segment, **kwargs)

    monkeypatch.setattr(vesk, "decompress_segment", counting)
    bag = vesk.dask.read_text(path, segments_per_partition=4)
    assert bag.compute(scheduler="sync") == expected_lines(data)
    # Each segment decoded once: the few bytes that finish a partition's last
    # line come from the next partition's decoded data, not a second decoding.
    assert sorted(decoded) == [i * SEGMENT for i in range(40)]


def test_read_csv_equals_pandas_on_the_whole_file(tmp_path):
    pandas = pytest.importorskip("pandas")
    rng = random.Random(7)
    rows = ["id,name,value"] + ["%d,%s,%.3f" % (i, "n" * rng.randint(0, 30), rng.random()) for i in range(4000)]
    data = ("\n".join(rows) + "\n").encode()
    paths = [write(tmp_path, "data-%d.csv.vesk" % i, vesk.compress(data, level=1, segments=3000)) for i in range(2)]
    frame = vesk.dask.read_csv(str(tmp_path / "data-*.csv.vesk"))
    assert frame.npartitions > 10
    got = frame.compute(scheduler="sync").reset_index(drop=True)
    whole = pandas.read_csv(io.BytesIO(data))
    want = pandas.concat([whole] * len(paths)).reset_index(drop=True)
    pandas.testing.assert_frame_equal(got, want)


# ---- On a cluster --------------------------------------------------------------


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as connected:
        yield connected


def test_lines_on_a_cluster(tmp_path, client):
    data = lines_of(200000, 8, 3000)
    path = write(tmp_path, "cluster.vesk", vesk.compress(data, level=1, segments=SEGMENT))
    bag = vesk.dask.read_text(path)
    assert bag.npartitions == -(-len(data) // SEGMENT)
    assert bag.compute() == expected_lines(data)


def test_a_damaged_segment_fails_the_read_naming_it(tmp_path, client):
    data = lines_of(10 * SEGMENT, 9, 50)
    packed = bytearray(vesk.compress(data, level=1, segments=SEGMENT))
    segments = vesk.segments(bytes(packed))
    victim = segments[6]
    packed[victim.compressed_offset + victim.compressed_size // 2] ^= 0x5A
    path = write(tmp_path, "damaged.vesk", bytes(packed))
    with pytest.raises(vesk.Error) as raised:
        vesk.dask.read_text(path).compute()
    assert "segment at compressed offset %d" % victim.compressed_offset in str(raised.value)
    assert raised.value.status in (vesk.ERROR_DAMAGED, vesk.ERROR_CHECKSUM)


COMPRESS_CASES = [
    # (options of vesk.dask.compress, the same for vesk.compress, segments_per_task)
    ({"segment_size": SEGMENT, "level": 1}, {"segments": SEGMENT, "level": 1}, 1),
    ({"segment_size": SEGMENT, "level": 6}, {"segments": SEGMENT, "level": 6}, 3),
    ({"segment_size": 10000, "mode": "ar", "block_size": 2048, "checksum": False},
     {"segments": 10000, "mode": "ar", "block_size": 2048, "checksum": False}, 2),
]


@pytest.mark.parametrize("case", range(len(COMPRESS_CASES)))
def test_compression_on_the_workers_equals_one_machine(tmp_path, client, case):
    ours, theirs, per = COMPRESS_CASES[case]
    data = text(9 * SEGMENT + 123, case)
    source = write(tmp_path, "input", data)
    out = str(tmp_path / "input.vesk")
    size = vesk.dask.compress(source, out, segments_per_task=per, **ours)
    packed = open(out, "rb").read()
    assert size == len(packed)
    assert packed == vesk.compress(data, **theirs)
    assert [p for p in os.listdir(tmp_path) if "partial" in p] == []


def test_compression_with_no_options_is_the_programs_file(tmp_path, client, vesk_program):
    data = text(17 * 1024 * 1024 + 5, 11)  # three segments of the default size
    source = write(tmp_path, "big.log", data)
    vesk.dask.compress(source, str(tmp_path / "dask.vesk"), segments_per_task=1)
    subprocess.run([vesk_program, "-k", "-q", source], check=True)
    assert (tmp_path / "dask.vesk").read_bytes() == (tmp_path / "big.log.vesk").read_bytes()


def _die_once(marker, first):
    # Runs on a worker before the task of segment `first`: the first time the
    # second task runs, its worker process dies.
    if first == 1 and not os.path.exists(marker):
        open(marker, "w").close()
        os._exit(1)


def test_a_worker_lost_mid_task_gives_the_same_bytes(tmp_path, client):
    import functools

    import cloudpickle

    cloudpickle.register_pickle_by_value(__import__(__name__))
    data = text(6 * SEGMENT, 12)
    source = write(tmp_path, "input", data)
    out = str(tmp_path / "input.vesk")
    marker = str(tmp_path / "died")
    vesk.dask.compress(source, out, segment_size=SEGMENT, level=2,
                       _task_hook=functools.partial(_die_once, marker))
    assert os.path.exists(marker)
    assert open(out, "rb").read() == vesk.compress(data, segments=SEGMENT, level=2)


def test_compression_refuses_an_existing_output_and_leaves_no_partial_file(tmp_path, client):
    source = write(tmp_path, "input", b"x" * 1000)
    out = tmp_path / "input.vesk"
    out.write_bytes(b"precious")
    with pytest.raises(FileExistsError):
        vesk.dask.compress(str(source), str(out))
    assert out.read_bytes() == b"precious"
    with pytest.raises(FileNotFoundError):
        vesk.dask.compress(str(tmp_path / "missing"), str(tmp_path / "missing.vesk"))
    assert sorted(os.listdir(tmp_path)) == ["input", "input.vesk"]


def test_an_empty_input_compresses_as_on_one_machine(tmp_path):
    source = write(tmp_path, "empty", b"")
    out = str(tmp_path / "empty.vesk")
    vesk.dask.compress(source, out, client=None)
    assert open(out, "rb").read() == vesk.compress(b"")


# ---- fsspec and the Dask readers that use it -----------------------------------


def test_fsspec_reads_and_writes_vesk_by_name_and_extension(tmp_path):
    data = lines_of(30000, 13, 60)
    path = write(tmp_path, "log.vesk", vesk.compress(data, level=1, segments=SEGMENT))
    with fsspec.open(path, "rb", compression="infer") as f:
        assert f.read() == data
    with fsspec.open(path, "rt", compression="vesk") as f:
        assert f.readlines() == expected_lines(data)
    with fsspec.open(str(tmp_path / "out.vesk"), "wb", compression="infer") as f:
        f.write(data)
    assert vesk.decompress((tmp_path / "out.vesk").read_bytes()) == data


def test_dask_bag_and_dataframe_read_and_write_vesk_files(tmp_path):
    pandas = pytest.importorskip("pandas")
    import dask.dataframe

    data = lines_of(30000, 14, 60)
    for i in range(3):
        write(tmp_path, "log-%d.vesk" % i, vesk.compress(data, level=1))
    bag = dask.bag.read_text(str(tmp_path / "log-*.vesk"))
    assert bag.compute(scheduler="sync") == expected_lines(data) * 3
    bag.to_textfiles(str(tmp_path / "copy-*.txt.vesk"), compression="vesk", scheduler="sync")
    bag.to_textfiles(str(tmp_path / "plain-*.txt"), scheduler="sync")
    copies = sorted(p for p in os.listdir(tmp_path) if p.startswith("copy-"))
    assert len(copies) == 3
    for i, copy in enumerate(copies):
        assert vesk.decompress((tmp_path / copy).read_bytes()) == (tmp_path / ("plain-%d.txt" % i)).read_bytes()

    csv = b"a,b\n" + b"".join(b"%d,%d\n" % (i, i * i) for i in range(2000))
    write(tmp_path, "data-1.csv.vesk", vesk.compress(csv))
    import warnings

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # dask's note that compressed files are not split
        frame = dask.dataframe.read_csv(str(tmp_path / "data-*.csv.vesk")).compute(scheduler="sync")
    pandas.testing.assert_frame_equal(frame.reset_index(drop=True), pandas.read_csv(io.BytesIO(csv)))
    with fsspec.open(str(tmp_path / "data-1.csv.vesk"), compression="infer") as f:
        pandas.testing.assert_frame_equal(pandas.read_csv(f), pandas.read_csv(io.BytesIO(csv)))


# ---- numcodecs and zarr ------------------------------------------------------------


def test_the_numcodecs_codec_round_trips_and_is_found_by_id():
    numpy = pytest.importorskip("numpy")
    numcodecs = pytest.importorskip("numcodecs")
    import vesk.numcodecs

    array = numpy.arange(100000, dtype="int32").reshape(100, 1000) % 977
    codec = numcodecs.get_codec({"id": "vesk", "level": 2})
    assert isinstance(codec, vesk.numcodecs.Vesk)
    packed = codec.encode(array)
    assert packed == vesk.compress(array.tobytes(), level=2, threads=1)
    restored = numpy.frombuffer(codec.decode(packed), dtype="int32").reshape(array.shape)
    assert (restored == array).all()
    out = numpy.empty_like(array)
    codec.decode(packed, out=out)
    assert (out == array).all()
    config = codec.get_config()
    assert config["id"] == "vesk" and numcodecs.get_codec(config).get_config() == config
    with pytest.raises((ValueError, vesk.Error)):
        vesk.numcodecs.Vesk(level=12)


def test_zarr_and_dask_arrays_store_their_chunks_with_vesk(tmp_path):
    numpy = pytest.importorskip("numpy")
    zarr = pytest.importorskip("zarr")
    import dask.array
    import vesk.numcodecs

    array = (numpy.arange(200 * 300, dtype="float64").reshape(200, 300) / 7) % 13
    stored = zarr.open(str(tmp_path / "a.zarr"), mode="w", shape=array.shape, chunks=(50, 300), dtype=array.dtype,
                       compressor=vesk.numcodecs.Vesk(level=1))
    stored[:] = array
    reopened = zarr.open(str(tmp_path / "a.zarr"), mode="r")
    assert reopened.compressor.codec_id == "vesk"
    assert (reopened[:] == array).all()
    lazy = dask.array.from_array(array, chunks=(100, 100))
    # (On a cluster, workers find the codec through the package's entry point.)
    with dask.config.set(scheduler="sync"):
        lazy.to_zarr(str(tmp_path / "b.zarr"), compressor=vesk.numcodecs.Vesk(level=5))
    assert (dask.array.from_zarr(str(tmp_path / "b.zarr")).compute(scheduler="sync") == array).all()
