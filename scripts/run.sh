#!/usr/bin/env bash
# Installs what is missing, builds, and runs the renderer: in a window when a
# display is there, headless otherwise.
# Environment: BQ_RUN_SECONDS (see below); BQ_RUN_PREBUILT=<tree>: runs the
# renderer a tree built already holds, without installing or building.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build"
if [ -n "${BQ_RUN_PREBUILT:-}" ]; then
  build="$BQ_RUN_PREBUILT"
else
  "$root/scripts/install-deps.sh"
  # Compiled by clang (installed with the dependencies), as the test command's
  # release tree is: the program that runs is the one the tests ran.
  compiler=()
  if command -v clang++ >/dev/null 2>&1; then
    compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    # A tree configured earlier with another compiler is configured afresh:
    # CMake would start it over itself but drop the options given here.
    cache="$build/CMakeCache.txt"
    if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "$cache"; then
      rm -rf "$cache" "$build/CMakeFiles"
    fi
  fi
  "$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBQ_BUILD_TESTS=OFF -DBQ_BUILD_BENCH=OFF \
    "${compiler[@]}"
fi
# The renderer reads its fonts and wallpaper from its working folder: it
# runs in the folder its files were built into, as the installed program
# runs in its own.
cd "$build/bin"
exe="$build/bin/Brasmore Quellin 3D Screensaver.exe"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Headless nothing can end the screensaver by input: it runs for a bounded
  # time (BQ_RUN_SECONDS, 10 by default) and is then asked to end (SIGTERM).
  export SDL_VIDEODRIVER=offscreen
  exec timeout --preserve-status -s TERM "${BQ_RUN_SECONDS:-10}" "$exe" "$@"
fi
exec "$exe" "$@"
