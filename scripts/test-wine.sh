#!/usr/bin/env bash
# The Windows build, checked under Wine: builds lightcontrol.dll with MinGW-w64, installs it,
# builds the example application against the installed package, and runs the Windows programs
# under Wine against the Linux controller emulators:
#  - every serial model: the emulator on a pseudo-terminal linked as COMn in a private Wine
#    prefix; the Windows driver connects, sets a level and disconnects, and the emulator's state
#    must show the level;
#  - the TCP model on port 88 and the example program (connect, set a level, status probe);
#  - the installed DLL (the platform layer and the drivers in one): every export declared in an
#    installed header, and stripped, with its debug info in a .debug file beside it
#    (tests/wine/check_exports.py).
# Runs in a private network namespace of its own (loopback only), with the wineserver started
# inside it. A small preloaded library (tests/wine/PtyShim.cpp) gives the pseudo-terminals the
# modem-line calls Wine's serial code needs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=${LIGHTCONTROL_WINE_WORK:-$root/build/wine}
jobs=${LIGHTCONTROL_JOBS:-$(nproc)}

if [ -z "${LC_WINE_NETNS:-}" ]; then
    scripts/install-deps.sh wine
    # Everything below builds and runs offline: no address but loopback exists in the namespace.
    userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
    if unshare --net "${userns[@]}" true 2>/dev/null; then
        exec env LC_WINE_NETNS=1 unshare --net "${userns[@]}" "$0" "$@"
    fi
    # No namespaces here: everything still talks only on loopback, but port 88 is not ours.
    echo "no private network namespace: the port-88 check is skipped"
    export LC_WINE_NETNS=none
fi
[ "$LC_WINE_NETNS" = none ] || ip link set lo up

started=$(date +%s)
echo "=== mingw: configure and build"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
echo "=== host lightctl (the emulators)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs" --target lightctl
lightctl=$root/build/dev/tools/lightctl

rm -rf "$work/install" "$work/example" "$work/bin" "$work/ports" "$work/logs"
mkdir -p "$work/bin" "$work/ports" "$work/logs"
echo "=== install the Windows package and build the example against it"
cmake --install build/mingw --prefix "$work/install" >/dev/null
cmake -S tests/wine/example -B "$work/example" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$work/install" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/example" -j "$jobs" >/dev/null
cp "$work/install/bin/"*.dll "$work/example/setlevel.exe" build/mingw/tests/wine/*.exe "$work/bin/"
built=$(date +%s)

g++ -O2 -shared -fPIC -Wall -Wextra -Werror -o "$work/libptyshim.so" tests/wine/PtyShim.cpp -ldl

export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
export LD_PRELOAD=$work/libptyshim.so
export LIGHTCONTROL_STATUS_TEST_ADDRESS=127.0.0.1
emulator_pid=""
server_pid=""
cleanup() {
    [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
# The server of this prefix, started here so that it runs in this namespace with the shim.
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p 60
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== boot the Wine prefix"
    wineboot -i >/dev/null 2>&1
fi
dosdevices=$WINEPREFIX/dosdevices

# start_emulator MODEL LOG [ARGS...]: runs the Linux emulator; for a serial model it waits for
# its COM link and links the same pseudo-terminal as Wine's comN.
start_emulator() {
    local model=$1 log=$2
    shift 2
    LIGHTCONTROL_PORT_DIR=$work/ports LD_PRELOAD= "$lightctl" emulate "$model" "$@" >"$log" 2>&1 &
    emulator_pid=$!
}
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    emulator_pid=""
}
link_port() {
    local n=$1
    for _ in $(seq 100); do
        [ -L "$work/ports/COM$n" ] && break
        sleep 0.05
    done
    [ -L "$work/ports/COM$n" ] || return 1
    ln -sfn "$(readlink -f "$work/ports/COM$n")" "$dosdevices/com$n"
}

# Every check below counts once in checks, and ends either in passed or in failed: the summary
# at the end is held against that count, so that no check can drop out of it unseen.
checks=0
passed=0
failed=()
# GoogleTest's own figures, summed over the test programs.
gtest_ran=0 gtest_passed=0 gtest_skipped=0 gtest_failed=0
level=123
# What each emulator shows for that level: the level itself, except for the SP200, whose driver
# sends the device value its mapping table gives for the level.
declare -A shows=([SP200]=1975)
check() {
    local name=$1 log=$2 out=$3
    local want=${shows[$name]:-$level}
    checks=$((checks + 1))
    if grep -Eq "state: .*\b$want\b" "$log"; then
        passed=$((passed + 1))
        echo "ok    $name: $(tail -n 1 "$out")"
    else
        failed+=("$name")
        echo "FAIL  $name"
        sed 's/^/      /' "$out" "$log" | tail -n 20
    fi
}

echo "=== the installed DLL: exports and stripping"
# Every export declared in an installed header, no std:: type in an exported signature outside
# the classes the headers document, the debug info in a .debug file beside the DLL.
checks=$((checks + 1))
if python3 tests/wine/check_exports.py --stripped "$work/install/bin" >"$work/logs/exports.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok    exports: $(tail -n 1 "$work/logs/exports.log" | sed 's/^export check: //');" \
        "$(stat -c '%n %s' "$work/install/bin/"*.dll | sed 's|.*/||' | tr '\n' ' ')bytes"
