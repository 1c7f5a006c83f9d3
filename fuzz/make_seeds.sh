#!/usr/bin/env bash
# make_seeds.sh - builds the seed corpora of the fuzz targets from sample
# inputs, compressed by the built program in every mode it offers and by the
# seed maker in the flags words the command line cannot ask for.
#
#   fuzz/make_seeds.sh [BUILD_DIR]     (default fuzz/build)
#
# Writes BUILD_DIR/seeds/{decompress,round_trip,transform,segments}/. Deterministic:
# the same tree gives the same seeds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/build}"
vesk="$build/vesk"
seed_maker="$build/vesk_fuzz_seed"
for tool in "$vesk" "$seed_maker" "$build/vesk_fuzz_segment_seeds"; do
  [[ -x $tool ]] || { echo "missing $tool: build fuzz/ first (see fuzz/README.md)" >&2; exit 1; }
done
export ASAN_OPTIONS=detect_leaks=0

out="$build/seeds"
rm -rf "$out"
mkdir -p "$out/decompress" "$out/round_trip" "$out/transform" "$out/segments"
# Segmented, joined and damaged-index files (their own seed maker).
"$build/vesk_fuzz_segment_seeds" "$out/segments"
samples="$(mktemp -d)"
trap 'rm -rf "$samples"' EXIT

# --- sample inputs -----------------------------------------------------------
python3 - "$samples" <<'EOF'
import os, random, sys
d = sys.argv[1]
rnd = random.Random(20240601)
words = b"the of and block sort suffix pair merge run tree coder range bit".split()
def text(n):
    out = bytearray()
    while len(out) < n:
        out += rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b" ")
    return bytes(out[:n])
samples = {
    "empty": b"",
    "one": b"x",
    "two-equal": b"qq",
    "two-different": b"qp",
    "banana": b"banana",
    "abc": b"abc",
    "text-3000": text(3000),
    "text-20000": text(20000),
    "random-2000": bytes(rnd.randrange(256) for _ in range(2000)),
    "all-bytes": bytes(range(256)) * 3,
    "zeros-1000": b"\0" * 1000,
    "run-999-then-b": b"a" * 999 + b"b",
    "runs-1-to-12": b"".join(bytes([65 + k]) * k for k in range(1, 13)) * 20,
    "ends-in-zeros": text(500) + b"\0" * 7,
    "periodic": b"abcabcabd" * 300,
}
for name, data in samples.items():
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
# Members for a tar archive: empty, exactly one record, just over one record.
os.makedirs(os.path.join(d, "tree"))
for name, data in {"empty.txt": b"", "record.txt": text(512), "over.txt": text(600),
                   "runs.bin": b"\0" * 3000 + b"\1" * 5}.items():
    with open(os.path.join(d, "tree", name), "wb") as f:
        f.write(data)
EOF
tar --format=ustar --sort=name --mtime=2020-01-01 --owner=0 --group=0 --numeric-owner \
    -C "$samples/tree" -cf "$samples/archive.tar" .
rm -rf "$samples/tree"

# --- decoder seeds: compressed files of every mode ---------------------------
count=0
compress() {  # flags block-size input
  local flags=$1 block=$2 input=$3 name
  name="$(basename "$input")-f$flags-b$block"
  name="${name//./_}"
  case $flags in
    0) "$vesk" e "$block" "$input" "$out/decompress/$name" >/dev/null ;;
    1) "$vesk" e -a "$block" "$input" "$out/decompress/$name" >/dev/null ;;
    2) "$vesk" e -r "$block" "$input" "$out/decompress/$name" >/dev/null ;;
    3) "$vesk" e -ar "$block" "$input" "$out/decompress/$name" >/dev/null ;;
    11) "$vesk" e -m "$block" "$input" "$out/decompress/$name" >/dev/null ;;
    *) "$seed_maker" "$flags" "$block" "$input" "$out/decompress/$name" ;;
  esac
  count=$((count + 1))
}
for input in "$samples"/*; do
  for flags in 0 1 2 3 8 9 10 11; do
    compress "$flags" 8388608 "$input"
  done
done
# Small blocks, so that files hold several blocks (and a short last one).
for input in "$samples/text-3000" "$samples/runs-1-to-12" "$samples/archive.tar"; do
  for flags in 0 1 2 3 8 9 10 11; do
    compress "$flags" 1000 "$input"
  done
done
for flags in 0 3 11; do
  compress "$flags" 1 "$samples/banana"
  compress "$flags" 7 "$samples/all-bytes"
done
echo "decompress: $count seeds"

# --- round-trip seeds: mode byte, 16-bit block size, data ---------------------
# Mode byte: bits 0-2 pick the flags word, bits 3-4 the shape (see
# fuzz_round_trip.cpp).
count=0
rt_seed() {  # name mode-byte block-size data-file
  { printf "\\x$(printf %02x "$2")\\x$(printf %02x $(($3 & 255)))\\x$(printf %02x $(($3 >> 8)))"
    cat "$4"; } >"$out/round_trip/$1"
  count=$((count + 1))
}
index=0
for input in "$samples"/*; do
  [[ $(stat -c %s "$input") -le 20000 ]] || continue
  for f in 0 1 2 3 4 5 6 7; do
    rt_seed "$(basename "$input" | tr . _)-m$f" "$f" $(((index * 7 + f * 131) % 1500 + 1)) "$input"
  done
  index=$((index + 1))
done
# Under a .tar name, a real archive; and data for built archives.
for f in 0 3 7; do
  rt_seed "archive-as-is-m$f" $((8 + f)) 0 "$samples/archive.tar"
  rt_seed "built-archive-m$f" $((16 + f)) 700 "$samples/text-3000"
  rt_seed "built-closed-archive-m$f" $((24 + f)) 100 "$samples/runs-1-to-12"
done
echo "round_trip: $count seeds"

# --- transform seeds -----------------------------------------------------------
count=0
for input in "$samples"/*; do
  [[ -s $input && $(stat -c %s "$input") -le 20000 ]] || continue
  name="$(basename "$input" | tr . _)"
  { printf '\0'; cat "$input"; } >"$out/transform/forward-$name"
  # The inverse of an arbitrary block with an index inside it.
  { printf '\x03\x01\x00\x00\x00'; cat "$input"; } >"$out/transform/inverse-$name"
  count=$((count + 2))
done
printf '\x01\x04\x00\x00\x00annbaa' >"$out/transform/inverse-banana-valid"
printf '\x01\x07\x00\x00\x00annbaa' >"$out/transform/inverse-banana-index-past-end"
printf '\x01\x00\x00\x00\x00annbaa' >"$out/transform/inverse-banana-index-0"
# Large inverse blocks (2^18 + size bytes), tiled, mixed and stretched.
printf '\x07\x10\x00\x00\x00\x00\x00\x00banana' >"$out/transform/inverse-large-tiled"
printf '\x0f\x10\x20\x00\x00\x05\x00\x00abcdefgxyz' >"$out/transform/inverse-large-mixed"
printf '\x17\x00\x10\x00\x00\x00\x10\x00zyxab' >"$out/transform/inverse-large-stretched"
count=$((count + 6))
echo "transform: $count seeds"
