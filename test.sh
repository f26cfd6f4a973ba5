#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs
# every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

packaging/install-deps.sh

build=build-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVANE_SANITIZE=ON
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
