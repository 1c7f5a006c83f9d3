#!/usr/bin/env python3
"""report.py - turns the raw measurements of bench/run into the benchmark report.

Reads the results table (one line per run), the corpus manifest and the facts
about the machine, and writes a Markdown report with one table per file, the
state of the speed and size goals against bzip2, and a PNG plot of ratio
against compression speed (drawn by gnuplot). The section between the
micro-benchmark markers is copied from the first earlier report that has it,
so that what others wrote there survives a new run; so is the scaling section
(written by bench/scaling_report.py), markers included.

Speeds are MB/s of uncompressed input (1 MB = 10^6 bytes) in both directions,
from the median whole-process wall time; peak memory is the largest resident
set size of any run, in MiB; the ratio is input size over compressed size.
"""

import argparse
import csv
import os
import statistics
import subprocess
import sys

MICRO_BEGIN = "<!-- micro:begin -->"
MICRO_END = "<!-- micro:end -->"
SCALING_BEGIN = "<!-- scaling:begin -->"
SCALING_END = "<!-- scaling:end -->"
MICRO_PLACEHOLDER = (
    "_The transform and coder micro-benchmarks (bench/*_bench.cpp, built with "
    "`-DVESK_BUILD_BENCH=ON`) are summarised here by hand; bench/run keeps this "
    "section as it is._"
)

# Tool ids in table order, with the label a reader sees.
LABELS = {
    "vesk": "vesk (default)",
    "vesk-a": "vesk -a",
    "vesk-r": "vesk -r",
    "vesk-ar": "vesk -ar",
    "vesk-m": "vesk -m",
    "vesk-m-plain": "vesk -m, plain file",
    "bzip2-9": "bzip2 -9",
    "gzip-9": "gzip -9",
    "xz-9": "xz -9",
    "zstd-19": "zstd -19",
}
# Point type and colour of each tool in the plot: Vesk in warm colours, the
# others in cool ones.
STYLES = {
    "vesk": (7, "#d62728"),
    "vesk-a": (5, "#ff7f0e"),
    "vesk-r": (9, "#e377c2"),
    "vesk-ar": (11, "#8c564b"),
    "vesk-m": (13, "#bcbd22"),
    "vesk-m-plain": (15, "#000000"),
    "bzip2-9": (6, "#1f77b4"),
    "gzip-9": (4, "#17becf"),
    "xz-9": (8, "#2ca02c"),
    "zstd-19": (10, "#9467bd"),
}
BASELINE = "bzip2-9"
DEFAULT_MODE = "vesk"
MAX_MODE = "vesk-m"
# Vesk -m on a tar file taken as a plain file: a reference, not one of the
# modes that the goals and the "best mode" lines speak of.
PLAIN_REFERENCE = "vesk-m-plain"
SIZE_GOAL_KINDS = ("text", "tar")


class Result:
    """The runs of one tool on one file, reduced to the figures of the report."""

    def __init__(self, rows):
        self.runs = len(rows)
        self.ok = all(r["round_trip"] == "1" for r in rows)
        self.input_bytes = int(rows[0]["input_bytes"])
        sizes = {int(r["compressed_bytes"]) for r in rows}
        self.size = max(sizes)
        self.size_varies = len(sizes) > 1
        self.compress_seconds = statistics.median(float(r["compress_seconds"]) for r in rows)
        self.decompress_seconds = statistics.median(float(r["decompress_seconds"]) for r in rows)
        self.compress_peak_mib = max(int(r["compress_peak_kib"]) for r in rows) / 1024
        self.decompress_peak_mib = max(int(r["decompress_peak_kib"]) for r in rows) / 1024

    @property
    def ratio(self):
        return self.input_bytes / self.size if self.size else 0.0

    @property
    def compress_speed(self):
        return self.input_bytes / 1e6 / self.compress_seconds if self.compress_seconds else 0.0

    @property
    def decompress_speed(self):
        return self.input_bytes / 1e6 / self.decompress_seconds if self.decompress_seconds else 0.0


def read_tsv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def read_manifest(path):
    files = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, kind, package, description = line.rstrip("\n").split("\t")
            files.append({"name": name, "kind": kind, "package": package, "description": description})
    return files


def read_meta(path):
    meta = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            meta[key] = value
    return meta


