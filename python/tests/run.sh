#!/usr/bin/env bash
# run.sh - builds the vesk Python module against a CMake build of this
# checkout and runs its pytest suite, with Debian's python3 (/usr/bin/python3,
# or $PYTHON) and packages.
#
#   python/tests/run.sh [--asan] [BUILD_DIR]      (default: build)
#
# BUILD_DIR is a Release build: the module is built out of the tree against
# its libvesk.a, the suite runs against its vesk program, and the documented
# install command (pip install --no-build-isolation ./python, in a fresh
# virtual environment) is checked too.
# With --asan, BUILD_DIR is a -DVESK_SANITIZE=ON build: the module is compiled
# with the same sanitizers and the suite runs with AddressSanitizer's leak
# checker (libasan preloaded into python, PYTHONMALLOC=malloc so that Python's
# own objects go through it too); any leak or memory error fails the run.
#
# Installs the Debian packages it needs when run as root; a run that collects
# no tests fails (pytest's exit status 5), as does any failed or erroring test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
module="$(cd "$here/.." && pwd)"
root="$(cd "$module/.." && pwd)"
asan=0
if [[ ${1:-} == --asan ]]; then asan=1; shift; fi
build="$(cd "${1:-$root/build}" && pwd)"
python=${PYTHON:-/usr/bin/python3}

fail() { echo "python tests: FAILED: $*" >&2; exit 1; }

packages=(python3-dev python3-pytest python3-setuptools python3-wheel python3-venv
          python3-dask python3-distributed python3-fsspec python3-numcodecs python3-pandas python3-zarr
          python3-entrypoints)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"; } >/dev/null ||
      fail "apt-get install ${missing[*]}"
  else
    fail "missing Debian packages: ${missing[*]} (apt-get install them, or run as root)"
  fi
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
[[ -x $build/vesk ]] || fail "no vesk program in $build (build it first)"

# The module, built out of the tree (setup.py build), against this build's libvesk.a.
flags=()
if ((asan)); then
  flags=(CFLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" LDFLAGS="-fsanitize=address,undefined")
fi
(cd "$module" && env "${flags[@]}" VESK_BUILD_DIR="$build" "$python" setup.py -q build --build-base "$work/build") \
  >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "building the module"; }
lib="$(echo "$work"/build/lib.*)"
[[ -d $lib/vesk ]] || fail "the module was not built"
# libvesk is linked in whole but stays inside: the module exports its entry point alone.
exported="$(nm -D --defined-only "$lib"/vesk/_vesk*.so | awk '$2 == "T" { print $3 }')"
[[ $exported == PyInit__vesk ]] || fail "the module exports more than PyInit__vesk: $(echo $exported | head -c 200)"

environment=(PYTHONPATH="$lib" VESK_PROGRAM="$build/vesk" PYTHONDONTWRITEBYTECODE=1)
capture=()
if ((asan)); then
  # A sanitizer's report goes to file descriptor 2, which pytest would
  # otherwise capture and lose when the report ends the process.
  capture=(--capture=sys)
  environment+=(LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
                ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc)
fi
# The suite must test the module just built, not a copy found elsewhere.
found="$(cd "$root" && env "${environment[@]}" "$python" -c 'import vesk; print(vesk._vesk.__file__)')"
[[ $found == "$lib"/* ]] || fail "python imports vesk from $found, not from the build"
(cd "$root" && env "${environment[@]}" "$python" -m pytest -q -ra -p no:cacheprovider "${capture[@]}" "$module/tests") ||
  fail "pytest exited with status $?"

if ((!asan)); then
  # The documented install command, in a fresh virtual environment that sees
  # Debian's setuptools (--no-build-isolation: nothing is fetched).
  "$python" -m venv --system-site-packages "$work/venv"
  (cd "$root" && VESK_BUILD_DIR="$build" "$work/venv/bin/python" -m pip install -q --no-build-isolation ./python) \
    >"$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; fail "pip install --no-build-isolation ./python"; }
  line="$(cd "$work" && "$work/venv/bin/python" -c '
import vesk
data = b"installed " * 1000
assert vesk.decompress(vesk.compress(data, mode="m")) == data
print("vesk", vesk.__version__, "from", vesk.__file__)')" || fail "the installed module"
  [[ $line == "vesk "*"$work/venv/"* ]] || fail "the installed module came from elsewhere: $line"
  # The installed package's entry point: numcodecs finds the codec "vesk" without vesk imported.
  (cd "$work" && "$work/venv/bin/python" -c '
import numcodecs, sys
codec = numcodecs.get_codec({"id": "vesk", "level": 1})
assert "vesk" in sys.modules and codec.decode(codec.encode(b"entry point" * 100)) == b"entry point" * 100') ||
    fail "numcodecs does not find the installed codec through its entry point"
  echo "python tests: pip install ./python into a virtual environment: $line"
fi
echo "python tests: passed$( ((asan)) && echo ' under AddressSanitizer and UndefinedBehaviorSanitizer')"
