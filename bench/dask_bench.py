#!/usr/bin/env python3
"""dask_bench.py - Vesk files on a Dask cluster of N worker processes: a
splittable read of one large log against the same log as one bz2 and one
gzip file (which Dask reads whole, a worker each), and compression on N
workers against one `vesk -c` process.

    PYTHONPATH=<built module> python3 bench/dask_bench.py --size 1024 --workers 1,2,4,8,14 --vesk build/vesk

Prints a Markdown table of medians (of --repeat runs, interleaved). The log
is generated (a web-server access log of pseudo-random lines), compressed
once with `vesk -c` (the default: level 6, segments of 8 MiB), `lbzip2 -9`
(or bzip2 -9) and `pigz -6` (or gzip -6).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_log(path, size):
    rng = random.Random(1)
    paths = ["/", "/index.html", "/api/v1/items", "/static/app.js", "/login", "/search?q=", "/img/logo.png"]
    agents = ["Mozilla/5.0 (X11; Linux x86_64)", "curl/8.5.0", "Wget/1.21", "python-requests/2.31"]
    with open(path, "wb") as out:
        written = 0
        while written < size:
            lines = []
            for _ in range(10000):
                lines.append('10.%d.%d.%d - - [05/Jan/2027:%02d:%02d:%02d +0000] "GET %s%d HTTP/1.1" %d %d "-" "%s"\n' % (
                    rng.randrange(256), rng.randrange(256), rng.randrange(256), rng.randrange(24), rng.randrange(60),
                    rng.randrange(60), rng.choice(paths), rng.randrange(100000), rng.choice((200, 200, 200, 304, 404)),
                    rng.randrange(50000), rng.choice(agents)))
            chunk = "".join(lines).encode()[: size - written]
            out.write(chunk)
            written += len(chunk)


def tool(*names):
    for name in names:
        if shutil.which(name):
            return name
    raise SystemExit("none of %s installed" % (names,))


def timed(work):
    start = time.perf_counter()
    result = work()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=1024, help="MiB of log")
    parser.add_argument("--workers", default="1,2,4,8,14")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--vesk", default="build/vesk")
    parser.add_argument("--dir", default=None)
    args = parser.parse_args()

    import dask.bag
    import distributed

    import vesk
    import vesk.dask

    work = tempfile.mkdtemp(dir=args.dir)
    try:
        log = os.path.join(work, "access.log")
        make_log(log, args.size << 20)
        subprocess.run([args.vesk, "-k", "-q", log], check=True)
        bzip = tool("lbzip2", "bzip2")
        gzip = tool("pigz", "gzip")
        with open(log + ".bz2", "wb") as out:
            subprocess.run([bzip, "-9", "-c", log], stdout=out, check=True)
        with open(log + ".gz", "wb") as out:
            subprocess.run([gzip, "-6", "-c", log], stdout=out, check=True)
        lines = sum(1 for _ in open(log, "rb"))
        sizes = {ext: os.path.getsize(log + ext) for ext in (".vesk", ".bz2", ".gz")}
        print("log: %d MiB, %d lines; vesk %d, bz2 (%s -9) %d, gzip (%s -6) %d bytes; %d segments" % (
            args.size, lines, sizes[".vesk"], bzip, sizes[".bz2"], gzip, sizes[".gz"],
            len(vesk.segments(log + ".vesk"))))

        rows = []
        counts = [int(w) for w in args.workers.split(",")]
        for workers in counts:
            # One bz2 or gzip file is read whole by one worker whatever their
            # number: read at the fewest and the most workers only.
            peers = workers in (counts[0], counts[-1])
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None, silence_logs=40) as cluster, \
                    distributed.Client(cluster):
                times = {"vesk": [], "bz2": [], "gz": [], "compress": []}
                for _ in range(args.repeat):
                    t, count = timed(lambda: vesk.dask.read_text(log + ".vesk").count().compute())
                    assert count == lines
                    times["vesk"].append(t)
                    for ext in ("bz2", "gz") if peers else ():
                        t, count = timed(lambda: dask.bag.read_text(log + "." + ext).count().compute())
                        assert count == lines
                        times[ext].append(t)
                    out = os.path.join(work, "dask.vesk")
                    t, _ = timed(lambda: vesk.dask.compress(log, out, overwrite=True))
                    times["compress"].append(t)
                assert open(out, "rb").read() == open(log + ".vesk", "rb").read()
            rows.append((workers, {k: statistics.median(v) if v else None for k, v in times.items()}))

        one_process = []
        for _ in range(args.repeat):
            t, _ = timed(lambda: subprocess.run([args.vesk, "-c", "-q", log], stdout=subprocess.DEVNULL, check=True))
            one_process.append(t)
        one = statistics.median(one_process)
        base = rows[0][1]["vesk"] * rows[0][0]
        print()
        print("| workers | vesk.dask.read_text | speed-up | of linear | dask read_text .bz2 | .gz | vesk.dask.compress |")
        print("|--:|--:|--:|--:|--:|--:|--:|")
        for workers, t in rows:
            speedup = base / t["vesk"]
            peer = lambda v: "%.2f s" % v if v is not None else "(as above)"
            print("| %d | %.2f s (%.0f MB/s) | %.2f | %.2f | %s | %s | %.2f s |" % (
                workers, t["vesk"], (args.size << 20) / t["vesk"] / 1e6, speedup, speedup / workers, peer(t["bz2"]),
                peer(t["gz"]), t["compress"]))
        print()
        print("one `vesk -c` process on all cores: %.2f s" % one)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
