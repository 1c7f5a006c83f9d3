#!/usr/bin/env python3
"""scaling_report.py - turns the measurements of bench/scaling.sh into the scaling report.

Reads the results table (one line per timed run), the corpus manifest and the
facts about the machine, and writes the section "All cores: scaling" of the
benchmark report: the state of the all-cores goals, a table per input of
compression speed, decompression speed and peak memory against the thread
count, a PNG plot of speed against thread count (drawn by gnuplot) and, when
the run was profiled, where the time of the serial stage goes. Only the text
between the scaling markers is replaced (the section is appended when there is
none yet), and in it the hand-written notes between their own markers are
kept; the rest of the report is kept as it is.

Speeds are MB/s of uncompressed data (1 MB = 10^6 bytes) in both directions,
from the median whole-process wall time of the repetitions; peak memory is the
largest resident set size of any repetition, in MiB.
"""

import argparse
import csv
import os
import re
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import read_manifest, read_tsv  # noqa: E402  (the main report's readers)

BEGIN = "<!-- scaling:begin -->"
END = "<!-- scaling:end -->"
# A part of the section written by hand (the reading of the figures), kept
# as it is by every run.
NOTES_BEGIN = "<!-- scaling-notes:begin -->"
NOTES_END = "<!-- scaling-notes:end -->"
NOTES_PLACEHOLDER = "_The reading of these figures is written here by hand; bench/run --scaling keeps it._"

# Tool ids in table order, with the label a reader sees.
LABELS = {
    "vesk": "vesk (default)",
    "vesk-m": "vesk -m",
    "vesk-ms": "vesk -ms",
    "vesk-s": "vesk -s",
    "vesk-r": "vesk -r",
    "vesk-a": "vesk -a",
    "vesk-ar": "vesk -ar",
    "lbzip2-9": "lbzip2 -9",
    "pbzip2-9": "pbzip2 -9",
    "xz-9": "xz -9 -T0",
    "zstd-19": "zstd -19 -T0",
}
DECOMPRESS_LABELS = {
    "lbzip2-9": "lbzip2 -d",
    "pbzip2-9": "pbzip2 -d",
    "xz-9": "xz -d -T0",
    "zstd-19": "zstd -d",
}
# Line style of each tool in the plot: Vesk in warm colours, the others in cool ones.
STYLES = {
    "vesk": (7, "#d62728", 1),
    "vesk-m": (5, "#ff7f0e", 1),
    "vesk-ms": (3, "#ffbb78", 1),
    "vesk-s": (1, "#ff9896", 2),
    "vesk-r": (9, "#e377c2", 2),
    "vesk-a": (11, "#8c564b", 2),
    "vesk-ar": (13, "#bcbd22", 2),
    "lbzip2-9": (6, "#1f77b4", 1),
    "pbzip2-9": (4, "#17becf", 1),
    "xz-9": (8, "#2ca02c", 1),
    "zstd-19": (10, "#9467bd", 1),
}
# The tables of each input: title, direction, the tools in it (those measured
# appear). Adding a table (for example decompression of one more mode against
# lbzip2 -d) is one more line here.
TABLES = [
    ("Compression, MB/s", "c", ["vesk", "vesk-m", "vesk-ms", "lbzip2-9", "pbzip2-9", "xz-9", "zstd-19"]),
    ("Decompression, MB/s", "d", ["vesk", "vesk-m", "vesk-ms", "vesk-s", "vesk-r", "vesk-a", "vesk-ar",
                                  "lbzip2-9", "pbzip2-9", "xz-9", "zstd-19"]),
]
# The goals, as ratios of wall time (smaller is faster): Vesk's default mode
# against lbzip2 on all cores, and each mode on all cores against one thread.
GOAL_VS_LBZIP2 = 0.6          # default mode, both directions, the plain file
GOAL_M_SCALING = 0.34         # -m compression, every input
GOAL_SEGMENTS_SCALING = 0.2   # -ms compression and decompression, the plain file
GOAL_TAR_SEGMENTS = 0.35      # tar-aware -s decompression
GOAL_SEGMENTS_SIZE = 1.005    # -ms against -m, the plain file


