#!/usr/bin/env bash
# Builds the library, the demo and lightctl (not the tests) and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target lightcontrol-demo lightctl
exec build/dev/tools/lightcontrol-demo "$@"
