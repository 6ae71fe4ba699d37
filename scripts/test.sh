#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the plain
# optimised build, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# a short run of every fuzz target, and the tests of the threaded code (CTest
# label "threads") once more under ThreadSanitizer. Ends with the wall time of
# each phase.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
status=0
passed=0
failed=0

# Phase timings, printed at the end however the run ends.
names=()
walls=()
cpus=()
timesfile="$(mktemp)"
child_cpu() {  # user+system seconds of every finished child so far
  times > "$timesfile"  # in this shell: a subshell would count its own children
  awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] } printf "%.1f", t }' "$timesfile"
}
phase() {  # phase NAME COMMAND...: runs the command, records its times
  local name="$1" t0 c0 rc=0
  shift
  echo "== $name"
  t0="$(date +%s.%N)"
  child_cpu > "$timesfile.c0"
  c0="$(cat "$timesfile.c0")"
  "$@" || rc=$?
  names+=("$name")
  walls+=("$(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%.1f", a - b }')")
  child_cpu > "$timesfile.c1"
  cpus+=("$(awk -v a="$(cat "$timesfile.c1")" -v b="$c0" 'BEGIN { printf "%.1f", a - b }')")
  return $rc
}
summary() {
  local i total=0
  echo
  echo "Phase times (wall; CPU of the processes it ran):"
  for i in "${!names[@]}"; do
    printf '  %-16s %7.1f s  (CPU %7.1f s)\n' "${names[$i]}" "${walls[$i]}" "${cpus[$i]}"
    total="$(awk -v a="$total" -v b="${walls[$i]}" 'BEGIN { printf "%.1f", a + b }')"
  done
  printf '  %-16s %7.1f s\n' total "$total"
  echo "test cases: $passed passed, $failed failed"
  rm -f "$timesfile" "$timesfile".c[01]
}
declare -A background_pid=() background_log=()
kill_tree() {  # kill_tree PID: the process and everything it started
  local child
  for child in $(pgrep -P "$1" || true); do kill_tree "$child"; done
  kill -- "$1" 2>/dev/null || true
}
stop_background_builds() {  # a run that ends early leaves no build behind
  local pid
  for pid in "${background_pid[@]}"; do kill_tree "$pid"; done
}
trap 'stop_background_builds; summary' EXIT

build() {  # build DIR [TARGET] -- CMAKE-ARGS...
  local dir="$1" target=() ; shift
  if [ "$1" != -- ]; then target=(--target "$1"); shift; fi
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" "${target[@]}"
}
# A build started in the background at the lowest priority while a test
# phase runs: it takes only the processor time the tests leave idle (they
# wait on displays, programs and frames). On a busy machine the lowest
# priority may leave it no time at all, so its own phase gives what is still
# running of it the normal priority back where the system allows (root), or
# else stops it and builds the rest at the normal priority; the background
# part's output is shown first.
start_background_build() {  # start_background_build KEY DIR [TARGET] -- CMAKE-ARGS...
  local key="$1"
  shift
  declare -ga "background_args_$key"
  local -n args="background_args_$key"
  args=("$@")
  background_log[$key]="$(mktemp)"
  (renice -n 19 -p "$BASHPID" >/dev/null && build "$@") > "${background_log[$key]}" 2>&1 &
  background_pid[$key]=$!
}
finish_background_build() {  # finish_background_build KEY
  local key="$1"
  local -n args="background_args_$key"
  if ! renice_tree "${background_pid[$key]}"; then kill_tree "${background_pid[$key]}"; fi
  wait "${background_pid[$key]}" || true
  unset "background_pid[$key]"
  cat "${background_log[$key]}"
  rm -f "${background_log[$key]}"
  build "${args[@]}"  # whatever the background part did not finish
}
renice_tree() {  # renice_tree PID: the normal priority back for the process and what it started
  local child
  renice -n 0 -p "$1" >/dev/null 2>&1 || { kill -0 "$1" 2>/dev/null && return 1; }
  for child in $(pgrep -P "$1" || true); do renice_tree "$child" || return 1; done
}
run_tests() {  # run_tests DIR [CTEST-ARGS...]
  local dir="$1" log rc=0 ok bad
  shift
  log="$dir/ctest-output.txt"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" "$@" 2>&1 | tee "$log" || rc=$?
  # Each CTest test is a whole test program: count its cases from the
  # programs' own output, which CTest keeps in its log.
  ok="$(grep -c '^\[       OK \]' "$dir/Testing/Temporary/LastTest.log" || true)"
  bad="$(grep -oE '^\[  FAILED  \] [A-Za-z0-9_/]+\.[A-Za-z0-9_/]+' "$dir/Testing/Temporary/LastTest.log" | sort -u | wc -l || true)"
  passed=$((passed + ok))
  failed=$((failed + bad))
  if [ "$rc" -ne 0 ] && [ "$bad" -eq 0 ]; then failed=$((failed + 1)); fi  # a program that crashed or timed out
  return $rc
}

