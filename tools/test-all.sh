#!/usr/bin/env bash
# Installs the test dependencies, builds pelloway in BUILD_DIR (default
# "build") with the tests and warnings as errors, and runs every test; it
# fails when no test ran. Extra arguments go to cmake's configure step,
# e.g. -DPELLOWAY_SANITIZE=address.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

bash tools/install-deps.sh
# The tests are switched on explicitly: a tree configured without them (by
# tools/play-sample.sh) gets them back.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DBUILD_TESTING=ON \
  -DPELLOWAY_WERROR=ON "$@"
cmake --build "$build_dir" -j"$jobs"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$jobs" ${CTEST_ARGS:-}
