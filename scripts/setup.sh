#!/usr/bin/env bash
# Installs every system package the build, the app and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ccache
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev libicu-dev libpugixml-dev libgumbo-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl ca-certificates xvfb xdotool xauth fonts-noto-color-emoji
  librsvg2-bin python3-gi python3-venv gir1.2-gtk-3.0 iproute2
  chromium-headless-shell
  clang-19 libclang-rt-19-dev lld
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
# An install cut off earlier leaves packages unpacked but not configured, and apt refuses to work
# until dpkg has finished them. `dpkg --audit` lists such packages and prints nothing otherwise.
if [ -n "$(dpkg --audit 2>/dev/null || true)" ]; then
  echo "setup: an earlier install was interrupted; finishing it first (dpkg --configure -a)"
  "${as_root[@]}" dpkg --configure -a
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
