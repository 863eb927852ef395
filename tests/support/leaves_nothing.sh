#!/usr/bin/env bash
# Runs a test program (with its arguments) with a temporary folder of its own and fails when
# the program fails or leaves anything in that folder, naming what it left.
set -uo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/orvella-leftovers-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
TMPDIR="$work" "$@" || exit 1
left=$(ls -A "$work")
if [ -n "$left" ]; then
  echo "left in the temporary folder:" $left >&2
  exit 1
fi
