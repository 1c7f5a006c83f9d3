#!/usr/bin/env bash
# segments.sh - independent segments on one file: -ms against -m in size, and
# compression and decompression of -ms on one thread against all, beside
# xz -d -T0 of an xz -9 -T0 file and, for a tar archive, the tar-aware mode
# with -s. Runs interleaved round by round (A, B, A, B ...) and prints the
# median of each.
#
#   bench/segments.sh VESK PLAIN_FILE TAR_FILE [ROUNDS]
set -euo pipefail
vesk=${1:?vesk binary}
plain=${2:?plain file}
tarfile=${3:?tar archive (named .tar)}
rounds=${4:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
all=$(nproc)

"$vesk" e -m "$plain" "$work/m.vesk" >/dev/null
# An xz -9 -T0 file of the same data may be given as XZ_FILE (it takes minutes).
if [[ -n ${XZ_FILE:-} ]]; then cp "$XZ_FILE" "$work/x.xz"; else xz -9 -T0 -k -c "$plain" > "$work/x.xz"; fi

declare -A times
run() {  # name command...
  local name=$1; shift
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  times[$name]+="$(( (end - start) / 1000000 )) "
}
for ((r = 0; r < rounds; ++r)); do
  run ms_e_1 env VESK_THREADS=1 "$vesk" e -ms "$plain" "$work/ms.vesk"
  run ms_e_all env VESK_THREADS=$all "$vesk" e -ms "$plain" "$work/ms.vesk"
  run ms_d_1 env VESK_THREADS=1 "$vesk" d "$work/ms.vesk" "$work/back"
  run ms_d_all env VESK_THREADS=$all "$vesk" d "$work/ms.vesk" "$work/back"
  cmp -s "$plain" "$work/back" || { echo "round trip failed" >&2; exit 1; }
  run xz_d_all xz -d -T0 -k -c "$work/x.xz"
  run m_d_all env VESK_THREADS=$all "$vesk" d "$work/m.vesk" "$work/back"
  run tar_s_e_all env VESK_THREADS=$all "$vesk" e -s "$tarfile" "$work/t.vesk"
  run tar_s_d_1 env VESK_THREADS=1 "$vesk" d "$work/t.vesk" "$work/back"
  run tar_s_d_all env VESK_THREADS=$all "$vesk" d "$work/t.vesk" "$work/back"
  cmp -s "$tarfile" "$work/back" || { echo "tar round trip failed" >&2; exit 1; }
  echo "round $((r + 1)) done, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "sizes: -m $(stat -c %s "$work/m.vesk")  -ms $(stat -c %s "$work/ms.vesk")  xz -9 $(stat -c %s "$work/x.xz")  tar -s $(stat -c %s "$work/t.vesk")"
for name in ms_e_1 ms_e_all ms_d_1 ms_d_all m_d_all xz_d_all tar_s_e_all tar_s_d_1 tar_s_d_all; do
  echo "$name ms: ${times[$name]} median $(echo "${times[$name]}" | median)"
done
