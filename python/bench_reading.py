#!/usr/bin/env python3
"""bench_reading.py - decompression through the module against the program:
time and peak memory of each way of reading a Vesk file, each run in a
child process of its own (peak RSS from wait4), pinned to the same cores,
cases interleaved round by round, medians reported.

    python/bench_reading.py [--rounds N] [--cores 0-3] [--program build/vesk] FILE.vesk...

The module must be importable (PYTHONPATH, as python/tests/run.sh builds it).
Threads: as many as the cores given. Memory is reported beyond an idle
interpreter that imported vesk.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

CASES = {
    "idle": "import vesk",
    "decompress(bytes)": "import vesk\nvesk.decompress(open(PATH, 'rb').read(), threads=THREADS)",
    "open().read()": "import vesk\nwith vesk.open(PATH, threads=THREADS) as f:\n    f.read()",
    "read(1 MiB) loop": "import vesk\nwith vesk.open(PATH, threads=THREADS) as f:\n"
                        "    while f.read(1 << 20):\n        pass",
    "readline loop": "import vesk\nwith vesk.open(PATH, threads=THREADS) as f:\n    for line in f:\n        pass",
    "readline loop (1 thread)": "import vesk\nwith vesk.open(PATH, threads=1) as f:\n    for line in f:\n        pass",
}


def run(command, cores):
    """(seconds, peak RSS in bytes) of a child process."""
    start = time.perf_counter()
    child = subprocess.Popen(["taskset", "-c", cores, *command], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        raise SystemExit("failed (%d): %s" % (status, " ".join(command)))
    return elapsed, usage.ru_maxrss * 1024


def cores_count(cores):
    count = 0
    for part in cores.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cores", default="0-3")
    parser.add_argument("--program", default=os.path.join(os.path.dirname(__file__), "..", "build", "vesk"))
    parser.add_argument("--cases", default=",".join(CASES))
    options = parser.parse_args()
    threads = cores_count(options.cores)
    cases = options.cases.split(",")
    for path in options.files:
        commands = {"vesk -d -c -T%d" % threads: [options.program, "-d", "-c", "-T%d" % threads, path]}
        for name in cases:
            code = CASES[name].replace("PATH", repr(path)).replace("THREADS", str(threads))
            commands[name] = [sys.executable, "-c", code]
        results = {name: [] for name in commands}
        for _ in range(options.rounds):
            for name, command in commands.items():
                results[name].append(run(command, options.cores))
        idle = statistics.median(rss for _, rss in results["idle"]) if "idle" in results else 0
        program = statistics.median(seconds for seconds, _ in results["vesk -d -c -T%d" % threads])
        print("%s (%d bytes), %d threads on cores %s, medians of %d interleaved rounds" % (
            path, os.path.getsize(path), threads, options.cores, options.rounds))
        print("  %-26s %9s %12s %14s" % ("case", "seconds", "vs program", "memory (MB)"))
        for name, runs in results.items():
            if name == "idle":
                continue
            seconds = statistics.median(s for s, _ in runs)
            rss = statistics.median(r for _, r in runs)
            extra = rss if name.startswith("vesk ") else rss - idle
            print("  %-26s %9.3f %12.2f %14.1f" % (name, seconds, program / seconds, extra / 1e6))


if __name__ == "__main__":
    main()
