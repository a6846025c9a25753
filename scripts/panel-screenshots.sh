#!/usr/bin/env bash
# Makes the station panel's pictures in docs/ (station-panel.png, station-panel-link-down.png):
# the demo station of every model (scripts/station-demo.sh) in a headless Chromium, driven by
# tests/station/panel_screenshots.py. Needs chromium, chromium-driver and python3-selenium, and
# root for the Shinhan TCP emulator's port 88.
#
#   scripts/panel-screenshots.sh             # writes docs/station-panel*.png
#   SCREENSHOT_DIR=/tmp/shots scripts/panel-screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
out="${SCREENSHOT_DIR:-$(pwd)/docs}"
port="${STATION_PORT:-8797}"
log=$(mktemp "${TMPDIR:-/tmp}/panel-screenshots.XXXXXX")
STATION_PORT=$port scripts/station-demo.sh >"$log" 2>&1 &
demo=$!
trap 'kill -INT $demo 2>/dev/null || true; wait $demo 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 600); do
    grep -q "^Station panel:" "$log" && break
    kill -0 $demo 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.1
done
grep -q "^Station panel:" "$log" || { cat "$log"; exit 1; }
if grep -q "^Not emulated:" "$log"; then
    grep "^Not emulated:" "$log"
    exit 1
fi
config=$(sed -n 's/^Configuration: //p' "$log")
# Debian's interpreter sees Debian's python3-selenium; another one first in PATH may not.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" tests/station/panel_screenshots.py --station "http://127.0.0.1:$port" \
    --ports "$(dirname "$config")/ports" --out "$out"
