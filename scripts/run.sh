#!/usr/bin/env bash
# Installs what is needed, builds Orvella, and starts it against the reference disk server on
# this computer with a demo account (printed below), so it can be tried without a real disk.
# With a display the desktop program opens; without one the page is served by orvella-headless
# and the address to open in a browser is printed. The demo keeps its data in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
BUILD_DIR=$build bash scripts/build.sh -DORVELLA_TESTS=OFF -DORVELLA_BENCH=OFF

demo=$PWD/$build/demo
mkdir -p "$demo/data"
export XDG_DATA_HOME=$demo/data
server_out=$demo/devserver.out
"$build/tools/devserver/orvella-devserver" --seed demo >"$server_out" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^backup codes' "$server_out" 2>/dev/null && break
  sleep 0.1
done
address=$(sed -n 's/^address: //p' "$server_out")
[ -n "$address" ] || { echo "The reference disk server did not start." >&2; exit 1; }

# The login screen offers the demo server's address.
mkdir -p "$XDG_DATA_HOME/ru.orvella.desktop"
sqlite3 "$XDG_DATA_HOME/ru.orvella.desktop/state.db" \
  "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT NOT NULL);
   INSERT OR REPLACE INTO config (key, value) VALUES ('server', '$address');"

echo "Demo disk server: $address"
sed -n '/^e-mail:/,$p' "$server_out"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$build/src/shell/gtk/orvella"
else
  echo "No display here: open the page's address below in a browser."
  "$build/src/shell/headless/orvella-headless" --page --credentials memory
fi
