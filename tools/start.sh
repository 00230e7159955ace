#!/usr/bin/env bash
# Sets everything up (only what is missing), builds a release build and starts
# Kwerdal. An optional PDF path is passed on to the program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/tools/setup.sh"
bash "$ROOT/tools/build.sh" "$ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
exec "$ROOT/build/release/kwerdal" "$@"