def previous_micro_section(paths):
    for path in paths:
        if not os.path.exists(path):
            continue
        text = open(path).read()
        begin = text.find(MICRO_BEGIN)
        end = text.find(MICRO_END)
        if begin >= 0 and end > begin:
            return text[begin + len(MICRO_BEGIN):end].strip("\n")
    return MICRO_PLACEHOLDER


def previous_scaling_section(paths):
    """The scaling section of the first earlier report that has one, markers included, or None."""
    for path in paths:
        if not os.path.exists(path):
            continue
        text = open(path).read()
        begin = text.find(SCALING_BEGIN)
        end = text.find(SCALING_END)
        if begin >= 0 and end > begin:
            return text[begin:end + len(SCALING_END)]
    return None


def speed(value):
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


def percent_change(new, old):
    return f"{(new / old - 1) * 100:+.1f} %"


def verdict(met):
    return "met" if met else "**missed**"


def write_plot(files, results, plot_path, work_dir):
    """Draws one panel per file, ratio against compression speed (log scale)."""
    os.makedirs(work_dir, exist_ok=True)
    columns = 2 if len(files) > 1 else 1
    rows = (len(files) + columns - 1) // columns
    script = [
        f'set terminal pngcairo size {820 * columns},{560 * rows} font "DejaVu Sans,11"',
        f'set output "{plot_path}"',
        f'set multiplot layout {rows},{columns} title "Vesk against bzip2, gzip, xz and zstd: '
        f'compression ratio against compression speed (up and to the right is better)" font ",13"',
        "set logscale x 10",
        "set xtics (" + ", ".join(f'"{t:g}" {t:g}' for t in (0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000)) + ")",
        'set xlabel "compression speed, MB/s of input (log scale)"',
        'set ylabel "ratio (input / compressed)"',
        "set grid xtics ytics mxtics",
        "set key outside right top font \",10\" spacing 1.1",
        "set offsets 0, 0, graph 0.08, graph 0.08",
    ]
    for f in files:
        per_file = results.get(f["name"], {})
        data = os.path.join(work_dir, f["name"] + ".dat")
        plots = []
        speeds = []
        with open(data, "w") as out:
            index = 0
            for tool in LABELS:
                r = per_file.get(tool)
                if r is None or not r.ok:
                    continue
                out.write(f"{r.compress_speed:.6f} {r.ratio:.6f}\n\n\n")
                speeds.append(r.compress_speed)
                point, colour = STYLES[tool]
                plots.append(
                    f'"{data}" index {index} using 1:2 with points pt {point} ps 2 '
                    f'lc rgb "{colour}" title "{LABELS[tool]}"'
                )
                index += 1
        script.append(f'set title "{f["name"]} ({f["input_bytes"] / 1e6:.1f} MB, {f["kind"]})"')
        if speeds:
            # A margin of a factor 1.5 on either side keeps the points off the frame.
            script.append(f"set xrange [{min(speeds) / 1.5:.6g}:{max(speeds) * 1.5:.6g}]")
        if plots:
            script.append("plot " + ", \\\n     ".join(plots))
        else:
            script.append("plot NaN notitle")
    script.append("unset multiplot")
    gp = os.path.join(work_dir, "plot.gp")
    with open(gp, "w") as out:
        out.write("\n".join(script) + "\n")
    # gnuplot warns about panels with a single point; only a failure is news.
    done = subprocess.run(["gnuplot", gp], stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"report.py: gnuplot failed on {gp}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--meta", required=True)
    parser.add_argument("--previous", action="append", default=[],
                        help="earlier report whose micro-benchmark section is kept (first that has one)")
    parser.add_argument("--markdown", required=True)
    parser.add_argument("--plot", required=True)
    parser.add_argument("--work", required=True, help="directory for the plot's data files")
    args = parser.parse_args()

    meta = read_meta(args.meta)
    files = read_manifest(args.manifest)
    rows = read_tsv(args.results)
    micro = previous_micro_section(args.previous)
    scaling = previous_scaling_section(args.previous)

    grouped = {}
    for row in rows:
        grouped.setdefault(row["file"], {}).setdefault(row["tool"], []).append(row)
    results = {name: {tool: Result(runs) for tool, runs in tools.items()} for name, tools in grouped.items()}
    files = [f for f in files if f["name"] in results]
    for f in files:
        f["input_bytes"] = next(iter(results[f["name"]].values())).input_bytes

    write_plot(files, results, os.path.abspath(args.plot), args.work)

    all_ok = all(r.ok for tools in results.values() for r in tools.values())
    any_size_varies = any(r.size_varies for tools in results.values() for r in tools.values())
    runs = int(meta.get("runs", "1"))
    slow_tools = [LABELS.get(t, t) for t in meta.get("slow_tools", "").split()]
    large_mib = int(meta.get("large_file_bytes", "0")) >> 20

    out = []
    w = out.append
    w("# Benchmarks")
    w("")
    w(f"Generated by `bench/run` on {meta.get('date', '?')}; the whole run took "
      f"{int(meta.get('seconds', '0')) / 60:.1f} minutes. Regenerate with `bench/run`, as root "
      "(or `bench/run --quick` for a smoke run, which writes to bench/work/quick/). "
      "Everything but the micro-benchmark and scaling sections is overwritten by the script.")
    if meta.get("mode") == "quick":
        w("")
        w("**This is a quick smoke run on small files with one repetition: its figures are not "
          "the project's benchmark.**")
    w("")
    w("## Machine and method")
    w("")
    count = meta.get("cores", "?")
    cores = f"{count} core{'' if count == '1' else 's'} (as reported by nproc"
    if meta.get("cores_all", count) != count:
        cores += f": the run was limited to {count} of the machine's {meta['cores_all']}"
    cores += ")"
    w(f"- Machine: {meta.get('cpu', '?')}, {cores}, "
      f"{meta.get('memory', '?')} of memory, {meta.get('kernel', '?')}."
      + (f" Load average (1 minute, whole machine): {meta['load']}." if "load" in meta else ""))
    w(f"- Vesk: {meta.get('vesk', '?')}; {meta.get('compiler', '?')}.")
    w(f"- Others (Debian packages): bzip2 {meta.get('bzip2', '?')}, gzip {meta.get('gzip', '?')}, "
      f"xz-utils {meta.get('xz', '?')}, zstd {meta.get('zstd', '?')}. Commands: `bzip2 -9 -c`, "
      "`gzip -9 -n -c`, `xz -9 -T1 -c`, `zstd -19 -T1 -c` and their `-d -c`; every tool runs on one "
      "thread, as Vesk does.")
    slow_note = ""
    if slow_tools and large_mib and runs > 1:
        slow_note = (f" {' and '.join(slow_tools)} ran only once on files of {large_mib} MiB or more, "
                     "to keep the whole run under 30 minutes on 2 cores.")
    w(f"- Each figure is the median of {runs} run{'s' if runs != 1 else ''}.{slow_note} "
      "The runs are interleaved: each repetition runs every tool on every file in turn "
      "(Vesk in all its modes first, then the others), so that drift of the machine hits all alike.")
    w("- Speeds are MB/s of uncompressed input (1 MB = 10^6 bytes) in both directions, from the "
      "wall time of the whole process, reading from and writing to files in the page cache. "
      "Peak memory is the largest resident set size (GNU time's `-v`) of compression / "
      "decompression, in MiB. Ratio is input size over compressed size.")
    w("- Vesk's tar inputs keep their `.tar` names, so Vesk compresses them member by member "
      "(tar-aware mode). As a reference, the row \"vesk -m, plain file\" is Vesk -m on the same "
      "bytes under a name without `.tar`, which Vesk compresses as one plain file; it is left out "
      "of the goals. Vesk uses its default 8 MiB block size throughout.")
    if all_ok:
        w("- Every run was checked to round-trip byte for byte (`cmp`): all did.")
    else:
        w("- Every run was checked to round-trip byte for byte (`cmp`): **some did not**; they are "
          "marked in the tables and left out of the goals.")
    if any_size_varies:
        w("- **Some tool gave different compressed sizes in different runs of the same file**; "
          "the tables show the largest.")
    w("")

    # Goals, one line per file.
    w("## Goals against bzip2")
    w("")
    w("Vesk -m smaller than bzip2 -9 on every text and tar file; Vesk's default mode compressing at "
      "least as fast as bzip2 -9 and decompressing at least as fast as bzip2 -d.")
    w("")
    w("| File | Kind | vesk -m size vs bzip2 -9 | vesk compress vs bzip2 -9 | vesk decompress vs bzip2 -d |")
    w("|---|---|---|---|---|")
    missed = []
    for f in files:
        per = results[f["name"]]
        base = per.get(BASELINE)
        cells = []
        if base is None or not base.ok:
            cells = ["n/a"] * 3
        else:
            m = per.get(MAX_MODE)
            if f["kind"] not in SIZE_GOAL_KINDS:
                cells.append("no goal (binary)" if m is None or not m.ok else
                             f"{percent_change(m.size, base.size)} (no goal for {f['kind']})")
            elif m is None or not m.ok:
                cells.append("n/a")
            else:
                met = m.size < base.size
                cells.append(f"{percent_change(m.size, base.size)}: {verdict(met)}")
                if not met:
                    missed.append(f"vesk -m is not smaller than bzip2 -9 on {f['name']}")
            d = per.get(DEFAULT_MODE)
            if d is None or not d.ok:
                cells += ["n/a", "n/a"]
            else:
                met = d.compress_speed >= base.compress_speed
                cells.append(f"{speed(d.compress_speed)} vs {speed(base.compress_speed)} MB/s: {verdict(met)}")
                if not met:
                    missed.append(f"vesk compresses {f['name']} slower than bzip2 -9")
                met = d.decompress_speed >= base.decompress_speed
                cells.append(f"{speed(d.decompress_speed)} vs {speed(base.decompress_speed)} MB/s: {verdict(met)}")
                if not met:
                    missed.append(f"vesk decompresses {f['name']} slower than bzip2 -d")
        w(f"| {f['name']} | {f['kind']} | " + " | ".join(cells) + " |")
    w("")
    if missed:
        w("Missed: " + "; ".join(missed) + ".")
    else:
        w("All goals that could be checked were met.")
    w("")
    w(f"![Ratio against compression speed]({os.path.basename(args.plot)})")
    w("")

    for f in files:
        per = results[f["name"]]
        w(f"## {f['name']}")
        w("")
        w(f"{f['description']}; {f['input_bytes']:,} bytes ({f['kind']}), from the Debian package "
          f"{f['package']}.")
        w("")
        w("| Tool / mode | Size (bytes) | Ratio | Compress MB/s | Decompress MB/s | Peak memory MiB (compress / decompress) | Runs |")
        w("|---|--:|--:|--:|--:|--:|--:|")
        for tool, label in LABELS.items():
            r = per.get(tool)
            if r is None:
                continue
            if not r.ok:
                w(f"| {label} | round trip **FAILED** | | | | | {r.runs} |")
                continue
            w(f"| {label} | {r.size:,} | {r.ratio:.3f} | {speed(r.compress_speed)} | "
              f"{speed(r.decompress_speed)} | {r.compress_peak_mib:.1f} / {r.decompress_peak_mib:.1f} | {r.runs} |")
        w("")
        base = per.get(BASELINE)
        vesk = {t: r for t, r in per.items() if t.startswith("vesk") and t != PLAIN_REFERENCE and r.ok}
        if base is not None and base.ok and vesk:
            best_ratio = max(vesk, key=lambda t: vesk[t].ratio)
            best_c = max(vesk, key=lambda t: vesk[t].compress_speed)
            best_d = max(vesk, key=lambda t: vesk[t].decompress_speed)
            r = vesk[best_ratio]
            w(f"- Best ratio: {LABELS[best_ratio]}, {r.ratio:.3f} against bzip2 -9's {base.ratio:.3f} "
              f"(size {percent_change(r.size, base.size)}).")
            r = vesk[best_c]
            w(f"- Fastest compression: {LABELS[best_c]}, {speed(r.compress_speed)} MB/s against "
              f"bzip2 -9's {speed(base.compress_speed)} MB/s ({r.compress_speed / base.compress_speed:.2f}×).")
            r = vesk[best_d]
            w(f"- Fastest decompression: {LABELS[best_d]}, {speed(r.decompress_speed)} MB/s against "
              f"bzip2 -d's {speed(base.decompress_speed)} MB/s ({r.decompress_speed / base.decompress_speed:.2f}×).")
            plain = per.get(PLAIN_REFERENCE)
            tar_m = per.get(MAX_MODE)
            if plain is not None and plain.ok and tar_m is not None and tar_m.ok:
                w(f"- Taken as a plain file, the same bytes give vesk -m {plain.size:,} bytes, ratio "
                  f"{plain.ratio:.3f} (size {percent_change(plain.size, base.size)} against bzip2 -9, "
                  f"{percent_change(plain.size, tar_m.size)} against the tar-aware vesk -m).")
            w("")

    w("## Micro-benchmarks")
    w("")
    w(MICRO_BEGIN)
    w(micro)
    w(MICRO_END)
    w("")
    if scaling:
        w(scaling)
        w("")

    with open(args.markdown, "w") as f:
        f.write("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
