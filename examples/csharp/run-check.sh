#!/bin/sh
# Builds nothing: runs the compiled C# check with mono against a LightControl emulator.
# Usage: run-check.sh MONO PROGRAM.exe LIGHTCTL LIBRARY_DIR
set -eu
mono=$1 program=$2 lightctl=$3 libdir=$4
folder=$(mktemp -d)
trap 'kill "$emulator" 2>/dev/null || true; wait "$emulator" 2>/dev/null || true; rm -rf "$folder"' EXIT
export LIGHTCONTROL_PORT_DIR="$folder"
mkfifo "$folder/out"
"$lightctl" emulate LFusion_PD --port 4 >"$folder/out" &
emulator=$!
exec 3<"$folder/out"
read -r first <&3
echo "$first"
case "$first" in *" on COM4 "*) ;; *) echo "the emulator did not start"; exit 1 ;; esac
# Keep draining what the emulator prints so it never blocks on a full pipe.
cat <&3 >/dev/null &
LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$mono" "$program" LFusion_PD COM4
