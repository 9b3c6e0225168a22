#!/usr/bin/env bash
# Installs what is missing, builds, and runs the daemon on the example
# configuration in a working folder under build/ (outside the tracked files).
# Ctrl-C ends the daemon in order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
work="$PWD/build/example-run"
mkdir -p "$work"/{inbox,outbox,rejected,logs,registry,runtime}
chmod 700 "$work/runtime" "$work/registry"
sed "s|@WORK@|$work|g" examples/brv5.ini > "$work/brv5.ini"
export BRIMVALE_REGISTRY="$work/registry" XDG_RUNTIME_DIR="$work/runtime"
echo "Working folder: $work"
echo "Drop files into $work/inbox; log files appear in $work/logs"
touch "$work/logs/System.log"
tail -n 0 -F "$work/logs/System.log" &
tailer=$!
trap 'kill $tailer 2>/dev/null || true' EXIT
"$PWD/build/bin/brvd-nont" "$work/brv5.ini" || status=$?
exit "${status:-0}"
