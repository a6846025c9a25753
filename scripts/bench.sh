#!/usr/bin/env bash
# Builds the benchmarks (release) and runs them; prints a table at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target lightcontrol-bench
exec build/bench/bench/lightcontrol-bench --benchmark_min_time=0.2 "$@"
