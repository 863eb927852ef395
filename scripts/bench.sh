#!/usr/bin/env bash
# Builds the benchmarks without sanitizers and runs them one after another (or only those
# whose names are given). Each prints its figures and, as its last line, ratio=R against a
# baseline measured in the same run. Some write large files into the temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-build-bench}
bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DORVELLA_TESTS=OFF
for bin in "$BUILD_DIR"/bench/*/bench_*; do
  name=$(basename "$bin")
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  "$bin"
done
