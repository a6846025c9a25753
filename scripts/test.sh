#!/usr/bin/env bash
# Builds and runs every test: a g++ build and the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer; then a clang build with
# the fuzz targets, which run briefly; then the Windows build, checked under Wine
# (scripts/test-wine.sh; LIGHTCONTROL_WINE=0 leaves it out, for quick local runs). Fails on any
# failure or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# The clang build checks that the code compiles warning-free there too and builds the fuzz
# targets; its tests are the same as the g++ build's, so they run in the three others only.
presets=${LIGHTCONTROL_PRESETS:-"dev asan tsan clang"}
failed=()
for preset in $presets; do
    echo "=== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    if ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset-build")
        continue
    fi
    [ "$preset" = clang ] && continue
    echo "=== $preset: test"
    if ! ctest --preset "$preset" -j "$jobs"; then
        failed+=("$preset")
    fi
done
if [ -x build/clang/fuzz/run_fuzzers.sh ]; then
    echo "=== fuzz"
    build/clang/fuzz/run_fuzzers.sh || failed+=("fuzz")
fi
if [ "${LIGHTCONTROL_WINE:-1}" != 0 ]; then
    echo "=== wine"
    LIGHTCONTROL_JOBS=$jobs scripts/test-wine.sh || failed+=("wine")
    presets="$presets wine"
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED in: ${failed[*]}"
    exit 1
fi
echo "all test runs passed: $presets"
