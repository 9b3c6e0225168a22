#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one for the given
# number of seconds (default 300), four at a time. A crash, a sanitizer report
# or a run over 10 s on one input (a hang) is a finding: its input is left in
# build-fuzz/findings/<target>/ and the script exits non-zero.
#   bash scripts/fuzz.sh [seconds] [target ...]     e.g. bash scripts/fuzz.sh 5 conditions
# FUZZ_FLAGS adds libFuzzer options, e.g. FUZZ_FLAGS=-len_control=0 for long
# inputs from the start; FUZZ_JOBS sets how many run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
shift || true
jobs="${FUZZ_JOBS:-4}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIMVALE_FUZZ=ON -DBRIMVALE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j4

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/fuzz_*.cpp; do n="$(basename "$f" .cpp)"; targets+=("${n#fuzz_}"); done
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The configuration targets write one file per input; keep that off the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

out=build-fuzz/run
mkdir -p "$out"
run_one() {
  local t="$1"
  local corpus="build-fuzz/corpus/$t" findings="build-fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  rm -f "$out/$t.log" "$out/$t.status"
  cp -n fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  local dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  if build-fuzz/bin/fuzz_"$t" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$findings/" -print_final_stats=1 \
       ${FUZZ_FLAGS:-} >"$out/$t.log" 2>&1; then
    echo ok >"$out/$t.status"
  else
    echo FINDING >"$out/$t.status"
  fi
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

status=0
printf '%-18s %-8s %12s %8s %10s\n' target result execs seconds corpus
for t in "${targets[@]}"; do
  r="$(cat "$out/$t.status" 2>/dev/null || echo FINDING)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)"
  secs="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$out/$t.log" | tail -1)"
  units="$(find "build-fuzz/corpus/$t" -type f | wc -l)"
  printf '%-18s %-8s %12s %8s %10s\n' "$t" "$r" "${execs:-?}" "${secs:-?}" "$units"
  if [ "$r" != ok ]; then
    status=1
    echo "  log: $out/$t.log   input: $(ls build-fuzz/findings/"$t"/ 2>/dev/null | head -3 | tr '\n' ' ')"
  fi
done
exit "$status"
