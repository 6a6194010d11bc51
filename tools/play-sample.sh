#!/usr/bin/env bash
# Builds pelloway and plays the bundled sample stream into out/: video and
# audio payloads, subtitle pictures, one line per sample and per event, and
# the stream catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
# What building the command needs, installed when missing (nothing else is
# touched).
missing=()
for p in build-essential cmake libpng-dev zlib1g-dev nlohmann-json3-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    --no-upgrade -o Dpkg::Use-Pty=0 "${missing[@]}" > /dev/null
fi
# A tree that is already configured keeps its settings (its tests stay on);
# a new one is made without the tests, which the command does not need.
if [[ -f build/CMakeCache.txt ]]; then
  cmake -S . -B build > /dev/null
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
fi
cmake --build build -j"$jobs" --target pelloway pelloway_module
rm -rf out
build/pelloway probe samples/demo.ts
build/pelloway play samples/demo.ts --out-dir out
