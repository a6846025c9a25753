#!/usr/bin/env bash
# Fails when the tree tracks what belongs only to one machine or one run: a generated log (*.log),
# or a file that names a build machine's paths (a checkout or home folder, a job folder). Such
# text comes from traces and outputs copied in by mistake; it helps no reader and dates at once.
#
# Looked at: every tracked file, binary files included (a path hides as easily in a PNG's
# metadata or a fuzz input), this script too: its patterns are put together from pieces, so it
# holds no such path itself.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-tree: not a git checkout, nothing to check"
    exit 0
fi
s=/
user='[^/[:space:]]+'
patterns="${s}work${s}|${s}home${s}${user}${s}|${s}tmp${s}bash_jobs|${s}root${s}|${s}Users${s}${user}${s}"
bad=0
logs=$(git ls-files -- '*.log')
if [ -n "$logs" ]; then
    echo "check-tree: generated logs are tracked (remove them; *.log is ignored):"
    echo "$logs" | sed 's/^/  /'
    bad=1
fi
# -z and -0: file names with blanks; -a: binary files as text; -E: the patterns above.
hits=$(git ls-files -z | xargs -0 -r grep -naE -- "$patterns" | cut -c1-200 || true)
if [ -n "$hits" ]; then
    echo "check-tree: tracked files name build-machine paths:"
    echo "$hits" | sed 's/^/  /'
    bad=1
fi
if [ "$bad" -ne 0 ]; then
    exit 1
fi
echo "check-tree: no generated logs, no build-machine paths"
