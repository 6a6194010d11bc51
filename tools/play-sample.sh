#!/usr/bin/env bash
# Builds pelloway and plays the bundled sample stream into out/: video and
# audio payloads, subtitle pictures, one line per sample and per event, and
# the stream catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"
command -v cmake >/dev/null && command -v g++ >/dev/null || {
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq build-essential cmake
}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$jobs" --target pelloway pelloway_module
rm -rf out
build/pelloway probe samples/demo.ts
build/pelloway play samples/demo.ts --out-dir out
