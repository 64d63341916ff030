#!/usr/bin/env bash
# Installs every Debian package (and npm package for the browser-side test
# tools) the project needs to build, run and test. Idempotent and
# non-interactive; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config git clang-format
  # core libraries
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libssl-dev ca-certificates
  # WebRTC on GStreamer
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  libnice-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice gstreamer1.0-libav
  # H.264 encoder
  libopenh264-dev
  # X11 capture, input, clipboard
  libx11-dev libxext-dev libxrandr-dev libxdamage-dev libxfixes-dev libxtst-dev
  # customer window and menu-bar icon
  libimgui-dev libglfw3-dev libstb-dev libfreetype-dev fonts-dejavu-core
  libayatana-appindicator3-dev libgtk-3-dev
  # operator console: Qt WebEngine (Chromium) and Qt's X11 platform plugin
  qt6-base-dev qt6-webengine-dev qt6-qpa-plugins libxcb1-dev xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev
  xvfb x11-utils x11-xserver-utils xdotool xclip iproute2 util-linux procps
  python3 python3-websockets python3-aiortc python3-numpy python3-av
  python3-gi python3-dbus dbus dbus-x11 openbox imagemagick
  clang-14 libclang-rt-14-dev
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js may come from elsewhere with its own npm; only install Debian's when absent.
command -v npm >/dev/null || { apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm; }

# Browser driver for the end-to-end tests; uses Debian's Chromium, never a download.
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
