#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them; prints a table at the end.
#
# On a machine that other work shares, pin the run to cores of its own and repeat it:
#   LIGHTCONTROL_BENCH_CPUS=2-13 LIGHTCONTROL_BENCH_RUNS=3 scripts/bench.sh
# LIGHTCONTROL_BENCH_CPUS is a taskset core list (the 12-thread rows want 13 cores or more: each
# benchmark thread has a drain thread beside it); LIGHTCONTROL_BENCH_RUNS repeats the whole run,
# each with its own table, so the spread between runs shows. Other arguments go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target lightcontrol-bench
bench=(build/bench/bench/lightcontrol-bench --benchmark_min_time=0.2 "$@")
if [[ -n "${LIGHTCONTROL_BENCH_CPUS:-}" ]]; then
    bench=(taskset -c "$LIGHTCONTROL_BENCH_CPUS" "${bench[@]}")
fi
runs="${LIGHTCONTROL_BENCH_RUNS:-1}"
for ((run = 1; run <= runs; ++run)); do
    if ((runs > 1)); then
        echo "=== run $run of $runs"
    fi
    "${bench[@]}"
done