class Figure:
    """The repetitions of one tool, one input, one thread count, one direction."""

    def __init__(self, rows):
        self.runs = len(rows)
        self.ok = all(r["ok"] == "1" for r in rows)
        self.input_bytes = int(rows[0]["input_bytes"])
        self.compressed_bytes = max(int(r["compressed_bytes"]) for r in rows)
        self.seconds = statistics.median(float(r["seconds"]) for r in rows)
        self.peak_mib = max(int(r["peak_kib"]) for r in rows) / 1024

    @property
    def speed(self):
        return self.input_bytes / 1e6 / self.seconds if self.seconds else 0.0


def read_meta(path):
    meta = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            meta.setdefault(key, []).append(value)
    return meta


def one(meta, key, default="?"):
    return meta.get(key, [default])[0]


def speed(value):
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


def verdict(met):
    return "met" if met else "**missed**"


class Results:
    """Figures by input, tool, direction and thread count; the tar under its
    .tar name borrows the other tools' figures from its plain view."""

    def __init__(self, rows, files):
        grouped = {}
        for r in rows:
            if r["run"] == "0":
                continue  # the one-off compression of a decompression-only tool
            key = (r["input"], r["tool"], r["direction"], int(r["threads"]))
            grouped.setdefault(key, []).append(r)
        self.figures = {key: Figure(rs) for key, rs in grouped.items()}
        self.sizes = {}
        for r in rows:
            if r["direction"] == "c" and r["ok"] == "1":
                self.sizes[(r["input"], r["tool"])] = int(r["compressed_bytes"])
        self.borrowed = {}
        plain = next((f["name"] for f in files if f["kind"] == "plain"), None)
        for f in files:
            if f["kind"] == "tar" and plain:
                self.borrowed[f["name"]] = plain

    def get(self, name, tool, direction, k):
        fig = self.figures.get((name, tool, direction, k))
        if fig is None and not tool.startswith("vesk") and name in self.borrowed:
            fig = self.figures.get((self.borrowed[name], tool, direction, k))
        return fig

    def size(self, name, tool):
        size = self.sizes.get((name, tool))
        if size is None and not tool.startswith("vesk") and name in self.borrowed:
            size = self.sizes.get((self.borrowed[name], tool))
        return size

    def tools(self, name):
        found = {t for (n, t, _, _) in self.figures if n == name}
        if name in self.borrowed:
            found |= {t for (n, t, _, _) in self.figures if n == self.borrowed[name] and not t.startswith("vesk")}
        return found