else
    failed+=("exports")
    echo "FAIL  exports"
    sed 's/^/      /' "$work/logs/exports.log" | head -n 40
fi

echo "=== Windows test programs (GoogleTest) under Wine"
# The virtual COM ports of the test programs: pseudo-terminals served from this side.
LD_PRELOAD= python3 tests/wine/pty_server.py --dosdevices "$dosdevices" >"$work/logs/pty_server.port" \
    2>"$work/logs/pty_server.log" &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$work/logs/pty_server.port" ] && break
    sleep 0.05
done
export LIGHTCONTROL_PTY_SERVER=$(head -n 1 "$work/logs/pty_server.port")
for exe in build/mingw/tests/wine/test_*.exe; do
    name=$(basename "$exe" .exe)
    cp "$exe" "$work/bin/"
    log=$work/logs/$name.log
    status=0
    checks=$((checks + 1))
    timeout 240 wine "$work/bin/$name.exe" >"$log.raw" 2>&1 || status=$?
    tr -d '\r' <"$log.raw" >"$log" # the Windows console ends its lines with CR LF
    # GoogleTest's summary lines: "[==========] N tests from M test suites ran.", then
    # "[  PASSED  ] P tests.", "[  SKIPPED ] S tests, listed below:", "[  FAILED  ] F tests, ...".
    ran=$(sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$log" | tail -n 1)
    ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log" | tail -n 1)
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log" | tail -n 1)
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$log" | tail -n 1)
    gtest_ran=$((gtest_ran + ${ran:-0}))
    gtest_passed=$((gtest_passed + ${ok:-0}))
    gtest_skipped=$((gtest_skipped + ${skipped:-0}))
    gtest_failed=$((gtest_failed + ${bad:-0}))
    # A program passes only when it exited with 0, printed its summary, and that summary has no
    # failure and adds up (a crash or a cut-off run has no summary, or one that does not).
    verdict=""
    if [ "$status" -ne 0 ]; then
        verdict="exit $status"
    elif [ -z "$ran" ] || [ -z "$ok" ]; then
        verdict="no GoogleTest summary"
    elif [ -n "$bad" ] && [ "$bad" -ne 0 ]; then
        verdict="$bad failed"
    elif [ "$ran" -ne $((ok + ${skipped:-0})) ]; then
        verdict="summary does not add up: $ran ran, $ok passed, ${skipped:-0} skipped"
    elif [ "$ran" -eq 0 ]; then
        verdict="no test ran"
    fi
    if [ -z "$verdict" ]; then
        passed=$((passed + 1))
        echo "ok    $name: $ran tests, $ok passed, ${skipped:-0} skipped"
    else
        failed+=("$name")
        echo "FAIL  $name ($verdict)"
        grep -E -A6 'Failure|FAILED' "$log" | head -n 40 | sed 's/^/      /' || true
    fi
    { grep -A1 ': Skipped$' "$log" || true; } | grep -v -e '^--$' -e 'Skipped$' | sort -u |
        sed 's/^/      skipped under Wine: /' || true
done
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""

echo "=== drivers under Wine against their emulators"
port=5
for model in $("$lightctl" models | awk '$2 == "serial" {print $1}'); do
    log=$work/logs/$model.emulator.log
    out=$work/logs/$model.out
    start_emulator "$model" "$log" --port "$port"
    if ! link_port "$port"; then
        checks=$((checks + 1))
        failed+=("$model (no emulator port)")
        stop_emulator
        continue
    fi
    timeout 60 wine "$work/bin/wine_drive.exe" "$model" "$port" 0 "$level" >"$out" 2>&1 || true
    sleep 0.2 # the emulator logs the last frame
    stop_emulator
    check "$model" "$log" "$out"
    port=$((port + 1))
done

if [ "$LC_WINE_NETNS" != none ]; then
    log=$work/logs/Shinhan_TCP.emulator.log
    out=$work/logs/Shinhan_TCP.out
    start_emulator Shinhan_TCP "$log" --listen 127.0.0.1:88
    for _ in $(seq 100); do
        grep -q listening "$log" 2>/dev/null && break
        sleep 0.05
    done
    timeout 60 wine "$work/bin/wine_drive.exe" Shinhan_TCP 127.0.0.1 0 "$level" >"$out" 2>&1 || true
    sleep 0.2
    stop_emulator
    check Shinhan_TCP "$log" "$out"
else
    echo "skip  Shinhan_TCP: port 88 needs a private network namespace"
fi

echo "=== the example application, built against the installed package"
log=$work/logs/example.emulator.log
out=$work/logs/example.out
start_emulator LFusion_PD "$log" --port 30
link_port 30
if timeout 60 wine "$work/bin/setlevel.exe" 30 0 "$level" >"$out" 2>&1; then
    sleep 0.2
    stop_emulator
    check "example setlevel" "$log" "$out"
else
    stop_emulator
    checks=$((checks + 1))
    failed+=("example setlevel")
    sed 's/^/      /' "$out" "$log" | tail -n 20
fi

echo "=== the C interface from a C program (tests/wine/capi_wine.c)"
log=$work/logs/capi.emulator.log
out=$work/logs/capi.out
checks=$((checks + 1))
start_emulator LFusion_PD "$log" --port 32
link_port 32
if timeout 60 wine "$work/bin/capi_wine.exe" COM32 >"$out.raw" 2>&1; then
    passed=$((passed + 1))
    echo "ok    capi: $(tr -d '\r' <"$out.raw" | tail -n 1)"
else
    failed+=("capi")
    echo "FAIL  capi"
    tr -d '\r' <"$out.raw" | sed 's/^/      /' | tail -n 20
fi
stop_emulator

echo "=== an application built the MSVC way: clang for the MSVC target, lld-link, lightcontrol.lib"
# No C runtime and no Windows SDK: the program's entry point calls kernel32 (through an import
# library made here from tests/wine/msvc/kernel32.def) and the C interface (through the installed
# MSVC-format lightcontrol.lib).
log=$work/logs/msvc.emulator.log
out=$work/logs/msvc.out
checks=$((checks + 1))
msvc=$work/msvc
rm -rf "$msvc" && mkdir -p "$msvc"
if llvm-dlltool -m i386:x86-64 -d tests/wine/msvc/kernel32.def -l "$msvc/kernel32.lib" &&
    clang --target=x86_64-pc-windows-msvc -ffreestanding -O2 -Wall -Wextra -Werror \
        -I"$work/install/include/lightcontrol" -c tests/wine/msvc/consumer.c -o "$msvc/consumer.obj" &&
    lld-link /nologo /entry:Start /subsystem:console /nodefaultlib /out:"$work/bin/consumer.exe" \
        "$msvc/consumer.obj" "$work/install/lib/lightcontrol.lib" "$msvc/kernel32.lib" \
        >"$msvc/link.log" 2>&1; then
    start_emulator LFusion_PD "$log" --port 31
    link_port 31
    if timeout 60 wine "$work/bin/consumer.exe" LFusion_PD COM31 "$level" >"$out" 2>&1; then
        sleep 0.2
        stop_emulator
        checks=$((checks - 1)) # counted again by check
        check "msvc consumer" "$log" "$out"
    else
        stop_emulator
        failed+=("msvc consumer")
        echo "FAIL  msvc consumer"
        sed 's/^/      /' "$out" "$log" | tail -n 20
    fi
else
    failed+=("msvc consumer (build)")
    echo "FAIL  msvc consumer: it does not build"
    sed 's/^/      /' "$msvc/link.log" 2>/dev/null | tail -n 20 || true
fi

finished=$(date +%s)
echo "wine: $checks checks, $passed passed, ${#failed[@]} failed; GoogleTest under Wine:" \
    "$gtest_ran tests, $gtest_passed passed, $gtest_skipped skipped, $gtest_failed failed;" \
    "build $((built - started)) s, Wine run $((finished - built)) s"
status=0
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED under Wine: ${failed[*]}"
    status=1
fi
# The summary must be the whole truth: every check counted ended as passed or failed, and
# GoogleTest's own figures add up.
if [ $((passed + ${#failed[@]})) -ne "$checks" ] ||
    [ "$gtest_ran" -ne $((gtest_passed + gtest_skipped + gtest_failed)) ]; then
    echo "FAILED: the Wine summary does not add up ($checks checks, $passed passed," \
        "${#failed[@]} failed; $gtest_ran tests, $gtest_passed passed, $gtest_skipped skipped," \
        "$gtest_failed failed)"
    status=1
fi
exit "$status"
