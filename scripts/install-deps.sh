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
  # customer window (Dear ImGui is built from its Debian source, below) and menu-bar icon
  libglfw3-dev libstb-dev libfreetype-dev fonts-dejavu-core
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

# Dear ImGui's Debian source package, which CMake builds with 32-bit characters
# (Debian's libimgui.a has 16-bit ones and replaces every character beyond
# U+FFFF typed into the window). Fetched once, from Debian's archive only, into
# a folder git ignores.
imgui_version=1.86+ds-1
imgui_dir=.cache/debian-source
imgui_files=("imgui_$imgui_version.dsc" "imgui_${imgui_version%-*}.orig.tar.xz"
  "imgui_$imgui_version.debian.tar.xz")
have_imgui=1
for f in "${imgui_files[@]}"; do [ -s "$imgui_dir/$f" ] || have_imgui=0; done
if ((!have_imgui)); then
  if ! apt-cache showsrc imgui 2>/dev/null | grep -qx "Version: $imgui_version"; then
    # Source entries of their own, for the same archive as the binary ones.
    src_list=/etc/apt/sources.list.d/debian-src.sources
    if [ ! -e "$src_list" ]; then
      if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources
      else
        printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
          'Suites: bookworm bookworm-updates' 'Components: main' \
          'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
      fi >"$src_list"
    fi
    apt-get update -qq
  fi
  # apt checks each file against the archive's signed index; a partial
  # download never takes the final folder's place. The folder belongs to the
  # checkout, so apt downloads as root rather than as its sandbox user.
  mkdir -p "$imgui_dir"
  rm -rf "$imgui_dir"/.fetch.*
  tmp=$(mktemp -d "$imgui_dir/.fetch.XXXXXX")
  (cd "$tmp" && apt-get source --download-only -qq -o APT::Sandbox::User=root "imgui=$imgui_version")
  for f in "${imgui_files[@]}"; do mv "$tmp/$f" "$imgui_dir/"; done
  rm -rf "$tmp"
fi

# Node.js may come from elsewhere with its own npm; only install Debian's when absent.
command -v npm >/dev/null || { apt-get update -qq; DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm; }

# Browser driver for the end-to-end tests; uses Debian's Chromium, never a download.
if [ ! -d tests/e2e/node_modules/playwright-core ]; then
  (cd tests/e2e && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
fi
