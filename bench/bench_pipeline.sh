#!/usr/bin/env bash
# Times kwerdal-cli (analyze, anonymize) on the benchmark corpus beside the
# reference PyMuPDF pipeline, MuPDF's own text extraction and sequential
# Tesseract, all in one run, and checks that nothing planted of a category of
# the profile can still be extracted from our outputs.
#
# Usage: bash bench/bench_pipeline.sh [--cli PATH] [--runs N] [--no-scan] [--keep DIR]
#   --cli    the kwerdal-cli program (default: build-pipeline-rel, build/release, build)
#   --runs   timed runs per command after one warm-up; the median is shown (default 3)
#   --no-scan  skip the 10-page scan (the slowest part: about a minute)
#   --keep   keep corpus and outputs in DIR instead of a temporary folder
# Needs: /usr/bin/python3 with PyMuPDF (python3-fitz), mutool, pdftotext,
# tesseract with "pol", GNU time. The corpus is generated into the scratch folder.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARED="${KW_SHARED_DIR:-$ROOT/../shared}"
BENCH="$SHARED/bench"
CLI=""
RUNS=3
SCAN=1
KEEP=""
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) CLI="$2"; shift 2 ;;
        --runs) RUNS="$2"; shift 2 ;;
        --no-scan) SCAN=0; shift ;;
        --keep) KEEP="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
if [ -z "$CLI" ]; then
    for c in "$ROOT/build-pipeline-rel" "$ROOT/build/release" "$ROOT/build"; do
        if [ -x "$c/tools/cli/kwerdal-cli" ]; then CLI="$c/tools/cli/kwerdal-cli"; break; fi
    done
fi
[ -x "$CLI" ] || { echo "kwerdal-cli not found; build it (Release) or pass --cli" >&2; exit 1; }
[ -f "$BENCH/make_corpus.py" ] || { echo "benchmark tools not found in $BENCH" >&2; exit 1; }
PY=/usr/bin/python3
$PY -c "import fitz" 2>/dev/null || { echo "PyMuPDF missing (apt-get install python3-fitz)" >&2; exit 1; }

if [ -n "$KEEP" ]; then WORK="$KEEP"; mkdir -p "$WORK"; else
    WORK="$(mktemp -d)"; trap 'rm -rf "$WORK"' EXIT; fi
CORPUS="$WORK/corpus"
OUT="$WORK/out"
mkdir -p "$CORPUS" "$OUT"
FILES=(contract_10p contract_100p contract_500p)
[ "$SCAN" = 1 ] && FILES+=(scan_10p)
echo "# corpus -> $CORPUS"
$PY "$BENCH/make_corpus.py" "$CORPUS" --only $(printf '%s.pdf ' "${FILES[@]}") > /dev/null
echo "# cli: $CLI ($(nproc) cores)"

