#!/usr/bin/env bash
# run.sh - the install test: installs a built tree to a temporary prefix and
# builds the consumer project (tests/install/consumer/) against it, once
# through its CMake package (find_package(vesk), shared and static library)
# and once through pkg-config (as C and as C++), then runs every build and
# checks its output against the installed program's.
#
#   tests/install/run.sh [BUILD_DIR]        (default: build)
#
# Prints one line per check; exits with 1 at the first that fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
cc=${CC:-cc}
cxx=${CXX:-c++}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "install test: FAILED: $*" >&2; exit 1; }
pass() { echo "install test: $*"; }

command -v pkg-config >/dev/null || (apt-get update && apt-get install -y pkg-config) >"$work/apt.log" 2>&1 ||
  fail "pkg-config is missing and cannot be installed (see apt-get)"

# --- install -------------------------------------------------------------------
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install"
pcfile="$(find "$prefix" -name vesk.pc -path '*/pkgconfig/*')"
[[ -n $pcfile ]] || fail "no vesk.pc installed"
libdir="$(cd "$(dirname "$pcfile")/.." && pwd)"
for file in bin/vesk include/vesk.h "${libdir#$prefix/}"/{libvesk.a,libvesk.so,libvesk.so.1} \
            "${libdir#$prefix/}"/cmake/vesk/{veskConfig.cmake,veskConfigVersion.cmake,veskTargets.cmake}; do
  [[ -e $prefix/$file ]] || fail "$file not installed"
done
soname="$(readelf -d "$libdir/libvesk.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[[ $soname == libvesk.so.1 ]] || fail "soname is '$soname', not libvesk.so.1"
# The shared library exports its C interface and no other function of ours.
# Each is exported under its version node (cmake/vesk.map).
versioned="$(nm -D --defined-only --with-symbol-versions "$libdir/libvesk.so" | awk '$2 == "T" { print $3 }')"
grep -q '^vesk_decompress@@VESK_1\.1$' <<<"$versioned" || fail "libvesk.so does not export vesk_decompress@@VESK_1.1"
exported="$(sed 's/@.*//' <<<"$versioned")"
others="$(grep -v '^vesk_' <<<"$exported" || true)"
[[ -z $others ]] || fail "libvesk.so exports more than the C interface: $(echo $others)"
pass "installed to a temporary prefix: header, libvesk.a, libvesk.so (soname $soname), CMake package, vesk.pc"

# --- the sample and the program's stream of it ---------------------------------
# Several 64 KiB blocks of text.
{ cat "$root/README.md" "$root/docs/vesk.1"; seq 1 40000; } >"$work/input"
"$prefix/bin/vesk" e -m 64k "$work/input" "$work/expected.vesk" >/dev/null || fail "the installed program"

# Runs a consumer build: its line, its stream (the program's bytes), and the
# program restoring it.
check_consumer() {
  local name=$1 program=$2
  local out="$work/$name.vesk"
  local line
  line="$("$program" "$work/input" "$out")" || fail "$name exited with status $?"
  [[ $line == "consumer: libvesk 1.2.0, "*" round trip ok" ]] || fail "$name printed '$line'"
  cmp -s "$out" "$work/expected.vesk" || fail "$name's stream differs from the program's for the same switches"
  "$prefix/bin/vesk" d "$out" "$work/$name.restored" >/dev/null || fail "the program refused $name's stream"
  cmp -s "$work/$name.restored" "$work/input" || fail "the program restored $name's stream wrongly"
  pass "$name: $line; its stream is the program's"
}

# --- find_package(vesk) ---------------------------------------------------------
cmake -S "$here/consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER="$cc" >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configuring the consumer"; }
cmake --build "$work/cmake" -j4 >"$work/cmake-build.log" 2>&1 ||
  { cat "$work/cmake-build.log"; fail "building the consumer with find_package(vesk)"; }
# The shared build runs on the installed library, the static one needs none.
ldd "$work/cmake/consumer" | grep -q "libvesk.so.1 => $libdir/libvesk.so.1" ||
  fail "the find_package build does not run on the installed libvesk.so.1"
if readelf -d "$work/cmake/consumer_static" | grep -q libvesk; then fail "consumer_static needs libvesk.so"; fi
check_consumer "find_package(vesk) vesk::vesk" "$work/cmake/consumer"
check_consumer "find_package(vesk) vesk::vesk_static" "$work/cmake/consumer_static"
# The package's version file: a major version above the installed one is refused.
if cmake -S "$here/consumer" -B "$work/cmake-v2" -DCMAKE_PREFIX_PATH="$prefix" -DVESK_WANTED_VERSION=2.0 \
     -DCMAKE_C_COMPILER="$cc" >"$work/cmake-v2.log" 2>&1; then
  fail "find_package(vesk 2.0) accepted version 1.2.0"
fi
grep -q 'version: 1.2.0' "$work/cmake-v2.log" || { cat "$work/cmake-v2.log"; fail "find_package(vesk 2.0) failed otherwise"; }
pass "find_package(vesk 2.0) refuses the installed 1.2.0"

# --- pkg-config -----------------------------------------------------------------
export PKG_CONFIG_PATH="$(dirname "$pcfile")"
version="$(pkg-config --modversion vesk)"
[[ $version == 1.2.0 ]] || fail "pkg-config --modversion vesk gives '$version'"
[[ "$(pkg-config --variable=prefix vesk)" == "$prefix" ]] || fail "vesk.pc does not name the prefix installed to"
read -r -a cflags <<<"$(pkg-config --cflags vesk)"
read -r -a libs <<<"$(pkg-config --libs vesk)"
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${cflags[@]}" "$here/consumer/consumer.c" -o "$work/consumer-pc" \
  "${libs[@]}" -Wl,-rpath,"$libdir" || fail "building the consumer as C with pkg-config"
"$cxx" -x c++ -std=c++17 -Wall -Wextra -Werror "${cflags[@]}" "$here/consumer/consumer.c" -o "$work/consumer-pc++" \
  "${libs[@]}" -Wl,-rpath,"$libdir" || fail "building the consumer as C++ with pkg-config"
check_consumer "pkg-config vesk (C)" "$work/consumer-pc"
check_consumer "pkg-config vesk (C++)" "$work/consumer-pc++"
pass "all checks passed"
