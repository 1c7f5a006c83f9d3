#!/usr/bin/env bash
# bench/scaling.sh - compression and decompression speed against thread count.
#
# Run through `bench/run --scaling`, which installs the packages and builds Vesk
# first; it may also be run by hand with a Vesk binary:
#   bench/scaling.sh --vesk PATH [options]
#
# For every input of the scaling corpus (bench/corpus.sh DIR scaling) and every
# thread count k of 1, 2, 4, 8 and all the processors the script may run on,
# each tool compresses and decompresses the input pinned to the first k of
# those processors (taskset), told to use k threads (VESK_THREADS=k, lbzip2
# -n k, pbzip2 -p k). xz -9 -T0 and zstd -19 -T0 run at all cores only, once.
# The runs are interleaved: each repetition goes through every input, and for
# each thread count runs every tool in turn, so that the figures compared with
# each other (one tool at two thread counts, two tools at one) are taken close
# together. Each run is timed as a whole process (wall clock), its peak memory
# taken from /usr/bin/time -f %M, its round trip checked with cmp, and Vesk's
# compressed file checked to be byte-identical at every thread count.
#
# Then (unless --no-profile) Vesk's all-cores runs in the default mode and -m,
# compression and decompression of the plain view of the tar, and the default
# mode on the tar in tar-aware mode, run once more under perf record -g, and
# the report says where the time of the caller thread (the serial stage) goes.
#
# Writes bench/work/scaling/results.tsv and meta.tsv, then the report section
# "All cores: scaling" of docs/benchmarks.md and docs/scaling.png
# (bench/scaling_report.py); the other sections of the report are kept.
#
# Options:
#   --vesk PATH      the Vesk binary (required)
#   --origin TEXT    what the report says about the binary
#   --runs N         repetitions at 1 thread and all cores, the figures of the
#                    goals (default 2)
#   --mid-runs N     repetitions at the counts between (default 1)
#   --threads LIST   comma-separated thread counts (default 1,2,4,8,all)
#   --tools LIST     comma-separated tool ids (default: all; see TOOLS below)
#   --no-profile     skip the perf profile of the serial stage
#   --profile-only   keep the figures of the last run, profile again and
#                    rewrite the report
#   --output DIR     where benchmarks.md and scaling.png go (default docs/)
#   -h, --help       this text
#
# Exit status: 0 when every run round-tripped, 1 otherwise (the report is still
# written, with the failed runs marked); 2 on a usage or set-up error.
set -euo pipefail

readonly BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly ROOT=$(cd "$BENCH_DIR/.." && pwd)
readonly WORK=$BENCH_DIR/work/scaling

# Tools: id, thread counts (grid: every count; ends: 1 and all cores; all: all
# cores only), directions (cd: both are timed; d: decompression only, from a
# file compressed once at all cores), and the inputs it runs on (every: all of
# them; bytes: one input per distinct content, so not the tar under its .tar
# name, which is the same bytes as the plain one for a tool that does not look
# at names; plain: the plain view of the tar only).
# A new table of the report is one more line here and a list in
# scaling_report.py.
readonly TOOLS=(
    "vesk      grid cd every"
    "vesk-m    grid cd every"
    "vesk-ms   ends cd bytes"
    "vesk-s    ends d  every"
    "vesk-r    ends d  plain"
    "vesk-a    ends d  plain"
    "vesk-ar   ends d  plain"
    "lbzip2-9  grid cd bytes"
    "pbzip2-9  grid cd bytes"
    "xz-9      all  cd bytes"
    "zstd-19   all  cd bytes"
)
# Tools that run in the first repetition only: xz and zstd take minutes; Vesk
# -a and -ar are there for one goal (decompression on all cores in every mode).
readonly ONCE_TOOLS=" xz-9 zstd-19 vesk-a vesk-ar "

usage() { awk '/^# Options:/ { on = 1 } on && !/^#/ { exit } on { sub(/^# ?/, ""); print }' "$0"; }
die() { echo "bench/scaling.sh: $*" >&2; exit 2; }

