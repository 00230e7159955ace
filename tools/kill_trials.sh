#!/usr/bin/env bash
# Kills `kwerdal-cli anonymize` with SIGKILL at random moments, many times over,
# and checks what each kill leaves: the source byte-identical, the previous
# output intact, and at most one new output that is a complete PDF with the
# source's page count (never an empty or half-written file under an output
# name). Then one more run must succeed and take the next free name despite
# the hidden leftovers. Prints the tally; exits 1 on any fault.
#
# Usage: tools/kill_trials.sh [TRIALS] [PDF] [KWERDAL_CLI]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TRIALS="${1:-150}"
SRC="${2:-$ROOT/../shared/data/pdfs/openoffice_writer_55p.pdf}"
CLI="${3:-$ROOT/build/release/tools/cli/kwerdal-cli}"
[ -x "$CLI" ] || { echo "no kwerdal-cli at $CLI (build first, or pass its path)" >&2; exit 2; }
[ -f "$SRC" ] || { echo "no source PDF at $SRC" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
cp "$SRC" "$WORK/dokument.pdf"
SOURCE_SUM="$(sha256sum < "$WORK/dokument.pdf")"
RUN=(anonymize "$WORK/dokument.pdf" --no-ner --no-ocr)

# Pages of a file, -1 when it is not a PDF that opens.
pages_of() {
  local n
  n="$(mutool info "$1" 2>/dev/null | sed -n 's/^Pages: *//p')"
  echo "${n:--1}"
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

PAGES="$(pages_of "$WORK/dokument.pdf")"
t0="$(now_ms)"
"$CLI" "${RUN[@]}" > /dev/null 2> "$WORK/first.err" || { cat "$WORK/first.err" >&2; exit 2; }
FULL_MS=$(( $(now_ms) - t0 ))
PREVIOUS="$WORK/dokument_jawny.pdf"
PREVIOUS_SUM="$(sha256sum < "$PREVIOUS")"
[ "$(pages_of "$PREVIOUS")" = "$PAGES" ] || { echo "the first output is not complete" >&2; exit 2; }
echo "source: $(basename "$SRC"), $PAGES pages; one whole run: $FULL_MS ms; $TRIALS trials"

declare -A tally=()
faults=0
for ((trial = 1; trial <= TRIALS; ++trial)); do
  before="$(ls "$WORK" | grep '_jawny' | sort)"
  delay_ms=$(( (RANDOM * 32768 + RANDOM) % (FULL_MS + FULL_MS / 10 + 1) ))
  "$CLI" "${RUN[@]}" > /dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2> /dev/null || true
  status=0
  wait "$pid" 2> /dev/null || status=$?
  how="finished"
  [ "$status" = 137 ] && how="killed"

  problem=""
  [ "$(sha256sum < "$WORK/dokument.pdf")" = "$SOURCE_SUM" ] || problem="source changed"
  [ "$(sha256sum < "$PREVIOUS")" = "$PREVIOUS_SUM" ] || problem="previous output changed"
  added="$(comm -13 <(echo "$before") <(ls "$WORK" | grep '_jawny' | sort) | grep -v '^$' || true)"
  what="no output"
  if [ -n "$added" ]; then
    if [ "$(echo "$added" | wc -l)" -gt 1 ]; then
      problem="more than one new output"
    elif [ "$(pages_of "$WORK/$added")" = "$PAGES" ]; then
      what="complete output"
    else
      problem="partial output $added ($(stat -c %s "$WORK/$added") bytes)"
    fi
  fi
  if [ -n "$problem" ]; then
    echo "trial $trial (kill after $delay_ms ms): FAULT: $problem"
    faults=$((faults + 1))
    tally["FAULT"]=$(( ${tally["FAULT"]:-0} + 1 ))
  else
    tally["$how, $what"]=$(( ${tally["$how, $what"]:-0} + 1 ))
  fi
done

hidden="$(ls -A "$WORK" | grep -c '^\.anon_' || true)"
expected="$WORK/dokument_jawny.pdf"
for ((n = 2; ; ++n)); do
  [ -e "$expected" ] || break
  expected="$WORK/dokument_jawny_$n.pdf"
done
next_out="$("$CLI" "${RUN[@]}" 2> "$WORK/next.err")" || { faults=$((faults + 1)); echo "the run after the kills failed: $(cat "$WORK/next.err")"; }
if [ "$next_out" != "$expected" ] || [ "$(pages_of "$expected")" != "$PAGES" ]; then
  faults=$((faults + 1))
  echo "the run after the kills wrote '$next_out', expected a complete '$expected'"
fi

echo "outcomes:"
for k in "${!tally[@]}"; do printf '  %-28s %d\n' "$k" "${tally[$k]}"; done | sort
echo "hidden leftovers of killed runs: $hidden; the next run: ${next_out:-failed}"
echo "faults: $faults"
[ "$faults" = 0 ]
