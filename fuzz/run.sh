#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each, starting from its seed
# corpus and with its dictionary (fuzz/dicts/<target>.dict); inputs that
# crash land in <build>/artifacts.
#   fuzz/run.sh [seconds] [target...]     each target for a while (default 120 s)
# Environment: BQ_FUZZ_RUNS=N runs each target for N inputs instead, from its
# seeds alone (a fresh corpus), and BQ_FUZZ_SECONDS then bounds each run's
# time; BQ_FUZZ_BUILD the build folder (build-fuzz);
# BQ_FUZZ_JOBS the build's parallel jobs (3); BQ_FUZZ_PARALLEL how many targets
# run at once (1); BQ_FUZZ_CMAKE_ARGS more options for the build's configuration;
# BQ_FUZZ_PREBUILT=1: BQ_FUZZ_BUILD is a tree configured already that builds
# the targets (a sanitizer tree made with clang), built as it is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target named in fuzz/targets.cmake, as CMake reads it.
  script="$(mktemp)"
  printf 'include("%s/fuzz/targets.cmake")\nforeach(t IN LISTS BQ_FUZZ_TARGETS)\n  message("${t}")\nendforeach()\n' \
    "$root" > "$script"
  mapfile -t targets < <(cmake -DPROJECT_SOURCE_DIR="$root" -P "$script" 2>&1 | grep '^fuzz_')
  rm -f "$script"
fi
build="${BQ_FUZZ_BUILD:-$root/build-fuzz}"
runs="${BQ_FUZZ_RUNS:-}"
if [ "${BQ_FUZZ_PREBUILT:-0}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DBQ_FUZZ=ON -DBQ_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo ${BQ_FUZZ_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" -j"${BQ_FUZZ_JOBS:-3}" --target "${targets[@]}"
mkdir -p "$build/artifacts"
# One target's run; its summary and, when it failed, the end of its log go
# to the standard output in one piece, so parallel runs do not interleave.
run_one() {
  local t="$1" seeds corpus args dirs note rc=0
  seeds="$root/fuzz/seeds/$t"
  args=(-max_len=65536 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$t-")
  [ -f "$root/fuzz/dicts/$t.dict" ] && args+=(-dict="$root/fuzz/dicts/$t.dict")
  if [ -n "$runs" ]; then
    corpus="$(mktemp -d)"
    args+=(-runs="$runs" -seed=1 -print_final_stats=1)
    [ -n "${BQ_FUZZ_SECONDS:-}" ] && args+=(-max_total_time="$BQ_FUZZ_SECONDS")
    note="== $t for $runs inputs${BQ_FUZZ_SECONDS:+ (at most ${BQ_FUZZ_SECONDS} s)}"
  else
    corpus="$build/corpus/$t"
    mkdir -p "$corpus"
    args+=(-max_total_time="$seconds")
    note="== $t for ${seconds}s"
  fi
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  # The seeds the build took from the shipped content.
  [ -d "$build/fuzz/seeds/$t" ] && dirs+=("$build/fuzz/seeds/$t")
  "$build/fuzz/$t" "${args[@]}" "${dirs[@]}" 2>"$build/$t.log" || rc=$?
  if [ -n "$runs" ]; then rm -rf "$corpus"; fi
  {
    echo "$note"
    [ "$rc" -ne 0 ] && tail -40 "$build/$t.log"
    grep -E '^(stat::number_of_executed_units|Done )' "$build/$t.log" || true
  } > "$build/$t.summary"
  cat "$build/$t.summary"
  return "$rc"
}

# BQ_FUZZ_PARALLEL targets run at once (1 by default: a long run takes a
# core per target); the next starts as soon as any of them ends.
parallel="${BQ_FUZZ_PARALLEL:-1}"
status=0
running=()
reap() {  # collects the runs that have ended; keeps the others
  local pid still=()
  for pid in "${running[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then still+=("$pid"); else wait "$pid" || status=1; fi
  done
  running=("${still[@]}")
}
for t in "${targets[@]}"; do
  while [ "${#running[@]}" -ge "$parallel" ]; do
    sleep 0.1
    reap
  done
  run_one "$t" &
  running+=($!)
done
for pid in "${running[@]}"; do wait "$pid" || status=1; done
exit $status