vesk_binary=
vesk_origin="the binary given with --vesk"
runs=2
mid_runs=1
thread_list=1,2,4,8,all
tool_list=
profile=1
profile_only=0
output_dir=$ROOT/docs
while (($#)); do
    case $1 in
        --vesk) vesk_binary=${2:?--vesk needs a path}; shift ;;
        --origin) vesk_origin=${2:?--origin needs a text}; shift ;;
        --runs) runs=${2:?--runs needs a number}; shift ;;
        --mid-runs) mid_runs=${2:?--mid-runs needs a number}; shift ;;
        --threads) thread_list=${2:?--threads needs a list}; shift ;;
        --tools) tool_list=${2:?--tools needs a list}; shift ;;
        --no-profile) profile=0 ;;
        --profile-only) profile_only=1 ;;
        --output) output_dir=${2:?--output needs a directory}; shift ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
    shift
done
[[ -n $vesk_binary ]] || die "--vesk is required"
vesk_binary=$(readlink -f "$vesk_binary")
[[ -x $vesk_binary ]] || die "no vesk binary at $vesk_binary"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number"
[[ $mid_runs =~ ^[1-9][0-9]*$ ]] || die "--mid-runs must be a positive number"
((mid_runs <= runs)) || mid_runs=$runs
for tool in lbzip2 pbzip2 xz zstd taskset /usr/bin/time cmp python3 gnuplot; do
    command -v "$tool" > /dev/null || die "$tool is missing (bench/run --scaling installs it)"
done
((profile == 0)) || command -v perf > /dev/null || die "perf is missing (Debian package linux-perf)"

# The processors this script may run on, in order; "all" is their number.
cpus=()
while IFS= read -r c; do cpus+=("$c"); done < <(
    awk '/^Cpus_allowed_list/ { n = split($2, r, ","); for (i = 1; i <= n; i++) {
        m = split(r[i], ab, "-"); hi = (m == 2) ? ab[2] : ab[1]; for (c = ab[1]; c <= hi; c++) print c } }' /proc/self/status)
