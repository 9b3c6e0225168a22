#!/usr/bin/env bash
# Builds the timing programs into build-bench/ (optimised, with debug
# information) and runs every benchmark once; each prints its figure beside
# a baseline measured in the same run. Takes 14 to 17 minutes: two minutes
# of idle measurement, a minute and a half for the backlog, two and a half
# for the file road. Not part of the tests. Run as root, the scan's cold
# figures drop the kernel's caches.
# The file road runs the daemon with progress lines on and off, ROAD_PAIRS
# times each (3 by default), every run in turn with the lstat + rename loop,
# beside one shell loop of `mv` (ROAD_RATE is its POLLINGRATE, 10 by
# default), then the floor its safety checks set.
#   IDLE_SECONDS=60 IDLE_COUNTS=1,200 SCAN_FILES=100000 ROAD_FILES=10000 ROAD_RATE=10 ROAD_PAIRS=3 \
#   BACKLOG_FILES=200000 BACKLOG_RATE=30 BENCH_BUILD=build-bench ONLY="road scan" bash scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMVALE_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-4}" --target scan_bench file_road_bench move_floor idle_bench log_trim_bench \
  memory_bench backlog_bench registry_store_bench brvd-nont
bin=$build/bin
export QT_QPA_PLATFORM=offscreen
only=" ${ONLY:-road scan trim store memory backlog idle} "
status=0
run() { echo; echo "== $*"; "$@" || { echo "!! $1 failed"; status=1; }; }
want() { [[ $only == *" $1 "* ]]; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
if want road; then
  run "$bin/file_road_bench" "${ROAD_FILES:-10000}" "${ROAD_RATE:-10}" "${ROAD_PAIRS:-3}"
  run "$bin/move_floor" "${ROAD_FILES:-10000}"
fi
want scan && run "$bin/scan_bench" "${SCAN_FILES:-100000}"
want trim && run "$bin/log_trim_bench" 100000 50000
want store && run "$bin/registry_store_bench"
want memory && run "$bin/memory_bench" 1000000
want backlog && run "$bin/backlog_bench" "${BACKLOG_FILES:-200000}" "${BACKLOG_RATE:-30}"
want idle && run "$bin/idle_bench" "${IDLE_SECONDS:-60}" "${IDLE_COUNTS:-1,200}"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
