#!/usr/bin/env bash
# Installs the test dependencies, builds pelloway in BUILD_DIR (default
# "build") and runs every test. Extra arguments go to cmake's configure step,
# e.g. -DPELLOWAY_SANITIZE=address.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

bash tools/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" ${CTEST_ARGS:-}
