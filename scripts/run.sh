#!/usr/bin/env bash
# Installs what is needed and builds Orvella.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DORVELLA_TESTS=OFF
