#!/bin/sh
# Runs the package's tests with pytest, inside a network namespace of their own when this
# machine allows one (so the Shinhan_TCP emulator may listen on port 88 of a private loopback).
# Usage: run-tests.sh PYTHON [pytest arguments]. pytest's own exit status is the result: 5, no
# tests collected, fails as any other non-zero status does.
set -eu
python=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
if ! "$python" -c "import pytest" 2>/dev/null; then
    echo "SKIP: $python has no pytest (Debian: apt-get install python3-pytest)"
    exit 77
fi
set -- "$python" -m pytest -p no:cacheprovider -q "$here" "$@"
if [ -z "${LIGHTCONTROL_TEST_PRIVATE_NET:-}" ] &&
    unshare --user --map-root-user --net true >/dev/null 2>&1; then
    LIGHTCONTROL_TEST_PRIVATE_NET=1 exec unshare --user --map-root-user --net -- "$@"
fi
exec "$@"
