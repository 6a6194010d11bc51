#!/usr/bin/env bash
# Builds pelloway and runs the main job on the bundled sample stream.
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
if [[ -f samples/demo.ts ]] && build/pelloway --help | grep -q "^  play"; then
  build/pelloway play samples/demo.ts --out-dir out
  echo "written to out/:"; ls -l out
else
  build/pelloway --help
fi