def write_plot(files, results, counts, plot_path, work_dir):
    """Two panels per input (compression, decompression): speed against threads."""
    os.makedirs(work_dir, exist_ok=True)
    rows = len(files)
    script = [
        f'set terminal pngcairo size 1640,{520 * rows} font "DejaVu Sans,11"',
        f'set output "{plot_path}"',
        f'set multiplot layout {rows},2 title "Speed against thread count (MB/s of uncompressed data, '
        f'log scales; taskset to the first k processors)" font ",13"',
        "set logscale x 2",
        "set xtics (" + ", ".join(f'"{k}" {k}' for k in counts) + ")",
        f"set xrange [{counts[0] / 1.15:.3f}:{counts[-1] * 1.15:.3f}]",
        'set xlabel "threads"',
        'set ylabel "MB/s (log scale)"',
        "set logscale y 10",
        "set ytics (" + ", ".join(f'"{t:g}" {t:g}' for t in (0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)) + ")",
        "set grid xtics ytics",
        "set offsets 0, 0, graph 0.05, graph 0.05",
        'set key outside right top font ",10" spacing 1.1',
    ]
    index = 0
    for f in files:
        name = f["name"]
        for title, direction in (("compression", "c"), ("decompression", "d")):
            data = os.path.join(work_dir, f"{name}.{direction}.dat")
            plots = []
            with open(data, "w") as out:
                block = 0
                for tool in LABELS:
                    points = [(k, results.get(name, tool, direction, k)) for k in counts]
                    points = [(k, fig) for k, fig in points if fig is not None and fig.ok]
                    if not points:
                        continue
                    for k, fig in points:
                        out.write(f"{k} {fig.speed:.6f}\n")
                    out.write("\n\n")
                    point, colour, dash = STYLES[tool]
                    label = DECOMPRESS_LABELS.get(tool, LABELS[tool]) if direction == "d" else LABELS[tool]
                    plots.append(f'"{data}" index {block} using 1:2 with linespoints pt {point} ps 1.6 '
                                 f'lw 2 dt {dash} lc rgb "{colour}" title "{label}"')
                    block += 1
            script.append(f'set title "{name} ({f["input_bytes"] / 1e6:.1f} MB, {f["kind"]}): {title}"')
            script.append("plot " + ", \\\n     ".join(plots) if plots else "plot NaN notitle")
            index += 1
    script.append("unset multiplot")
    gp = os.path.join(work_dir, "scaling.gp")
    with open(gp, "w") as out:
        out.write("\n".join(script) + "\n")
    done = subprocess.run(["gnuplot", gp], stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"scaling_report.py: gnuplot failed on {gp}")


