#!/usr/bin/env bash
# Installs what building and testing pelloway needs on a fresh Debian 12
# machine. Run as root (or through sudo). Packages already present are kept.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ffmpeg nginx nodejs openssl
  iproute2 nftables util-linux
  xvfb xauth libgtk-3-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
