#!/usr/bin/env bash
# tests/readme/run.sh [BUILD_DIR] - runs the README's ```sh blocks, in order,
# in a fresh folder that holds a copy of the tree (the files git tracks, as a
# clone would), one bash per block: every command line of a block must
# succeed (a line `a && b` fails when a does), so a command of the README that
# fails on a fresh clone, or stops at an earlier command's output, fails here.
#
# A block right after a line "<!-- readme-test: skip (reason) -->" is not
# run (it needs what a clone lacks: an installed library, a program of the
# reader's own); the reason is printed.
#
# With BUILD_DIR (an existing Release build of this tree, as .ci/run makes
# first), the folder's build/ is that build, so that the README's build
# commands cost nothing: `cmake -S . -B build ...` (the configuration that
# build already has) is skipped, `cmake --build build ...` runs as written
# (nothing to do when it is up to date), and `ctest` is skipped (the suite
# is .ci/run's own first step). Without BUILD_DIR every command runs as
# written, a full build in the fresh folder included.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=""
if [ $# -ge 1 ]; then
  build="$(cd "$1" && pwd)"
  [ -x "$build/vesk" ] || { echo "tests/readme/run.sh: no vesk program in $build" >&2; exit 1; }
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/vesk-readme-XXXXXX")"
trap 'rm -rf "$work"' EXIT
clone="$work/vesk"
mkdir "$clone"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$clone")
else
  (cd "$root" && tar --exclude='./build*' --exclude=./.venv -cf - .) | (cd "$clone" && tar -xf -)
fi
[ -n "$build" ] && ln -s "$build" "$clone/build"

# The README's blocks, one file each; skipped ones named with their reason.
blocks="$work/blocks"
mkdir "$blocks"
awk -v out="$blocks" '
  /^<!-- readme-test: skip/ { skip = $0; next }
  /^```sh[[:space:]]*$/ && !inside { inside = 1; n++; file = sprintf("%s/%02d.sh", out, n);
                                      if (skip != "") { print skip > (file ".skip"); skip = "" }
                                      printf "" > file; next }
  /^```/ && inside { inside = 0; close(file); next }
  # Each command line (continuation lines joined) must succeed.
  inside && /\\$/ { pending = pending $0 "\n"; next }
  inside { line = pending $0; pending = "";
           if (line ~ /^[[:space:]]*(#|$)/) print line >> file;
           else printf "{ %s\n} || { echo \"the line failed\" >&2; exit 1; }\n", line >> file; next }
  /[^[:space:]]/ { skip = "" }
' "$root/README.md"

count=0
for block in "$blocks"/*.sh; do
  [ -e "$block" ] || { echo "tests/readme/run.sh: README.md has no sh block" >&2; exit 1; }
  name="block $(basename "$block" .sh)"
  if [ -e "$block.skip" ]; then
    echo "== $name: skipped: $(sed -e 's/^<!-- readme-test: skip *//' -e 's/ *-->$//' "$block.skip")"
    continue
  fi
  echo "== $name:"
  sed -n 's/^{ /   /p' "$block"
  stubs=""
  if [ -n "$build" ]; then
    stubs='
cmake() {
  if [ "${1:-}" = "-S" ] && [ "${2:-}" = "." ] && [ "${3:-}" = "-B" ] && [ "${4:-}" = "build" ]; then
    echo "   (configured already: build is $(readlink build))"; return 0
  fi
  command cmake "$@"
}
ctest() { echo "   (the test suite is .ci/run'"'"'s own first step)"; }
'
  fi
  if ! (cd "$clone" && bash -e -o pipefail -c "$stubs"'
'"$(cat "$block")" </dev/null); then
    echo "tests/readme/run.sh: README $name failed (run in $clone, kept in $work)" >&2
    trap - EXIT
    exit 1
  fi
  count=$((count + 1))
done
echo "tests/readme/run.sh: $count README blocks ran in order in a fresh folder"
