#!/usr/bin/env bash
# The station service without hardware: builds lightctl, starts an emulated controller of every
# model (virtual COM ports and loopback TCP), writes a station configuration for them, starts
# `lightctl station serve` and prints the address of the web panel. Ctrl-C stops everything.
#
#   scripts/station-demo.sh            # panel on http://127.0.0.1:8790/
#   STATION_PORT=9000 scripts/station-demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "${STATION_DEMO_NO_BUILD:-}" ]; then
    scripts/install-deps.sh
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)" --target lightctl >/dev/null
fi
lightctl="$root/build/dev/tools/lightctl"
port="${STATION_PORT:-8790}"
work=$(mktemp -d "${TMPDIR:-/tmp}/lightctl-station-demo.XXXXXX")
export LIGHTCONTROL_PORT_DIR="$work/ports"
# The Shinhan model's status query goes to the status-test address: the emulator.
export LIGHTCONTROL_STATUS_TEST_ADDRESS=127.0.0.1
mkdir -p "$LIGHTCONTROL_PORT_DIR"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# Waits for a line matching a pattern in an emulator's output; prints the line.
wait_line() {
    local file=$1 pattern=$2
    for _ in $(seq 100); do
        if grep -q "$pattern" "$file" 2>/dev/null; then grep -m1 "$pattern" "$file"; return 0; fi
        sleep 0.05
    done
    return 1
}

config="$work/station.toml"
cat >"$config" <<TOML
[station]
listen = "127.0.0.1:$port"
state_file = "$work/state.json"
log_level = "info"
TOML
com=31
skipped=""
while read -r model transport _; do
    name=$(echo "$model" | tr 'A-Z_' 'a-z-')
    log="$work/$name.log"
    case "$transport" in
    serial)
        "$lightctl" emulate "$model" --port "$com" >"$log" 2>&1 &
        pids+=($!)
        wait_line "$log" "emulator on COM" >/dev/null || { echo "no emulator for $model"; exit 1; }
        where="port = $com"
        com=$((com + 1))
        ;;
    tcp)
        # Port 88 is the controller's own; only root (or a granted capability) may listen there.
        "$lightctl" emulate "$model" --listen 127.0.0.1:88 --report-every 3000 >"$log" 2>&1 &
        pids+=($!)
        if ! wait_line "$log" "listening on" >/dev/null; then
            skipped="$skipped $model ($(tail -n 1 "$log"); port 88 needs root and must be free)"
            continue
        fi
        where='address = "127.0.0.1"'
        ;;
    *)
        "$lightctl" emulate "$model" --listen 127.0.0.1:0 >"$log" 2>&1 &
        pids+=($!)
        line=$(wait_line "$log" "listening on") || { echo "no emulator for $model"; exit 1; }
        where="address = \"${line##* }\""
        ;;
    esac
    cat >>"$config" <<TOML

[[controller]]
name = "$name"
model = "$model"
$where
TOML
done < <("$lightctl" models | awk '/^[A-Za-z]/ && $1 != "MODEL" { print $1, $2 }')

"$lightctl" station check --config "$config"
"$lightctl" station serve --config "$config" 2>"$work/station.log" &
pids+=($!)
for _ in $(seq 100); do
    grep -q "API and panel on" "$work/station.log" 2>/dev/null && break
    sleep 0.05
done
if ! grep -q "API and panel on" "$work/station.log"; then
    cat "$work/station.log"
    exit 1
fi
echo
echo "Station panel: http://127.0.0.1:$port/"
echo "Configuration: $config"
[ -n "$skipped" ] && echo "Not emulated:$skipped"
echo "Station log (Ctrl-C stops the station and the emulators):"
tail -n +1 -f "$work/station.log" &
pids+=($!)
wait
