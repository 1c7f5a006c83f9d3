#!/usr/bin/env bash
# run.sh - one fuzzing session of one target, with the limits that target
# needs, in libFuzzer's fork mode (crashes, timeouts and out-of-memory inputs
# are saved and the session goes on).
#
#   fuzz/run.sh TARGET MINUTES [WORKERS] [extra libFuzzer flags...]
#
# TARGET is decompress, decompress_small, decompress_uncapped,
# parallel_decompress, round_trip, segments or transform. The
# working corpus is fuzz/corpus-TARGET/ (the seeds of fuzz/build/seeds/ are
# read too, never written); findings go to fuzz/build/artifacts/TARGET/, the
# log to fuzz/build/logs/TARGET.log (TARGET-NAME.log with VESK_FUZZ_SESSION=NAME,
# for a second session of a target beside the first). Runs at low priority.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${VESK_FUZZ_BUILD:-$here/build}"
target=${1:?target}
minutes=${2:?minutes}
workers=${3:-2}
shift $(( $# < 3 ? $# : 3 ))

binary="$build/vesk_fuzz_$target"
[[ -x $binary ]] || { echo "missing $binary: build fuzz/ first (see fuzz/README.md)" >&2; exit 1; }

case $target in
  # Blocks up to 16 MiB: the largest allocation a file may cause is the
  # inverse transform's successor table, 4 x 16 MiB + 4 bytes, rounded up to
  # whole huge pages of 2 MiB: 66 MiB.
  decompress) seeds=decompress; limits=(-max_len=65536 -rss_limit_mb=4096 -malloc_limit_mb=66) ;;
  # Blocks up to 64 KiB, data up to 256 KiB: the fast target for long campaigns.
  decompress_small) seeds=decompress; limits=(-max_len=16384 -rss_limit_mb=4096 -malloc_limit_mb=65) ;;
  # Any header: a work buffer of up to 959 MiB may be asked for; a file that
  # really decodes a block of that size needs the inverse's tables of 5n on
  # top, which this session does not let through (so an out-of-memory report
  # here is only a fault when it comes before the block has been decoded).
  decompress_uncapped) seeds=decompress; limits=(-max_len=65536 -rss_limit_mb=4096 -malloc_limit_mb=1024) ;;
  # Streams of up to 4 MiB in blocks of at most 1 MiB, each decoded twice
  # (one thread, four); the inverse's tables of a 1 MiB block on four threads
  # stay far below the limits.
  parallel_decompress) seeds=parallel_decompress; limits=(-max_len=65536 -rss_limit_mb=4096) ;;
  round_trip) seeds=round_trip; limits=(-max_len=16384 -rss_limit_mb=4096) ;;
  # Joined streams and indexes, decoded six ways; blocks up to 1 MiB and at
  # most 8 MiB of output compared.
  segments) seeds=segments; limits=(-max_len=16384 -rss_limit_mb=4096) ;;
  # Up to 20000 bytes: forward blocks above 8192 take the sorter's large-block path.
  transform) seeds=transform; limits=(-max_len=20000 -rss_limit_mb=4096) ;;
  *) echo "unknown target $target" >&2; exit 1 ;;
esac

corpus="$here/corpus-$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts" "$build/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cd "$build"
exec nice -n 10 "$binary" "$corpus" "$build/seeds/$seeds" \
  -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -timeout=10 -report_slow_units=3 -max_total_time=$((minutes * 60)) -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${limits[@]}" "$@" \
  >"$build/logs/$target${VESK_FUZZ_SESSION:+-$VESK_FUZZ_SESSION}.log" 2>&1
