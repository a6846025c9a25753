#!/usr/bin/env bash
# Builds and runs every test: a g++ build, a clang build (with the fuzz targets, run briefly), and
# the same tests under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
# Fails on any failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
presets=${LIGHTCONTROL_PRESETS:-"dev clang asan tsan"}
failed=()
for preset in $presets; do
    echo "=== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "=== $preset: test"
    if ! ctest --preset "$preset" -j "$jobs"; then
        failed+=("$preset")
    fi
done
if [ -x build/clang/fuzz/run_fuzzers.sh ]; then
    echo "=== fuzz"
    build/clang/fuzz/run_fuzzers.sh || failed+=("fuzz")
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED in: ${failed[*]}"
    exit 1
fi
echo "all test runs passed: $presets"