def profile_section(directory, w):
    """Where the caller thread's time goes in the profiled all-cores runs."""
    jobs = [("compress", "vesk (default), compression, plain file"),
            ("compress-m", "vesk -m, compression, plain file"),
            ("decompress", "vesk (default), decompression, plain file"),
            ("decompress-m", "vesk -m, decompression, plain file"),
            ("compress-tar", "vesk (default), compression, tar-aware"),
            ("decompress-tar", "vesk (default), decompression, tar-aware")]
    w("### Where the serial stage's time goes")
    w("")
    w("`perf record -e cpu-clock -c 1000000 -g` (one sample per millisecond of processor time of each "
      "thread) on one more all-cores run of each, on the tar (as a plain file, and in tar-aware mode). "
      "The caller thread is the serial stage: it reads the input, codes the blocks in order in range-coder "
      "modes (-m; in raw modes the workers code and the caller appends their bits), decodes every block "
      "in order in every mode and writes the output, while the workers transform. Busy is the thread's processor time "
      "against the run's wall time; the rest of the wall time it waits for the workers or the disk.")
    w("")
    for job, title in jobs:
        base = os.path.join(directory, job)
        if not os.path.exists(base + ".threads"):
            continue
        wall = float(open(base + ".wall").read().strip())
        caller = open(base + ".caller-tid").read().strip()
        threads = []
        for line in open(base + ".threads"):
            samples, _, tid = line.strip().partition("\t")
            if samples.isdigit():
                threads.append((tid.split(":")[0], int(samples)))
        caller_ms = sum(s for t, s in threads if t == caller)
        workers_ms = sum(s for t, s in threads if t != caller)
        entries = []
        for line in open(base + ".caller"):
            m = re.match(r"\s*[0-9.]+%\s+(\d+)\s+\[(.)\]\s+(.*)", line)
            if m:
                entries.append((int(m.group(1)), m.group(2) == "k", m.group(3).strip()))
        kernel_ms = sum(ms for ms, kernel, _ in entries if kernel)
        w(f"#### {title}")
        w("")
        w(f"Wall time {wall:.2f} s; caller thread busy {caller_ms / 1000:.2f} s "
          f"({caller_ms / 1000 / wall * 100:.0f} % of the wall time); the {len(threads) - 1} other threads "
          f"{workers_ms / 1000:.2f} s of processor time together. The caller thread's time by function "
          f"(self time, 1 % of it or more; {kernel_ms / max(caller_ms, 1) * 100:.0f} % of it is in the kernel, "
          "mostly writing the output and faulting in fresh pages):")
        w("")
        w("| Share of the caller thread | ms | Function |")
        w("|--:|--:|---|")
        for ms, kernel, function in entries:
            if ms < caller_ms / 100:
                continue
            w(f"| {ms / caller_ms * 100:.1f} % | {ms} | {'kernel: ' if kernel else ''}`{function[:90]}` |")
        w("")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--meta", required=True)
    parser.add_argument("--markdown", required=True, help="report whose scaling section is replaced")
    parser.add_argument("--plot", required=True)
    parser.add_argument("--work", required=True, help="directory for the plot's data files")
    args = parser.parse_args()

    meta = read_meta(args.meta)
    files = read_manifest(args.manifest)
    rows = read_tsv(args.results)
    results = Results(rows, files)
    counts = [int(k) for k in one(meta, "counts").split()]
    all_cores = counts[-1]
    files = [f for f in files if results.tools(f["name"])]
    for f in files:
        f["input_bytes"] = next(int(r["input_bytes"]) for r in rows if r["input"] == f["name"])
    blocks = dict(b.split("\t", 1) for b in meta.get("blocks", []))
    write_plot(files, results, counts, os.path.abspath(args.plot), args.work)

    out = []
    w = out.append
    w(BEGIN)
    w("## All cores: scaling")
    w("")
    runs = int(one(meta, "runs", "1"))
    mid_runs = int(one(meta, "mid_runs", str(runs)))
    w(f"Generated by `bench/run --scaling` on {one(meta, 'date')}; the run took "
      f"{int(one(meta, 'seconds', '0')) / 60:.1f} minutes. Regenerate with `bench/run --scaling`, as root; "
      "it replaces this section and `scaling.png` only.")
    w("")
    w("### Machine and method")
    w("")
    w(f"- Machine: {one(meta, 'cpu')}, {one(meta, 'cores')} processors for the run "
      f"(nproc; the machine has {one(meta, 'cores_all')}), {one(meta, 'memory')} of memory, "
      f"{one(meta, 'kernel')}. The machine is shared with other work: load average (1, 5, 15 minutes) "
      + ", ".join(meta.get("load", [])) + ".")
    w(f"- Vesk: {one(meta, 'vesk')}; {one(meta, 'compiler')}. Others (Debian packages): "
      f"lbzip2 {one(meta, 'lbzip2')}, pbzip2 {one(meta, 'pbzip2')}, xz-utils {one(meta, 'xz-utils')}, "
      f"zstd {one(meta, 'zstd')}.")
    w(f"- At k threads every command runs under `taskset -c` to the first k processors and is told to use "
      "k threads: `VESK_THREADS=k vesk e|d`, `lbzip2 -9 -n k` / `lbzip2 -d -n k`, `pbzip2 -9 -pk` / "
      "`pbzip2 -d -pk`. xz and zstd run at all cores only, as `xz -9 -T0`, `zstd -19 -T0` and "
      "`xz -d -T0`, `zstd -d`" + (", once" if runs > 1 else "") + ". Vesk -r, -a and -ar are "
      "timed in decompression only, at 1 thread and all cores, on the tar taken as a plain file "
      "(their files made once at all cores)" + ("; -a and -ar once" if runs > 1 else "") + ". Vesk -ms "
      "(independent segments) is timed both ways at 1 thread and all cores on the plain file and the text, "
      "and -s in decompression only at 1 thread and all cores on every input, the tar in tar-aware mode "
      "(its files made once at all cores).")
    if mid_runs == runs or len(counts) <= 2:
        repeated = f"the median of {runs} run{'s' if runs != 1 else ''}"
    else:
        middle = ", ".join(str(k) for k in counts[1:-1])
        repeated = (f"the median of {runs} runs at 1 thread and all cores (the figures of the goals) and of "
                    f"{mid_runs} run{'s' if mid_runs != 1 else ''} at {middle} threads, to keep the whole "
                    "benchmark within about 15 minutes")
    w(f"- Each figure is {repeated}, interleaved: each repetition "
      "goes through every input, and at each thread count runs every tool in turn. Speeds are MB/s of "
      "uncompressed data (10^6 bytes) from the wall time of the whole process, files in the page cache. "
      "Peak memory is the largest resident set size (`/usr/bin/time -f %M`), in MiB. Vesk uses its "
      "default block size (8 MiB).")
    all_ok = all(fig.ok for fig in results.figures.values())
    w("- Every decompressed file was compared with its input (`cmp`), and every Vesk file with the one "
      "made at the first thread count: " + ("all equal." if all_ok else "**some differ**, marked FAILED."))
    w("")

    # Goals.
    w("### Goals")
    w("")
    w("| Goal | Input | Figures | Status |")
    w("|---|---|---|---|")
    missed = []

    def goal(text, name, ratio, figures, target):
        if ratio is None:
            w(f"| {text} | {name} | n/a | n/a |")
            return
        met = ratio <= target
        w(f"| {text} | {name} | {figures}: {ratio:.3f} | {verdict(met)} |")
        if not met:
            missed.append(f"{text} on {name} ({ratio:.3f})")

    def fig_ok(name, tool, direction, k):
        fig = results.get(name, tool, direction, k)
        return fig if fig is not None and fig.ok else None

    def seconds(fig):
        return f"{fig.seconds:.2f} s"

    def time_ratio(text, name, a, b, target):
        goal(text, name, a.seconds / b.seconds if a and b else None,
             f"{seconds(a)} vs {seconds(b)}" if a and b else "", target)

    kinds = {f["name"]: f["kind"] for f in files}
    for f in files:
        name = f["name"]
        if kinds[name] != "plain":
            continue
        for direction, other in (("c", "lbzip2 -9"), ("d", "lbzip2 -d")):
            time_ratio(f"default mode, {'compression' if direction == 'c' else 'decompression'} at "
                       f"{all_cores} threads: time ≤ {GOAL_VS_LBZIP2:g} of {other}'s", name,
                       fig_ok(name, "vesk", direction, all_cores), fig_ok(name, "lbzip2-9", direction, all_cores),
                       GOAL_VS_LBZIP2)
    for f in files:
        name = f["name"]
        time_ratio(f"-m compression at {all_cores} threads: time ≤ {GOAL_M_SCALING:g} of 1 thread's", name,
                   fig_ok(name, "vesk-m", "c", all_cores), fig_ok(name, "vesk-m", "c", counts[0]), GOAL_M_SCALING)
    for f in files:
        name = f["name"]
        if kinds[name] != "plain":
            continue
        for direction in ("c", "d"):
            time_ratio(f"-ms {'compression' if direction == 'c' else 'decompression'} at {all_cores} threads: "
                       f"time ≤ {GOAL_SEGMENTS_SCALING:g} of 1 thread's", name,
                       fig_ok(name, "vesk-ms", direction, all_cores), fig_ok(name, "vesk-ms", direction, counts[0]),
                       GOAL_SEGMENTS_SCALING)
        time_ratio(f"vesk d of the -ms file at {all_cores} threads faster than xz -d -T0 (time ratio < 1)", name,
                   fig_ok(name, "vesk-ms", "d", all_cores), fig_ok(name, "xz-9", "d", all_cores), 0.9999)
        ms, m = results.size(name, "vesk-ms"), results.size(name, "vesk-m")
        goal(f"-ms size ≤ {GOAL_SEGMENTS_SIZE:g} × -m", name, ms / m if ms and m else None,
             f"{ms:,} vs {m:,} bytes" if ms and m else "", GOAL_SEGMENTS_SIZE)
    for f in files:
        name = f["name"]
        if kinds[name] != "tar":
            continue
        time_ratio(f"tar-aware -s decompression at {all_cores} threads: time ≤ {GOAL_TAR_SEGMENTS:g} of 1 thread's",
                   name, fig_ok(name, "vesk-s", "d", all_cores), fig_ok(name, "vesk-s", "d", counts[0]),
                   GOAL_TAR_SEGMENTS)
    w("")
    w("Missed: " + "; ".join(missed) + "." if missed else "All the goals measured here were met.")
    w("")
    w(f"![Speed against thread count]({os.path.basename(args.plot)})")
    w("")

    # One set of tables per input.
    for f in files:
        name = f["name"]
        n_blocks = blocks.get(name)
        w(f"### {name}")
        w("")
        text = f"{f['description']}; {f['input_bytes']:,} bytes, from the Debian package {f['package']}."
        if f["kind"] == "tar":
            text += (" Vesk compresses it member by member (tar-aware mode). The other tools do not look at "
                     "names: their rows are those of the plain view of the same bytes.")
        elif f["kind"] == "plain":
            text += " Vesk compresses it as one plain file."
        if n_blocks:
            text += f" Vesk transforms {n_blocks} blocks of it."
        w(text)
        w("")
        present = results.tools(name)
        for title, direction, tools in TABLES:
            tools = [t for t in tools if t in present and any(results.get(name, t, direction, k) for k in counts)]
            if not tools:
                continue
            w(f"{title}:")
            w("")
            head = "| Tool | " + " | ".join(f"{k} thr." for k in counts) + f" | {all_cores} / 1 |"
            if direction == "c":
                head += " Size (bytes) | Ratio |"
            w(head)
            w("|---|" + "--:|" * (len(counts) + 1) + ("--:|--:|" if direction == "c" else ""))
            for tool in tools:
                label = DECOMPRESS_LABELS.get(tool, LABELS[tool]) if direction == "d" else LABELS[tool]
                cells = []
                for k in counts:
                    fig = results.get(name, tool, direction, k)
                    cells.append("" if fig is None else speed(fig.speed) if fig.ok else "FAILED")
                a, o = fig_ok(name, tool, direction, all_cores), fig_ok(name, tool, direction, counts[0])
                cells.append(f"{a.speed / o.speed:.2f}×" if a and o and all_cores != counts[0] else "")
                if direction == "c":
                    size = results.size(name, tool)
                    cells.append(f"{size:,}" if size else "")
                    cells.append(f"{f['input_bytes'] / size:.3f}" if size else "")
                w(f"| {label} | " + " | ".join(cells) + " |")
            w("")
        w("Peak memory, MiB (compression / decompression):")
        w("")
        w("| Tool | " + " | ".join(f"{k} thr." for k in counts) + " |")
        w("|---|" + "--:|" * len(counts))
        for tool in LABELS:
            if tool not in present:
                continue
            cells = []
            for k in counts:
                c, d = results.get(name, tool, "c", k), results.get(name, tool, "d", k)
                if c is None and d is None:
                    cells.append("")
                else:
                    cells.append(f"{c.peak_mib:.0f}" if c else "–")
                    cells[-1] += " / " + (f"{d.peak_mib:.0f}" if d else "–")
            w(f"| {LABELS[tool]} | " + " | ".join(cells) + " |")
        w("")

    profile_dir = one(meta, "profile", "")
    if profile_dir and os.path.isdir(profile_dir):
        profile_section(profile_dir, w)

    text = open(args.markdown).read() if os.path.exists(args.markdown) else "# Benchmarks\n"
    notes_begin, notes_end = text.find(NOTES_BEGIN), text.find(NOTES_END)
    if notes_begin >= 0 and notes_end > notes_begin:
        notes = text[notes_begin + len(NOTES_BEGIN):notes_end].strip("\n")
    else:
        notes = NOTES_PLACEHOLDER
    w(NOTES_BEGIN)
    w(notes)
    w(NOTES_END)
    w(END)

    section = "\n".join(out)
    begin, end = text.find(BEGIN), text.find(END)
    if begin >= 0 and end > begin:
        text = text[:begin] + section + text[end + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(args.markdown, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
