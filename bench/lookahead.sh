#!/usr/bin/env bash
# lookahead.sh - decompression speed against thread count: vesk in the
# default mode and with -r beside lbzip2 -d, on the same cores, and what the
# look-ahead decoding of raw-mode blocks did on each file.
#
# Usage: bench/lookahead.sh [ROUNDS] [BASELINE_VESK]
#
#   ROUNDS         interleaved rounds per thread count (default 5); every round
#                  runs each decoder once, so that a change in the machine's
#                  load falls on all of them alike. Wall-time medians.
#   BASELINE_VESK  an older vesk binary; its one-thread decompression is timed
#                  beside this build's (same round, same core).
#
# Thread count k means: pinned to cores 0..k-1 (taskset) and told k threads
# (VESK_THREADS=k, lbzip2 -n k); the last count is every core of the machine.
# Files: the corpus's large tar taken as a plain file (copied to a name without
# ".tar", so the compressor does not walk it), a large text (the C and header
# files of that tar, 40 MiB of them, so that the default blocks of 8 MiB are
# more than two) and the executable. The word list of the corpus is one
# default block: nothing to decode side by side. Needs the Release build in
# build/ with -DVESK_BUILD_BENCH=ON (lookahead_stats) and bench/corpus.sh's
# full corpus in bench/work/corpus/full. Writes bench/work/speculation/
# results.tsv and prints Markdown tables.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
rounds=${1:-5}
baseline=${2:-}
vesk=$root/build/vesk
stats=$root/build/bench/lookahead_stats
corpus=$here/work/corpus/full
work=$here/work/speculation

for tool in "$vesk" "$stats"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DVESK_BUILD_BENCH=ON" >&2; exit 1; }
done
[[ -f $corpus/linux-core.tar ]] || "$here/corpus.sh" "$corpus" full
if ! command -v lbzip2 >/dev/null; then
  apt-get install -y lbzip2 >/dev/null
fi

cores=$(nproc)
counts=(1 2 4 8)
(( cores > 8 )) && counts+=("$cores")

mkdir -p "$work"
# The inputs, made once.
[[ -f $work/linux-core.plain ]] || cp "$corpus/linux-core.tar" "$work/linux-core.plain"
if [[ ! -f $work/kernel-sources.txt ]]; then
  # (tar is cut off by head: its broken pipe is expected)
  { tar -xOf "$corpus/linux-core.tar" --wildcards '*.c' '*.h' || true; } | head -c $((40 << 20)) \
    > "$work/kernel-sources.txt"
fi
[[ -f $work/cc1plus ]] || cp "$corpus/cc1plus" "$work/cc1plus"
files=(linux-core.plain kernel-sources.txt cc1plus)

# Compressed once each: vesk on all cores (its bytes never depend on it),
# lbzip2 at its default level 9.
for f in "${files[@]}"; do
  in=$work/$f
  [[ -f $in.vesk ]] || "$vesk" e "$in" "$in.vesk" >/dev/null
  [[ -f $in.r.vesk ]] || "$vesk" e -r "$in" "$in.r.vesk" >/dev/null
  [[ -f $in.bz2 ]] || lbzip2 -9 -n "$cores" -c "$in" > "$in.bz2"
done

seconds() {  # seconds CORES THREADS COMMAND... : wall time of one run
  local k=$1 t=$2; shift 2
  local start=$EPOCHREALTIME
  VESK_THREADS=$t taskset -c "0-$((k - 1))" "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "# load average at start: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
results=$work/results.tsv
echo -e "file\tbytes\tthreads\tdecoder\tmedian_s\truns" > "$results"
for f in "${files[@]}"; do
  in=$work/$f
  bytes=$(stat -c %s "$in")
  for k in "${counts[@]}"; do
    declare -A times=()
    for ((r = 0; r < rounds; ++r)); do
      times[default]+="$(seconds "$k" "$k" "$vesk" d "$in.vesk" /dev/null) "
      times[r]+="$(seconds "$k" "$k" "$vesk" d "$in.r.vesk" /dev/null) "
      times[lbzip2]+="$(seconds "$k" "$k" lbzip2 -d -n "$k" -c "$in.bz2") "
      if [[ $k == 1 && -n $baseline ]]; then
        times[baseline-default]+="$(seconds 1 1 "$baseline" d "$in.vesk" /dev/null) "
        times[baseline-r]+="$(seconds 1 1 "$baseline" d "$in.r.vesk" /dev/null) "
      fi
    done
    for decoder in "${!times[@]}"; do
      m=$(tr ' ' '\n' <<<"${times[$decoder]}" | grep . | median)
      echo -e "$f\t$bytes\t$k\t$decoder\t$m\t${times[$decoder]}" >> "$results"
    done
    unset times
    echo "# $f, $k threads done; load $(cut -d' ' -f1 /proc/loadavg)" >&2
  done
done
echo "# load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2

python3 - "$results" "$rounds" <<'EOF'
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
t = {(r["file"], int(r["threads"]), r["decoder"]): float(r["median_s"]) for r in rows}
size = {r["file"]: int(r["bytes"]) for r in rows}
files = list(dict.fromkeys(r["file"] for r in rows))
counts = sorted({int(r["threads"]) for r in rows})
print("Decompression, MB/s (10^6 bytes of output per second, median of %s interleaved runs); "
      "lbzip2 / vesk is lbzip2's time over vesk's default mode (above 1: vesk faster)\n" % sys.argv[2])
print("| file | threads | vesk | vesk -r | lbzip2 -d | lbzip2 / vesk |")
print("|---|---|---|---|---|---|")
for f in files:
    for k in counts:
        d, r, b = t[(f, k, "default")], t[(f, k, "r")], t[(f, k, "lbzip2")]
        mb = size[f] / 1e6
        print("| %s | %d | %.1f | %.1f | %.1f | %.2f |" % (f, k, mb / d, mb / r, mb / b, b / d))
if any(dec.startswith("baseline") for (_, _, dec) in t):
    print("\nOne thread against the baseline build (time of this build / baseline's; below 1: faster)\n")
    print("| file | default | -r |")
    print("|---|---|---|")
    for f in files:
        print("| %s | %.3f | %.3f |" % (f, t[(f, 1, "default")] / t[(f, 1, "baseline-default")],
                                      t[(f, 1, "r")] / t[(f, 1, "baseline-r")]))
EOF

echo
echo "Look-ahead decoding on $cores threads (lookahead_stats)"
echo
echo "| file | mode | blocks | taken | decoded | candidates | false | false / candidates | wasted bits |"
echo "|---|---|---|---|---|---|---|---|---|"
for f in "${files[@]}"; do
  for mode in "" .r; do
    line=$("$stats" "$work/$f$mode.vesk" "$cores")
    read -r _ status _ blocks _ taken _ decoded _ candidates _ false _ wasted _ _ <<<"$line"
    rate=$(awk -v f="$false" -v c="$candidates" 'BEGIN { printf "%.2f %%", c ? 100 * f / c : 0 }')
    label=default
    [[ -n $mode ]] && label=-r
    echo "| $f | $label | $blocks | $taken | $decoded | $candidates | $false | $rate | $wasted |"
  done
done
