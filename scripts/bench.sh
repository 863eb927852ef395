#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs them one after another (or only those
# whose names are given). Each prints its figures and, as its last line, ratio=R against a
# baseline measured in the same run. Some write large files into the temporary folder. A
# benchmark that fails does not stop the others; the script then names it and fails at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-build-bench}
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DORVELLA_TESTS=OFF
failed=()
for bin in "$BUILD_DIR"/bench/*/bench_*; do
  name=$(basename "$bin")
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  code=0
  "$bin" || code=$?
  if [ "$code" -eq 77 ]; then
    echo "(skipped)"
  elif [ "$code" -ne 0 ]; then
    echo "$name failed with exit code $code" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
