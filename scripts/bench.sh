#!/usr/bin/env bash
# Builds the timing programs into build-bench/ (optimised, with debug
# information) and runs every benchmark once; each prints its figure beside
# a baseline measured in the same run. Takes a few minutes, a minute of it
# the idle measurement. Not part of the tests.
# The file road runs the daemon twice, progress lines on and off, beside the
# same two baselines (ROAD_RATE is its POLLINGRATE, 10 by default).
#   IDLE_SECONDS=60 SCAN_FILES=100000 ROAD_FILES=10000 ROAD_RATE=10 bash scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMVALE_BENCH=ON -DBRIMVALE_TESTS=OFF >/dev/null
cmake --build build-bench -j"${JOBS:-4}" --target scan_bench file_road_bench idle_bench log_trim_bench memory_bench brvd-nont
bin=build-bench/bin
export QT_QPA_PLATFORM=offscreen
status=0
run() { echo; echo "== $*"; "$@" || { echo "!! $1 failed"; status=1; }; }
run "$bin/file_road_bench" "${ROAD_FILES:-10000}" "${ROAD_RATE:-10}"
run "$bin/scan_bench" "${SCAN_FILES:-100000}"
run "$bin/log_trim_bench" 100000 50000
run "$bin/memory_bench" 1000000
run "$bin/idle_bench" "${IDLE_SECONDS:-60}" 10
exit $status
