#!/usr/bin/env bash
# Runs its arguments against a fresh, unlocked GNOME keyring on a private session bus, with HOME and
# XDG_RUNTIME_DIR in a temporary folder, so credential tests never touch the user's own keyring.
# Sets ORVELLA_TEST_KEYRING=1 for the command, which is how the keyring tests know they may run.
set -euo pipefail
if [ -z "${ORVELLA_KEYRING_INNER:-}" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -m 700 "$tmp/home" "$tmp/run"
  HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run ORVELLA_KEYRING_INNER=1 dbus-run-session -- bash "$0" "$@"
  exit
fi
unset ORVELLA_KEYRING_INNER
eval "$(echo -n pass | gnome-keyring-daemon --unlock --components=secrets)"
export ORVELLA_TEST_KEYRING=1
"$@"