# time_cmd NAME CMD... : runs once to warm up, then RUNS times; stores the
# median wall seconds in T[NAME] and the median peak resident MiB in M[NAME].
declare -A T M
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
time_cmd() {
    local name="$1" runs="$2"; shift 2
    local walls=() mems=() i
    for ((i = 0; i <= runs; i++)); do
        rm -f "$OUT"/*_jawny*.pdf "$OUT"/peer_*.pdf
        /usr/bin/time -f "%e %M" -o "$WORK/time.txt" "$@" > "$WORK/stdout.txt" 2> "$WORK/stderr.txt" || {
            echo "failed: $*" >&2; tail -5 "$WORK/stderr.txt" >&2; exit 1; }
        [ "$i" = 0 ] && [ "$runs" -gt 1 ] && continue  # warm-up
        walls+=("$(tail -1 "$WORK/time.txt" | awk '{ print $1 }')")
        mems+=("$(tail -1 "$WORK/time.txt" | awk '{ printf "%.1f", $2 / 1024 }')")
        [ "$runs" -le 1 ] && break
    done
    T[$name]=$(printf '%s\n' "${walls[@]}" | median)
    M[$name]=$(printf '%s\n' "${mems[@]}" | median)
}
row() {  # row LABEL PAGES NAME
    awk -v l="$1" -v p="$2" -v t="${T[$3]}" -v m="${M[$3]}" \
        'BEGIN { printf "%-44s %8.3f s %9.1f pages/s %8.1f MiB\n", l, t, (t > 0 ? p / t : 0), m }'
}
ratio() {  # ratio LABEL A B TARGET
    awk -v l="$1" -v a="${T[$2]}" -v b="${T[$3]}" -v g="$4" \
        'BEGIN { r = (b > 0 ? a / b : 0); printf "%-60s %6.2f  (target <= %s: %s)\n", l, r, g, (r <= g ? "met" : "NOT met") }'
}

for f in "${FILES[@]}"; do
    src="$CORPUS/$f.pdf"
    cp "$src" "$OUT/$f.pdf"
    in="$OUT/$f.pdf"
    pages=$($PY -c "import json,sys; print(json.load(open(sys.argv[1]))['pages'])" "$CORPUS/$f.truth.json")
    runs=$RUNS
    [[ "$f" == scan_* ]] && runs=1
    echo
    echo "## $f ($pages pages)"
    if [[ "$f" == scan_* ]]; then
        export OMP_THREAD_LIMIT=1  # Tesseract's own threads only slow it down; pages run in parallel instead
        time_cmd "$f/ocr_peer" 1 sh "$BENCH/peer_ocr.sh" "$in"
        row "peer_ocr.sh (sequential Tesseract)" "$pages" "$f/ocr_peer"
        time_cmd "$f/analyze" 1 "$CLI" analyze "$in" --no-ner --json
        cp "$WORK/stdout.txt" "$WORK/$f.analysis.json"
        row "kwerdal-cli analyze --no-ner (OCR)" "$pages" "$f/analyze"
        time_cmd "$f/anonymize" 1 "$CLI" anonymize "$in" --no-ner --profile pelny
        row "kwerdal-cli anonymize --no-ner (OCR)" "$pages" "$f/anonymize"
        unset OMP_THREAD_LIMIT
        ratio "scan: analyze / sequential Tesseract" "$f/analyze" "$f/ocr_peer" 0.3
        continue
    fi
    time_cmd "$f/mutool" "$runs" mutool draw -q -F txt -o /dev/null "$in"
    row "mutool draw -F txt" "$pages" "$f/mutool"
    time_cmd "$f/peer_detect" "$runs" $PY "$BENCH/peer_pymupdf.py" "$in" --no-save
    row "peer_pymupdf.py --no-save (extract+detect)" "$pages" "$f/peer_detect"
    time_cmd "$f/peer_full" "$runs" $PY "$BENCH/peer_pymupdf.py" "$in" "$OUT/peer_$f.pdf"
    row "peer_pymupdf.py (full pipeline)" "$pages" "$f/peer_full"
    time_cmd "$f/analyze" "$runs" "$CLI" analyze "$in" --no-ner --json
    row "kwerdal-cli analyze --no-ner" "$pages" "$f/analyze"
    time_cmd "$f/analyze_ner" "$runs" "$CLI" analyze "$in" --json
    status=$($PY -c "import json,sys; print(json.load(open(sys.argv[1]))['ner_status'])" "$WORK/stdout.txt")
    row "kwerdal-cli analyze ($status)" "$pages" "$f/analyze_ner"
    time_cmd "$f/anonymize" "$runs" "$CLI" anonymize "$in" --no-ner --profile pelny
    row "kwerdal-cli anonymize --no-ner --profile pelny" "$pages" "$f/anonymize"
    ratio "$f: analyze --no-ner / reference extract+detect" "$f/analyze" "$f/peer_detect" 0.7
    ratio "$f: anonymize / reference full pipeline" "$f/anonymize" "$f/peer_full" 0.5
    words=$(mutool draw -q -F txt -o - "$in" 2>/dev/null | wc -w)
    awk -v a="${T[$f/analyze]}" -v n="${T[$f/analyze_ner]}" -v w="$words" -v s="$status" \
        'BEGIN { printf "%-60s %+.3f s for %d words (%s)\n", "NER cost (analyze - analyze --no-ner)", n - a, w, s }'
    if [ "$f" = contract_500p ]; then
        echo "peak memory, 500 pages: analyze ${M[$f/analyze]} MiB, with NER ${M[$f/analyze_ner]} MiB, anonymize ${M[$f/anonymize]} MiB (target <= 150 MiB + model)"
    fi
done

echo
echo "## planted items still extractable from our outputs (profile pelny; names need an installed NER model)"
for f in "${FILES[@]}"; do
    rm -f "$OUT"/*_jawny*.pdf
    [[ "$f" == scan_* ]] && export OMP_THREAD_LIMIT=1
    "$CLI" anonymize "$OUT/$f.pdf" --profile pelny > "$WORK/out_path.txt" 2> /dev/null
    unset OMP_THREAD_LIMIT
    echo "### $f"
    $PY "$BENCH/check_removed.py" "$CORPUS/$f.truth.json" "$(cat "$WORK/out_path.txt")" --original "$CORPUS/$f.pdf" |
        grep -E "^ |targeted kinds" | grep -v "e\.g\." || true
done