# The test builds: line tables are all the debug information the stack
# traces need; the optimisation levels of the sanitizer builds are set in
# CMakeLists.txt. Each build keeps every processor busy with its own jobs,
# so a link is given one thread.
common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBQ_LINE_TABLES_ONLY=ON -DBQ_LINKER_THREADS=1)

phase install "$root/scripts/install-deps.sh"

# Compiler cache (installed with the build-speed list): a fresh clone on a
# machine that built the project before compiles only what changed. Paths
# are taken relative to the clone, so any clone location shares the cache.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  # pch_defines and time_macros let the cache take files compiled with the
  # test programs' precompiled header; pch_external_checksum identifies that
  # header by what it was made from (the same in every clone), not by its
  # bytes, which hold the clone's paths.
  export CCACHE_SLOPPINESS=pch_defines,pch_external_checksum,time_macros,include_file_mtime,include_file_ctime
fi

# The release and sanitizer trees are built with clang (installed with the
# dependencies), as scripts/run.sh builds the program: it compiles the
# release tree in about two thirds of gcc's processor time (765 against
# 1,139 CPU-seconds) and the sanitizer tree in about half, and builds the
# fuzz targets, with the fuzzing engine, in the sanitizer tree. The
# ThreadSanitizer tree is gcc's, so the code keeps building with both.
clang_compiler=()
if command -v clang++ >/dev/null 2>&1; then
  clang_compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# The release tree: its tests name the failing check's line and its crash
# dumps list addresses, so it is built without debug information; its
# benchmarks are only built.
phase "release build" build "$root/build-test-release" -- "${common[@]}" "${clang_compiler[@]}" \
  -DBQ_NO_DEBUG_INFO=ON -DBQ_BENCH_BUILD_ONLY=ON
# Each next tree is built in the background of the tests before it.
start_background_build asan "$root/build-test-asan" -- "${common[@]}" "${clang_compiler[@]}" \
  -DBQ_SANITIZE=ON -DBQ_BUILD_BENCH=OFF
phase "release tests" run_tests "$root/build-test-release" || status=1
phase "asan build" finish_background_build asan
start_background_build tsan "$root/build-test-tsan" bq_threaded_tests -- "${common[@]}" -DBQ_TSAN=ON -DBQ_BUILD_BENCH=OFF
phase "asan tests" run_tests "$root/build-test-asan" || status=1

# Every fuzz target (fuzz/targets.cmake), built in the sanitizer tree with the
# fuzzing engine, runs over its seeds and a few thousand inputs (at most 10 s
# each), so that the targets keep building and running. fuzz/run.sh runs them
# for longer in a build of their own with the engine's full instrumentation.
fuzz_short() {
  if BQ_FUZZ_BUILD="$root/build-test-asan" BQ_FUZZ_PREBUILT=1 BQ_FUZZ_RUNS=2000 BQ_FUZZ_SECONDS=10 \
    BQ_FUZZ_JOBS="$jobs" BQ_FUZZ_PARALLEL="$jobs" bash "$root/fuzz/run.sh"; then
    return 0
  fi
  failed=$((failed + 1))
  return 1
}
if [ ${#clang_compiler[@]} -gt 0 ]; then
  phase "fuzz targets" fuzz_short || status=1
else
  echo "clang++ is missing (scripts/deps): the fuzz targets were not built" >&2
  failed=$((failed + 1))
  status=1
fi

phase "tsan build" finish_background_build tsan
phase "tsan tests" run_tests "$root/build-test-tsan" -L threads || status=1

exit $status
