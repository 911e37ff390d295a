#!/usr/bin/env bash
# Saves a picture of one window of the programs:
#   scripts/screenshot.sh NAME OUT.png
#   scripts/screenshot.sh --list        the names of the windows
# Builds the screenshot tools in build/ (or $HALVENOR_BUILD_DIR) first and
# runs the one that knows NAME under Xvfb (xvfb-run); without Xvfb it falls
# back to Qt's offscreen platform. The window opens with sample data.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALVENOR_BUILD_DIR:-$root/build}

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# Every program has tools named halvenor_*_screens, one per *_screens_main.cpp
# (halvenor_screenshot_tools in CMakeLists.txt; common/dialogs/screenshot_hook.h).
mapfile -t targets < <(cmake --build "$build" --target help | sed -n 's/^\([a-z_]*_screens\): .*/\1/p')
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

tools=()
for target in "${targets[@]}"; do
  tool=$(find "$build" -type f -perm -u+x -name "$target" | head -n 1)
  [ -n "$tool" ] && tools+=("$tool")
done

list() { QT_QPA_PLATFORM=offscreen "$1" --list 2>/dev/null; }

if [ "${1:-}" = "--list" ]; then
  for tool in "${tools[@]}"; do list "$tool"; done
  exit 0
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 NAME OUT.png | --list" >&2
  exit 2
fi
name=$1
out=$(realpath -m "$2")
mkdir -p "$(dirname "$out")"
for tool in "${tools[@]}"; do
  if list "$tool" | grep -qx "$name"; then
    if command -v xvfb-run >/dev/null 2>&1; then
      QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24 -dpi 96" "$tool" "$name" "$out"
    else
      QT_QPA_PLATFORM=offscreen "$tool" "$name" "$out"
    fi
    echo "saved $out"
    exit 0
  fi
done
echo "no window named $name; $0 --list shows them" >&2
exit 2