all=${#cpus[@]}
((all > 0)) || die "cannot read the processors this process may run on"
counts=()
IFS=, read -r -a wanted_counts <<< "$thread_list"
for k in "${wanted_counts[@]}"; do
    [[ $k == all ]] && k=$all
    [[ $k =~ ^[1-9][0-9]*$ ]] || die "bad thread count '$k'"
    ((k <= all)) || continue
    [[ " ${counts[*]} " == *" $k "* ]] || counts+=("$k")
done
[[ " ${counts[*]} " == *" $all "* ]] || counts+=("$all")
# First and last count: the ends.
first_count=${counts[0]}

selected=()
for entry in "${TOOLS[@]}"; do
    read -r id _ <<< "$entry"
    if [[ -z $tool_list || ",$tool_list," == *",$id,"* ]]; then selected+=("$entry"); fi
done
((${#selected[@]})) || die "no known tool in '$tool_list'"

started=$EPOCHSECONDS
loads=("start $(cut -d' ' -f1-3 /proc/loadavg)")
log() { printf '[%4ds] %s\n' $((EPOCHSECONDS - started)) "$*"; }

# ---------------------------------------------------------------------------
# Corpus
# ---------------------------------------------------------------------------
corpus=$BENCH_DIR/work/corpus/scaling
log "preparing the scaling corpus in bench/work/corpus/scaling"
"$BENCH_DIR/corpus.sh" "$corpus" scaling
manifest=$corpus/manifest.tsv
inputs=()
declare -A kind_of=()
while IFS=$'\t' read -r name kind _; do
    [[ $name == \#* || -z $name ]] || { inputs+=("$name"); kind_of[$name]=$kind; }
done < "$manifest"
# Runs on this input? (see TOOLS)
runs_on() {
    local where=$1 input=$2
    case $where in
        every) return 0 ;;
        bytes) [[ ${kind_of[$input]} != tar ]] ;;
        plain) [[ ${kind_of[$input]} == plain ]] ;;
    esac
}

# ---------------------------------------------------------------------------
# Measurements
# ---------------------------------------------------------------------------
scratch=$WORK/scratch
rm -rf "$scratch"
mkdir -p "$scratch" "$WORK/reference"
results=$WORK/results.tsv
errors=$WORK/errors.log
meta=$WORK/meta.tsv
if ((profile_only)); then
    [[ -f $results && -f $meta ]] || die "--profile-only needs the figures of an earlier run in $WORK"
    profile=1
else
    rm -f "$WORK"/reference/*
    : > "$errors"
    printf 'input\ttool\tthreads\trun\tdirection\tseconds\tpeak_kib\tinput_bytes\tcompressed_bytes\tok\n' > "$results"
fi

# command_for TOOL DIRECTION K IN OUT fills `command` and `stdout_to`.
command_for() {
    local tool=$1 direction=$2 k=$3 in=$4 out=$5
    stdout_to=$out
    if [[ $tool == vesk* ]]; then
        stdout_to=$scratch/console.txt
        if [[ $direction == c ]]; then
            local switch=()
            [[ $tool == vesk ]] || switch=("-${tool#vesk-}")
            command=(env "VESK_THREADS=$k" "$vesk_binary" e "${switch[@]}" "$in" "$out")
        else
            command=(env "VESK_THREADS=$k" "$vesk_binary" d "$in" "$out")
        fi
        return
    fi
    case $tool/$direction in
        lbzip2-9/c) command=(lbzip2 -9 -n "$k" -c "$in") ;;
        lbzip2-9/d) command=(lbzip2 -d -n "$k" -c "$in") ;;
        pbzip2-9/c) command=(pbzip2 -9 "-p$k" -c "$in") ;;
        pbzip2-9/d) command=(pbzip2 -d "-p$k" -c "$in") ;;
        xz-9/c)     command=(xz -9 -T0 -c "$in") ;;
        xz-9/d)     command=(xz -d -T0 -c "$in") ;;
        zstd-19/c)  command=(zstd -19 -T0 -q -c "$in") ;;
        zstd-19/d)  command=(zstd -d -q -c "$in") ;;
    esac
}

# pinned K: the first K processors as a taskset list.
pinned() { local list=${cpus[*]:0:$1}; echo "${list// /,}"; }

# timed K: runs `command` pinned to K processors; sets elapsed and peak_kib.
timed() {
    local k=$1 before after status=0
    before=${EPOCHREALTIME/[.,]/}
    /usr/bin/time -f %M -o "$scratch/time.txt" taskset -c "$(pinned "$k")" "${command[@]}" \
        > "$stdout_to" 2>> "$errors" || status=$?
    after=${EPOCHREALTIME/[.,]/}
    elapsed=$(awk -v d=$((after - before)) 'BEGIN { printf "%.6f", d / 1e6 }')
    peak_kib=$(tail -n 1 "$scratch/time.txt")
    [[ $peak_kib =~ ^[0-9]+$ ]] || peak_kib=0
    if ((status)) && [[ $stdout_to == "$scratch/console.txt" ]]; then
        tr '\r' '\n' < "$stdout_to" | grep -v '^ *$' | tail -n 3 | sed 's/^/    console: /' >> "$errors" || true
    fi
    return $status
}

record() {  # input tool k run direction seconds kib input_bytes compressed_bytes ok
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >> "$results"
}

failures=0
fail() { failures=$((failures + 1)); echo "$*" >> "$errors"; log "  FAILED: $* (see $errors)"; }

# The compressed file of a tool on an input, kept across runs and thread
# counts: decompression reads it, and Vesk's later files must equal it.
reference_of() { echo "$WORK/reference/$2.$1"; }

# compress INPUT TOOL K RUN: one timed compression; keeps the first file as
# the reference and checks Vesk's later ones against it.
compress() {
    local input=$1 tool=$2 k=$3 run=$4
    local in=$corpus/$input packed=$scratch/packed ref
    ref=$(reference_of "$input" "$tool")
    local bytes
    bytes=$(stat -c %s "$in")
    rm -f "$packed"
    command_for "$tool" c "$k" "$in" "$packed"
    if ! timed "$k"; then
        fail "$tool on $input, $k threads, run $run: compression failed"
        record "$input" "$tool" "$k" "$run" c 0 0 "$bytes" 0 0
        return 1
    fi
    local ok=1
    if [[ ! -f $ref ]]; then
        mv "$packed" "$ref"
    elif [[ $tool == vesk* ]] && ! cmp -s "$packed" "$ref"; then
        ok=0
        fail "$tool on $input, $k threads, run $run: compressed file differs from the first one"
    fi
    record "$input" "$tool" "$k" "$run" c "$elapsed" "$peak_kib" "$bytes" "$(stat -c %s "${ref}")" "$ok"
    rm -f "$packed"
    [[ $tool != vesk* || ! -s $scratch/console.txt ]] || cp "$scratch/console.txt" "$WORK/console-$input-$tool.txt"
    ((ok))
}

# decompress INPUT TOOL K RUN: one timed decompression of the reference file.
decompress() {
    local input=$1 tool=$2 k=$3 run=$4
    local in=$corpus/$input restored=$scratch/restored ref
    ref=$(reference_of "$input" "$tool")
    local bytes ok=1
    bytes=$(stat -c %s "$in")
    rm -f "$restored"
    command_for "$tool" d "$k" "$ref" "$restored"
    if ! timed "$k"; then
        fail "$tool on $input, $k threads, run $run: decompression failed"
        record "$input" "$tool" "$k" "$run" d 0 0 "$bytes" "$(stat -c %s "$ref")" 0
        return
    fi
    cmp -s "$in" "$restored" || { ok=0; fail "$tool on $input, $k threads, run $run: restored file differs"; }
    record "$input" "$tool" "$k" "$run" d "$elapsed" "$peak_kib" "$bytes" "$(stat -c %s "$ref")" "$ok"
    rm -f "$restored"
}

# measure INPUT TOOL K RUN DIRECTIONS
measure() {
    local input=$1 tool=$2 k=$3 run=$4 directions=$5
    if [[ $directions == cd ]]; then
        compress "$input" "$tool" "$k" "$run" || return 0
    elif [[ ! -f $(reference_of "$input" "$tool") ]]; then
        # Decompression only: the file is made once, at all cores; that run
        # is recorded (and reported) as run 0.
        compress "$input" "$tool" "$all" 0 || return 0
    fi
    decompress "$input" "$tool" "$k" "$run"
}

((profile_only)) || log "measuring on ${#inputs[@]} inputs at ${counts[*]} threads ($all processors), $runs repetition(s)"
for ((run = 1; run <= runs && !profile_only; run++)); do
    for input in "${inputs[@]}"; do
        log "run $run/$runs: $input ($(stat -c %s "$corpus/$input") bytes)"
        for k in "${counts[@]}"; do
            ((run <= mid_runs || k == first_count || k == all)) || continue
            for entry in "${selected[@]}"; do
                read -r tool policy directions where <<< "$entry"
                runs_on "$where" "$input" || continue
                case $policy in
                    grid) ;;
                    ends) ((k == first_count || k == all)) || continue ;;
                    all) ((k == all)) || continue ;;
                esac
                ((run == 1)) || [[ $ONCE_TOOLS != *" $tool "* ]] || continue
                measure "$input" "$tool" "$k" "$run" "$directions"
            done
        done
    done
    loads+=("after run $run $(cut -d' ' -f1-3 /proc/loadavg)")
done

# ---------------------------------------------------------------------------
# Profile of the serial stage
# ---------------------------------------------------------------------------
profile_dir=$WORK/profile
rm -rf "$profile_dir"
if ((profile)); then
    mkdir -p "$profile_dir"
    declare -A input_of_kind=()
    for input in "${inputs[@]}"; do input_of_kind[${kind_of[$input]}]=$input; done
    # id, kind of input, direction, tool
    for job in "compress plain c vesk" "compress-m plain c vesk-m" "decompress plain d vesk" \
               "decompress-m plain d vesk-m" "compress-tar tar c vesk" "decompress-tar tar d vesk"; do
        read -r id kind direction tool <<< "$job"
        input=${input_of_kind[$kind]:-}
        [[ -n $input ]] || continue
        ref=$(reference_of "$input" "$tool")
        [[ -f $ref ]] || continue
        log "profiling $tool ($direction) on $input at $all threads"
        rm -f "$scratch/out"
        if [[ $direction == c ]]; then
            command_for "$tool" c "$all" "$corpus/$input" "$scratch/out"
        else
            command_for "$tool" d "$all" "$ref" "$scratch/out"
        fi
        before=${EPOCHREALTIME/[.,]/}
        # One sample per millisecond of processor time of each thread.
        perf record -e cpu-clock -c 1000000 -g -o "$profile_dir/$id.data" -- \
            taskset -c "$(pinned "$all")" "${command[@]}" > /dev/null 2> "$profile_dir/$id.perf.log" ||
            { fail "perf record of $tool ($direction) failed"; continue; }
        after=${EPOCHREALTIME/[.,]/}
        rm -f "$scratch/out"
        awk -v d=$((after - before)) 'BEGIN { printf "%.3f\n", d / 1e6 }' > "$profile_dir/$id.wall"
        # Milliseconds of processor time per thread (samples per tid).
        perf report -i "$profile_dir/$id.data" --stdio --no-children -n --sort pid -g none \
            2> /dev/null | awk '$1 ~ /%$/ { print $2 "\t" $3 }' > "$profile_dir/$id.threads"
        # The caller thread is the process's first: the smallest thread id.
        caller=$(sort -t$'\t' -k2,2n "$profile_dir/$id.threads" | head -n 1 | cut -f2 | cut -d: -f1)
        # (Sorted by thread and function, the caller's rows kept: --tid alone
        # does not narrow the symbol table in every perf version.)
        perf report -i "$profile_dir/$id.data" --stdio --no-children -n --sort pid,sym -g none \
            2> /dev/null | awk -v tid="$caller" '$1 ~ /%$/ && $3 ~ ("^" tid ":") { $3 = ""; print }' \
            > "$profile_dir/$id.caller" || true
        # Who calls the caller thread's waits and copies (callers of the top entries).
        perf report -i "$profile_dir/$id.data" --stdio --no-children --tid "$caller" --sort sym \
            -g caller,0.5,callee,function,percent --percent-limit 3 2> /dev/null > "$profile_dir/$id.callgraph" || true
        echo "$caller" > "$profile_dir/$id.caller-tid"
    done
fi
rm -rf "$scratch"

# ---------------------------------------------------------------------------
# Report
# ---------------------------------------------------------------------------
package_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo unknown; }
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
loads+=("end $(cut -d' ' -f1-3 /proc/loadavg)")
if ((profile_only)); then
    grep -v '^profile' "$meta" > "$meta.new" || true
    printf 'profile\t%s\n' "$profile_dir" >> "$meta.new"
    mv "$meta.new" "$meta"
else {
    printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
    printf 'cpu\t%s\n' "${cpu_model:-unknown}"
    printf 'cores\t%s\n' "$all"
    printf 'cores_all\t%s\n' "$(nproc --all)"
    printf 'counts\t%s\n' "${counts[*]}"
    printf 'memory\t%s\n' "$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
    printf 'kernel\t%s\n' "$(uname -sr)"
    printf 'runs\t%s\n' "$runs"
    printf 'mid_runs\t%s\n' "$mid_runs"
    printf 'once_tools\t%s\n' "$(echo $ONCE_TOOLS)"
    printf 'vesk\t%s\n' "$vesk_origin"
    printf 'compiler\t%s\n' "$(g++ --version 2>/dev/null | head -n 1)"
    for p in lbzip2 pbzip2 xz-utils zstd; do printf '%s\t%s\n' "$p" "$(package_version $p)"; done
    printf 'seconds\t%s\n' $((EPOCHSECONDS - started))
    for l in "${loads[@]}"; do printf 'load\t%s\n' "$l"; done
    for input in "${inputs[@]}"; do
        # Blocks of Vesk's default run, from its console ("... block i of n").
        f=$WORK/console-$input-vesk.txt
        if [[ -f $f ]]; then
            printf 'blocks\t%s\t%s\n' "$input" \
                "$(tr '\r' '\n' < "$f" | grep -c 'Transforming block')"
        fi
    done
    if ((profile)); then printf 'profile\t%s\n' "$profile_dir"; fi
} > "$meta"
fi

mkdir -p "$output_dir"
log "writing the report to $output_dir"
python3 "$BENCH_DIR/scaling_report.py" --results "$results" --manifest "$manifest" --meta "$meta" \
    --markdown "$output_dir/benchmarks.md" --plot "$output_dir/scaling.png" --work "$WORK/plot"

if ((failures)); then
    log "$failures run(s) failed; see $errors"
    exit 1
fi
log "done"
