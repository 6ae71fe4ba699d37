#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while (default 120 s),
# starting from its seed corpus; inputs that crash land in build-fuzz/artifacts.
#   fuzz/run.sh [seconds] [target...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # Every target named in fuzz/targets.cmake.
  mapfile -t targets < <(sed -n '/^set(BQ_FUZZ_TARGETS/,/)/p' "$root/fuzz/targets.cmake" | tr ' ()' '\n\n\n' | grep '^fuzz_')
fi
build="${BQ_FUZZ_BUILD:-$root/build-fuzz}"
cmake -S "$root" -B "$build" -G Ninja -DBQ_FUZZ=ON -DBQ_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${BQ_FUZZ_JOBS:-3}" --target "${targets[@]}"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$t"
  echo "== $t for ${seconds}s"
  mkdir -p "$build/artifacts"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  [ -f "$root/fuzz/dicts/$t.dict" ] && args=(-dict="$root/fuzz/dicts/$t.dict" "${args[@]}")
  "$build/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$t-" "${args[@]}"
done
