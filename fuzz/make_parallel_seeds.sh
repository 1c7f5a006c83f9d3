#!/usr/bin/env bash
# make_parallel_seeds.sh - builds the seeds of the parallel decoder target:
# raw-mode streams (default mode and -r) of many blocks whose header asks for
# several threads (1 to 4 MiB of data), small enough for the fuzzer's 64 KiB
# inputs because the data is highly repetitive, and a few of them damaged.
#
#   fuzz/make_parallel_seeds.sh [BUILD_DIR]     (default fuzz/build)
#
# Writes BUILD_DIR/seeds/parallel_decompress/. Deterministic.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/build}"
vesk="$build/vesk"
[[ -x $vesk ]] || { echo "missing $vesk: build fuzz/ first (see fuzz/README.md)" >&2; exit 1; }
export ASAN_OPTIONS=detect_leaks=0

out="$build/seeds/parallel_decompress"
rm -rf "$out"
mkdir -p "$out"
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT

python3 - "$samples" <<'PYEOF'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(1313)
def tiled(unit, n):
    return (unit * (n // len(unit) + 1))[:n]
words = b"the of and block sort suffix pair merge run tree coder".split()
phrase = b" ".join(rnd.choice(words) for _ in range(40)) + b"\n"
samples = {
    "zeros": b"\0" * (1 << 20),
    "one-byte-runs": b"".join(bytes([k % 256]) * 5000 for k in range(240)),
    "alternating": tiled(b"\x55\xaa", 1 << 20),
    "phrase": tiled(phrase, (1 << 20) + 777),
    "random-unit": tiled(bytes(rnd.randrange(256) for _ in range(331)), 2 << 20),
    "counting": tiled(bytes(range(256)), 3 << 20),
}
for name, data in samples.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
PYEOF

for sample in "$samples"/*; do
  name=$(basename "$sample")
  for switches in "" -r; do
    for size in 4096 20000 65536; do
      seed="$out/$name${switches}-$size.vesk"
      if [[ -z $switches ]]; then
        VESK_THREADS=1 "$vesk" e "$size" "$sample" "$seed" >/dev/null
      else
        VESK_THREADS=1 "$vesk" e "$switches" "$size" "$sample" "$seed" >/dev/null
      fi
      # The fuzzer's inputs are at most 64 KiB.
      if (( $(stat -c %s "$seed") > 65536 )); then rm -f "$seed"; fi
    done
  done
done

# Damaged copies: a bit flipped a third and two thirds in, and a cut in the middle.
python3 - "$out" <<'PYEOF'
import os, sys
d = sys.argv[1]
for name in sorted(os.listdir(d)):
    if not name.endswith("-4096.vesk"):
        continue
    data = bytearray(open(os.path.join(d, name), "rb").read())
    for share in (3, 2):
        flipped = bytearray(data)
        at = 13 + (len(data) - 13) * (share - 1) // share
        flipped[at] ^= 0x10
        open(os.path.join(d, name[:-5] + "-flip%d.vesk" % share), "wb").write(flipped)
    open(os.path.join(d, name[:-5] + "-cut.vesk"), "wb").write(data[: len(data) // 2])
PYEOF
ls "$out" | wc -l
