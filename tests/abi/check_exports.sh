#!/usr/bin/env bash
# check_exports.sh - compares the symbols a shared library exports (name and
# version node, from nm -D --defined-only) with the list kept in the
# repository. Usage: check_exports.sh libvesk.so exported_symbols.txt
# Any difference is printed as a diff and fails the check: a symbol added or
# removed, or one that moved to another node, is a change of the ABI that
# docs/abi.md must allow, and the list is updated with it.
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only --with-symbol-versions "$library" | awk '{print $3}' | sort)
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "exported symbols of $library differ from $expected" >&2
  exit 1
fi
