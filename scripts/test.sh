#!/usr/bin/env bash
# Builds and runs every test: a g++ build and the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer; a clang build; then the
# fuzz build (clang, every library instrumented), whose targets run briefly. Fails on any failure,
# sanitizer report or fuzz finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# The clang build checks that the code compiles warning-free there too; its tests are the same as
# the g++ build's, so they run in the three others only. The fuzz build has no tests, only the
# fuzz targets.
presets=${LIGHTCONTROL_PRESETS:-"dev asan tsan clang fuzz"}
failed=()
for preset in $presets; do
    echo "=== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    if ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset-build")
        continue
    fi
    case "$preset" in clang | fuzz) continue ;; esac
    echo "=== $preset: test"
    if ! ctest --preset "$preset" -j "$jobs"; then
        failed+=("$preset")
    fi
done
if [[ " $presets " == *" fuzz "* && " ${failed[*]} " != *" fuzz-build "* ]]; then
    echo "=== fuzz: every target briefly"
    fuzz/run_fuzzers.sh build/fuzz || failed+=("fuzz")
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED in: ${failed[*]}"
    exit 1
fi
echo "all test runs passed: $presets"
