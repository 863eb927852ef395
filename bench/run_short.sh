#!/usr/bin/env bash
# Runs one benchmark in its short form for the test suite, in a temporary folder of its own that
# is removed afterwards: passes when the benchmark ends well with its ratio= line last, whatever
# the ratio; exits 77 (skipped) when the benchmark does, having said why.
set -uo pipefail
bench=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-bench-short-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
ORVELLA_BENCH_SHORT=1 TMPDIR="$work/tmp" "$bench" >"$work/out"
code=$?
cat "$work/out"
if [ "$code" -eq 77 ]; then exit 77; fi
if [ "$code" -ne 0 ]; then
  echo "run_short: $(basename "$bench") ended with $code" >&2
  exit 1
fi
if ! tail -n 1 "$work/out" | grep -Eq '^ratio=[0-9]'; then
  echo "run_short: $(basename "$bench") did not end with its ratio= line" >&2
  exit 1
fi
