#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build briefly over its seed corpus and fails on any finding.
#   fuzz/run_fuzzers.sh [BUILD_DIR] [SECONDS_EACH]     (defaults: build/fuzz, 4)
# LIGHTCONTROL_FUZZ_TARGETS="fuzz_a fuzz_b" runs only those. New inputs go to a scratch corpus under the build folder, never into fuzz/corpus/; a finding is
# kept there as crash-*/leak-*/timeout-* with the target's report in <target>.log.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/fuzz}" && pwd)"
seconds="${2:-4}"
bin="$build/fuzz"
work="$build/fuzz-work"
# A small quarantine and short allocation stacks keep the executions cheap; leaks are findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=8:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TMPDIR="${LIGHTCONTROL_FUZZ_TMP:-$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)}"
failed=()
for source in "$root"/fuzz/fuzz_*.cpp; do
    target="$(basename "$source" .cpp)"
    selected=" ${LIGHTCONTROL_FUZZ_TARGETS:-$target} "
    [[ "$selected" == *" $target "* ]] || continue
    if [ ! -x "$bin/$target" ]; then
        echo "=== $target: not built"
        failed+=("$target")
        continue
    fi
    mkdir -p "$work/$target"
    echo "=== $target ($seconds s)"
    if (cd "$work" && "$bin/$target" -max_total_time="$seconds" -max_len=1024 -timeout=10 \
            -rss_limit_mb=2048 -print_final_stats=1 "$work/$target" "$root/fuzz/corpus/$target" \
            >"$work/$target.log" 2>&1); then
        grep -E '^#[0-9]+[[:space:]]+DONE' "$work/$target.log" | tail -1 || true
    else
        tail -40 "$work/$target.log"
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]} (inputs and logs in $work)"
    exit 1
fi
echo "fuzz: every target ran clean"
