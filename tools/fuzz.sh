#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# while.  Usage: tools/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Crashers land in build-fuzz/crashes/<target>/; the growing corpus in
# build-fuzz/corpus/<target>/ (seeded from tools/fuzz/seeds and, when present,
# the shared PDFs: the small files themselves for the PDF round trip, their
# text for the text targets). Neither folder is committed: a crasher becomes
# a file under tests/data/fuzz/ replayed by tests/test_fuzz_regressions.cpp.
# KW_FUZZ_JOBS bounds the build's parallel jobs (default 3); KW_FUZZ_FLAGS adds
# libFuzzer flags (e.g. "-fork=1 -ignore_crashes=1"); KW_FUZZ_LEAKS=0 turns the
# leak check off.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KW_FUZZ_BUILD:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${1:-300}"
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=()
  for f in "$ROOT"/tools/fuzz/fuzz_*.cpp; do TARGETS+=("$(basename "$f" .cpp)"); done
fi

command -v clang++ >/dev/null || { echo "clang++ is missing: apt-get install clang libclang-rt-14-dev" >&2; exit 1; }
mkdir -p "$BUILD"
# Several runs may share the build folder; one builds at a time.
(
  flock 9
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKW_FUZZ=ON -DKW_SANITIZE=ON -DKW_BUILD_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j"${KW_FUZZ_JOBS:-3}" --target "${TARGETS[@]}"
) 9>"$BUILD/.build.lock"

# libFuzzer's fork mode keeps its jobs' files in TMPDIR; a shared /tmp being
# cleaned under it made every later job fail at once.
export TMPDIR="$BUILD/tmp"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS="detect_leaks=${KW_FUZZ_LEAKS:-1}:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  crashes="$BUILD/crashes/$t"
  mkdir -p "$corpus" "$crashes"
  seeds="$ROOT/tools/fuzz/seeds/${t#fuzz_}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  max_len=65536
  if [ "$t" = fuzz_pdf_round_trip ]; then
    # Whole small files; a crasher has to stay small enough to commit.
    max_len=100000
    if [ -d "$ROOT/../shared/data/pdfs" ]; then
      find "$ROOT/../shared/data/pdfs" -maxdepth 1 -name '*.pdf' -size -64k -exec cp -n {} "$corpus"/ \;
    fi
  elif [ "$t" != fuzz_ocr_tsv ] && command -v pdftotext >/dev/null && [ -d "$ROOT/../shared/data/pdfs" ]; then
    for pdf in "$ROOT"/../shared/data/pdfs/pl_*.pdf; do
      out="$corpus/$(basename "$pdf" .pdf).txt"
      [ -f "$out" ] || pdftotext -q -l 3 "$pdf" - 2>/dev/null | head -c 20000 > "$out" || true
    done
  fi
  echo "== $t for ${SECONDS_PER_TARGET}s"
  if ! "$BUILD/tools/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -max_len="$max_len" -timeout=30 \
      -rss_limit_mb=4096 -artifact_prefix="$crashes/" -print_final_stats=1 ${KW_FUZZ_FLAGS:-} "$corpus" \
      2>"$BUILD/$t.log"; then
    echo "$t found a problem: see $BUILD/$t.log and $crashes/" >&2
    status=1
  fi
  tail -n 12 "$BUILD/$t.log"
done
exit $status
