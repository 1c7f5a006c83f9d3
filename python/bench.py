#!/usr/bin/env python3
"""bench.py - the vesk module against bz2, lzma and zstandard, from Python.

    PYTHONPATH=<built module> /usr/bin/python3 python/bench.py [--runs N] FILE...

Each file is read into memory once; every codec then compresses and
decompresses it in this process (one-shot calls, bytes to bytes), and every
round trip is checked. The repetitions are interleaved (each runs every codec
in turn), and each figure is the median of the runs, so that drift of a
shared machine hits all codecs alike. Speeds are MB/s (10^6 bytes) of
uncompressed data in both directions. Prints Markdown tables, for
docs/benchmarks.md.

zstandard is Debian's python3-zstandard; it is left out when missing.
"""
import argparse
import bz2
import lzma
import os
import platform
import statistics
import subprocess
import time

import vesk

try:
    import zstandard
except ImportError:
    zstandard = None


def codecs():
    """(name, compress, decompress) of every codec measured."""
    found = [
        # One stream without the checksum, as the rows of docs/benchmarks.md
        # were measured; vesk.compress(d) itself is the program's level 6.
        ("vesk mode='' (raw packing), 1 thread", lambda d: vesk.compress(d, mode="", checksum=False, segments=False,
                                                                         threads=1),
         lambda d: vesk.decompress(d, threads=1)),
        ("vesk mode='m', 1 thread", lambda d: vesk.compress(d, mode="m", checksum=False, segments=False, threads=1),
         lambda d: vesk.decompress(d, threads=1)),
        ("vesk mode='' (raw packing), all cores", lambda d: vesk.compress(d, mode="", checksum=False, segments=False),
         vesk.decompress),
        ("vesk mode='m', all cores", lambda d: vesk.compress(d, mode="m", checksum=False, segments=False),
         vesk.decompress),
        ("vesk (default: level 6, segments), all cores", lambda d: vesk.compress(d), vesk.decompress),
        ("bz2, level 9", lambda d: bz2.compress(d, 9), bz2.decompress),
        ("lzma, preset 6 (default)", lambda d: lzma.compress(d, preset=6), lzma.decompress),
        ("lzma, preset 9", lambda d: lzma.compress(d, preset=9), lzma.decompress),
    ]
    if zstandard is not None:
        for level in (3, 19):
            found.append(("zstandard, level %d" % level, zstandard.ZstdCompressor(level=level).compress,
                          zstandard.ZstdDecompressor().decompress))
    return found


def timed(call, data):
    start = time.perf_counter()
    out = call(data)
    return out, time.perf_counter() - start


def measure(data, runs):
    """{name: (size, [compress seconds], [decompress seconds])}"""
    results = {}
    for _ in range(runs):
        for name, compress, decompress in codecs():
            packed, compress_time = timed(compress, data)
            restored, decompress_time = timed(decompress, packed)
            if restored != data:
                raise SystemExit("%s did not restore the data" % name)
            size, compress_times, decompress_times = results.setdefault(name, (len(packed), [], []))
            if size != len(packed):
                raise SystemExit("%s gave different sizes between runs" % name)
            compress_times.append(compress_time)
            decompress_times.append(decompress_time)
    return results


def commit():
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        return subprocess.run(["git", "-C", here, "rev-parse", "--short", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    load_start = os.getloadavg()[0]
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    measured_commit = commit()  # before the run, which may outlast a commit
    tables = []
    for path in args.files:
        with open(path, "rb") as f:
            data = f.read()
        results = measure(data, args.runs)
        lines = ["#### %s (%s bytes)" % (os.path.basename(path), format(len(data), ",")), "",
                 "| Codec | Size (bytes) | Ratio | Compress MB/s | Decompress MB/s |", "|---|--:|--:|--:|--:|"]
        for name, (size, compress_times, decompress_times) in results.items():
            lines.append("| %s | %s | %.3f | %.1f | %.1f |" % (
                name, format(size, ","), len(data) / size, len(data) / 1e6 / statistics.median(compress_times),
                len(data) / 1e6 / statistics.median(decompress_times)))
        tables.append("\n".join(lines))
    print("Measured by `python/bench.py --runs %d` on %s, module of commit %s, Python %s, %d processors; "
          "load average (1 minute) %.1f at the start, %.1f at the end; bz2 and lzma of the standard library, "
          "zstandard %s (Debian's python3-zstandard)."
          % (args.runs, started, measured_commit, platform.python_version(), os.cpu_count(), load_start,
             os.getloadavg()[0], zstandard.__version__ if zstandard else "(missing)"))
    print()
    print("\n\n".join(tables))


if __name__ == "__main__":
    main()
