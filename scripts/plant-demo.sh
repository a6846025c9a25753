#!/usr/bin/env bash
# A plant on one broker without hardware: builds lightctl and the station, starts a mosquitto
# broker on 127.0.0.1, a few stations with two emulated controllers each (virtual COM ports),
# all linked to the broker, and the plant view (a station in plant mode, at /plant, showing them
# all), prints the retained state of every controller as the plant sees it (mosquitto_sub),
# sends one command through the broker and prints its reply. Then it keeps running until Ctrl-C
# (PLANT_DEMO_ONCE=1: it stops there).
#
#   scripts/plant-demo.sh                 # 3 stations, broker on a free port
#   PLANT_STATIONS=5 scripts/plant-demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ -z "${PLANT_DEMO_NO_BUILD:-}" ]; then
    scripts/install-deps.sh
    cmake --preset dev >/dev/null
    cmake --build --preset dev -j "$(nproc)" --target lightctl >/dev/null
fi
lightctl="$root/build/dev/tools/lightctl"
stations="${PLANT_STATIONS:-3}"
work=$(mktemp -d "${TMPDIR:-/tmp}/lightctl-plant-demo.XXXXXX")
export LIGHTCONTROL_PORT_DIR="$work/ports"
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

wait_line() {
    local file=$1 pattern=$2
    for _ in $(seq 200); do
        if grep -q "$pattern" "$file" 2>/dev/null; then grep -m1 "$pattern" "$file"; return 0; fi
        sleep 0.05
    done
    return 1
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
port=$(free_port)
{
    echo "listener $port 127.0.0.1"
    echo "allow_anonymous true"
    echo "set_tcp_nodelay true"
    [ "$(id -u)" -eq 0 ] && echo "user root"
} >"$work/mosquitto.conf"
"$broker" -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    mosquitto_pub -h 127.0.0.1 -p "$port" -t plant-demo/ping -m ping 2>/dev/null && break
    sleep 0.05
done
echo "Broker: 127.0.0.1:$port"

com=41
for s in $(seq 1 "$stations"); do
    config="$work/station-$s.toml"
    http=$(free_port)
    cat >"$config" <<TOML
[station]
listen = "127.0.0.1:$http"
name = "st$s"
probe_interval = 0

[mqtt]
broker = "127.0.0.1:$port"
TOML
    for c in ring bar; do
        "$lightctl" emulate LFusion_PD --port "$com" >"$work/st$s-$c.log" 2>&1 &
        pids+=($!)
        wait_line "$work/st$s-$c.log" "emulator on COM" >/dev/null ||
            { cat "$work/st$s-$c.log"; exit 1; }
        cat >>"$config" <<TOML

[[controller]]
name = "$c"
model = "LFusion_PD"
port = $com
levels = [$((s * 20)), 100, 0, 0]
TOML
        com=$((com + 1))
    done
    "$lightctl" station serve --config "$config" 2>"$work/station-$s.log" &
    pids+=($!)
    wait_line "$work/station-$s.log" "\[mqtt\] link up" >/dev/null ||
        { cat "$work/station-$s.log"; exit 1; }
    echo "Station st$s: panel http://127.0.0.1:$http/, topics lightcontrol/st$s/"
done

# The plant view: a station with no controller of its own that shows every station on the
# broker.
plant=$(free_port)
cat >"$work/plant.toml" <<TOML
[station]
listen = "127.0.0.1:$plant"
name = "plant"

[mqtt]
broker = "127.0.0.1:$port"

[plant]
stations = ["lightcontrol/+"]
TOML
"$lightctl" station serve --config "$work/plant.toml" 2>"$work/plant.log" &
pids+=($!)
wait_line "$work/plant.log" "\[mqtt\] link up" >/dev/null || { cat "$work/plant.log"; exit 1; }
sleep 1
echo
echo "Plant view: http://127.0.0.1:$plant/plant"
python3 - "http://127.0.0.1:$plant/api/plant" <<'PY' || true
import json, sys, urllib.request
table = json.load(urllib.request.urlopen(sys.argv[1], timeout=5))
for s in table["stations"]:
    links = ", ".join("%s %s" % (c["name"], "up" if c["up"] else "down") for c in s["controllers"])
    print("  %-20s %-8s panel %-26s %s" % (s["prefix"], "online" if s["online"] else "offline",
                                            s["panel"] or "-", links or "(no controllers)"))
PY

echo
echo "Every controller's retained state (mosquitto_sub -t 'lightcontrol/+/controllers/+/state'):"
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'lightcontrol/+/controllers/+/state' -v -W 2 2>/dev/null |
    python3 -c '
import json, sys
for line in sys.stdin:
    topic, _, payload = line.partition(" ")
    state = json.loads(payload)
    link = state["link"]
    levels = [c["level"] for c in state["channels"]]
    print("  %-36s link %-4s levels %s" % (topic, "up" if link["up"] else "down", levels))
' || true

echo
echo "A command through the broker, and its reply:"
mosquitto_sub -h 127.0.0.1 -p "$port" -t lightcontrol/st1/reply/demo -C 1 -W 5 -v &
sub=$!
sleep 0.3
command='{"id":1,"client":"demo","controller":"ring","command":"set","channel":0,"level":250}'
echo "  lightcontrol/st1/cmd $command"
mosquitto_pub -h 127.0.0.1 -p "$port" -q 2 -t lightcontrol/st1/cmd -m "$command"
wait "$sub" || true

[ -n "${PLANT_DEMO_ONCE:-}" ] && exit 0
echo
echo "The plant view follows at http://127.0.0.1:$plant/plant; every state and event here"
echo "(Ctrl-C stops the broker, the stations and the emulators):"
mosquitto_sub -h 127.0.0.1 -p "$port" -t 'lightcontrol/#' -v &
pids+=($!)
wait
