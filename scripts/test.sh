#!/usr/bin/env bash
# Builds and runs every test: a g++ build and the same tests under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer (clang); a build without
# the tools; then the fuzz build (clang, every library instrumented), whose targets run briefly.
# Then the Windows build, checked under Wine (scripts/test-wine.sh; LIGHTCONTROL_WINE=0 leaves it
# out, for quick local runs). Before the builds, the tree is checked for generated logs and
# build-machine paths (scripts/check-tree.sh); after the dev build, the API reference is built
# (Doxygen, target api-doc), and any Doxygen warning, an undocumented public item above all,
# fails the run. Fails on any failure, sanitizer report or fuzz finding.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
# Most tests spend their time waiting on lines, sockets and time-outs, not computing: on a small
# machine at least four run at once.
test_jobs=$(( jobs < 4 ? 4 : jobs ))
echo "=== tree: no generated logs or build-machine paths"
tree_ok=1
scripts/check-tree.sh || tree_ok=0
# The ThreadSanitizer build is a clang build of everything, so it also checks that the code
# compiles warning-free with clang. The notools build checks that the library and every test that
# needs no emulator build and pass without the tools. The fuzz build has no tests, only the fuzz
# targets over instrumented libraries.
presets=${LIGHTCONTROL_PRESETS:-"dev asan tsan notools fuzz"}
failed=()
[ "$tree_ok" = 1 ] || failed+=("tree")
# Each stage says how long it took, so a run that grows past CI's budget shows where.
took() { echo "--- $1: $(( SECONDS - $2 )) s"; }
for preset in $presets; do
    start=$SECONDS
    echo "=== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    if ! cmake --build --preset "$preset" -j "$jobs"; then
        failed+=("$preset-build")
        continue
    fi
    took "$preset build" "$start"
    start=$SECONDS
    if [ "$preset" = dev ]; then
        echo "=== dev: API reference (Doxygen; any warning fails)"
        cmake --build --preset dev --target api-doc || failed+=("api-doc")
    fi
    case "$preset" in clang | fuzz) continue ;; esac
    echo "=== $preset: test"
    # Without the tools the long serial fault test is built, not run a fourth time: dev, asan
    # and tsan run it, and nothing in it depends on the tools.
    exclude=()
    [ "$preset" = notools ] && exclude=(-E '^test_fault_serial$')
    # A test that fails is run once more before the stage fails: on a starved 2-core machine a
    # timing-bound test can miss a guard once; the first failure stays in the log, to be looked at.
    if ! ctest --preset "$preset" -j "$test_jobs" --repeat until-pass:2 "${exclude[@]}"; then
        failed+=("$preset")
    fi
    took "$preset tests" "$start"
done
if [[ " $presets " == *" fuzz "* && " ${failed[*]} " != *" fuzz-build "* ]]; then
    echo "=== fuzz: every target briefly"
    start=$SECONDS
    fuzz/run_fuzzers.sh build/fuzz 3 || failed+=("fuzz")
    took "fuzz runs" "$start"
fi
if [ "${LIGHTCONTROL_WINE:-1}" != 0 ]; then
    echo "=== wine"
    start=$SECONDS
    LIGHTCONTROL_JOBS=$jobs scripts/test-wine.sh || failed+=("wine")
    took "wine" "$start"
    presets="$presets wine"
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED in: ${failed[*]}"
    exit 1
fi
echo "all test runs passed: $presets (${SECONDS} s)"
