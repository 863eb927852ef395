#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer, UndefinedBehaviorSanitizer and
# warnings as errors, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-build-test}
bash scripts/build.sh -DORVELLA_SANITIZE=ON -DORVELLA_WERROR=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
