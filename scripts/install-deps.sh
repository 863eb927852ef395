#!/usr/bin/env bash
# Installs the Debian packages that building and testing Orvella need.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libsqlite3-dev libcurl4-openssl-dev libssl-dev openssl nlohmann-json3-dev libicu-dev
  libglib2.0-dev libsecret-1-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus dbus-x11 gnome-keyring libsecret-tools minisign sqlite3 e2fsprogs mount
  fuse3 bindfs exfat-fuse exfatprogs btrfs-progs
  libbrotli-dev chromium
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev librsvg2-bin
  xvfb xauth openbox wmctrl xdotool imagemagick tesseract-ocr tesseract-ocr-rus
  haskell-status-notifier-item-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The page is built with Node.js 20.19 or later and npm (the machine's own, or Debian's when
# there is none; Debian 12's Node.js is too old for the page's build tools and says so below).
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_version=$(node -p 'process.versions.node')
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "install-deps: Node.js $node_version is too old: the page needs 20.19 or later" >&2
  exit 1
fi
