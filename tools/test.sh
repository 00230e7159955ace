#!/usr/bin/env bash
# Sets everything up, then builds and runs the whole test suite twice: a
# release build, and a debug build under AddressSanitizer + UBSan.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/tools/setup.sh"
export QT_QPA_PLATFORM=offscreen
JOBS="$(nproc)"

bash "$ROOT/tools/build.sh" "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
(cd "$ROOT/build/release" && ctest --output-on-failure -j "$JOBS")

if [ "${KW_SKIP_SANITIZE:-0}" != "1" ]; then
  bash "$ROOT/tools/build.sh" "$ROOT/build/asan" -DCMAKE_BUILD_TYPE=Debug -DKW_SANITIZE=ON
  # Leaks fail a test too: no suppressions, every report is ours to fix.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd "$ROOT/build/asan" && ctest --output-on-failure -j "$JOBS")
fi
