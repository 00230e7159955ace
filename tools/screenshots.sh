#!/usr/bin/env bash
# Screenshots of the dialogs, the page view with findings, and the main window
# (empty and with a document), taken under a virtual X server.
#   tools/screenshots.sh [OUT_DIR] [BUILD_DIR]
# OUT_DIR defaults to ./screenshots, BUILD_DIR to ./build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$PWD/screenshots}"
build="${2:-$root/build}"

if ! command -v xvfb-run >/dev/null; then
  echo "xvfb-run is missing: apt-get install xvfb" >&2
  exit 1
fi
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target kwerdal_screenshots
mkdir -p "$out"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tools/screenshots/kwerdal_screenshots" "$out"
echo "screenshots in $out"
