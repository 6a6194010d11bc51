#!/usr/bin/env bash
# Installs what building and testing pelloway needs on a fresh Debian 12
# machine. Run as root (or through sudo). Packages already present are kept.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libpng-dev zlib1g-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  ffmpeg nginx nodejs openssl
  iproute2 nftables util-linux
  xvfb xauth libgtk-3-dev
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
echo "installing: ${missing[*]}"
# Only the missing packages (and what they need): installed ones are not
# upgraded. apt and dpkg write to a log, shown only when they fail.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq &&
       $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
         --no-upgrade -o Dpkg::Use-Pty=0 "${missing[@]}"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps: installing the packages failed" >&2
  exit 1
fi
