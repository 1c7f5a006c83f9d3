#!/usr/bin/env bash
# joined_streams.sh - many tiny streams joined one after another, and as many
# tiny segments with their index, against one stream of about the same
# compressed size: vesk -d from a file and from a pipe, on one thread and on
# all. The goal: the joined streams within three times the single stream.
# Runs interleaved round by round (every case once a round) and prints the
# median of each, in milliseconds.
#
#   bench/joined_streams.sh BUILD_DIR [COUNT] [ROUNDS]
# BUILD_DIR holds vesk and bench/joined_streams (-DVESK_BUILD_BENCH=ON).
set -euo pipefail
build=${1:?build directory}
count=${2:-100000}
rounds=${3:-5}
vesk=$build/vesk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)

"$build/bench/joined_streams" "$work" "$count"
echo "files: joined $(stat -c %s "$work/joined.vesk") bytes ($count streams of 16 bytes)," \
  "segments $(stat -c %s "$work/segments.vesk") bytes, single $(stat -c %s "$work/single.vesk") bytes"

declare -A times
run() {  # name kind threads source
  local name=$1 kind=$2 threads=$3 source=$4 start end
  start=$(date +%s%N)
  if [[ $source == file ]]; then
    "$vesk" -d -c -q -T"$threads" "$work/$kind.vesk" > "$work/out"
  else
    cat "$work/$kind.vesk" | "$vesk" -d -c -q -T"$threads" > "$work/out"
  fi
  end=$(date +%s%N)
  cmp -s "$work/out" "$work/$kind.raw" || { echo "$name: wrong output" >&2; exit 1; }
  times[$name]+="$(( (end - start) / 1000000 )) "
}
names=()
for ((r = 0; r < rounds; ++r)); do
  for source in file pipe; do
    for threads in 1 "$all"; do
      for kind in single joined segments; do
        name="${kind}_${source}_T${threads}"
        ((r == 0)) && names+=("$name")
        run "$name" "$kind" "$threads" "$source"
      done
    done
  done
  echo "round $((r + 1)) done, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for name in "${names[@]}"; do
  m=$(echo "${times[$name]}" | median)
  single=$(echo "${times[single_${name#*_}]}" | median)
  printf '%-22s ms: %-30s median %5d  (%.2f x the single stream)\n' "$name" "${times[$name]}" "$m" \
    "$(echo "$m / ($single + 0.0001)" | bc -l)"
done
