#!/usr/bin/env bash
# The long fuzz run: every fuzz target for 10 million executions (libFuzzer's fork mode over a
# few worker processes), then one line of figures per target. Fails on any finding.
#   scripts/fuzz-long.sh [RUNS] [WORKERS]     (defaults: 10000000, min(4, cores))
# LIGHTCONTROL_FUZZ_TARGETS="fuzz_a fuzz_b" runs only those. Builds the fuzz preset first.
# Corpora and logs go to build/fuzz/fuzz-long/; findings stay there as crash-*/leak-*/timeout-*
# files next to <target>.log, and the figures in summary.md.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-10000000}"
cores=$(nproc)
workers="${2:-$((cores < 4 ? cores : 4))}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$workers" >/dev/null
root="$(pwd)"
bin="$root/build/fuzz/fuzz"
work="$root/build/fuzz/fuzz-long"
mkdir -p "$work"
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=8:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TMPDIR="${LIGHTCONTROL_FUZZ_TMP:-$([ -d /dev/shm ] && echo /dev/shm || echo /tmp)}"
summary="$work/summary.md"
{
    echo "| target | executions | time (s) | max. input | coverage (edges) | features | corpus | findings |"
    echo "|---|---:|---:|---:|---:|---:|---:|---|"
} >"$summary"
failed=()
for source in "$root"/fuzz/fuzz_*.cpp; do
    target="$(basename "$source" .cpp)"
    selected=" ${LIGHTCONTROL_FUZZ_TARGETS:-$target} "
    [[ "$selected" == *" $target "* ]] || continue
    mkdir -p "$work/$target"
    # The trace decoders run every byte through a whole emulator and its texts: shorter inputs
    # (still a whole STB64C level table) keep their 10 million executions within half an hour.
    max_len=1024
    [ "$target" = fuzz_trace_decoders ] && max_len=512
    echo "=== $target: $runs executions, $workers workers, inputs up to $max_len bytes"
    start=$(date +%s)
    status=0
    (cd "$work" && "$bin/$target" -fork="$workers" -runs="$runs" -max_len="$max_len" -timeout=10 \
        -rss_limit_mb=2048 "$work/$target" "$root/fuzz/corpus/$target") >"$work/$target.log" \
        2>&1 || status=$?
    seconds=$(($(date +%s) - start))
    # The fork mode's last progress line: "#N: cov: C ft: F corp: K exec/s E oom/timeout/crash:
    # a/b/c time: T job: J".
    last=$(grep -E '^#[0-9]+: cov:' "$work/$target.log" | tail -1 || true)
    executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    coverage=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
    features=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
    corpus=$(sed -E 's/.* corp: ([0-9]+).*/\1/' <<<"$last")
    faults=$(sed -E 's#.*oom/timeout/crash: ([0-9/]+).*#\1#' <<<"$last")
    findings="none"
    if [ "$status" -ne 0 ] || [ "${faults:-0/0/0}" != "0/0/0" ]; then
        findings="oom/timeout/crash $faults, exit $status (see $target.log)"
        failed+=("$target")
    fi
    echo "| $target | ${executions:-?} | $seconds | $max_len | ${coverage:-?} | ${features:-?} |" \
         "${corpus:-?} | $findings |" | tr -s ' ' >>"$summary"
    tail -1 "$summary"
done
echo
cat "$summary"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz findings in: ${failed[*]} (logs and inputs in $work)"
    exit 1
fi
