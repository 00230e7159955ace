#!/bin/bash
# Rebuilds a neural kwnlp model: dumps the tokenised NER data with its feature
# rows, trains the tagger with PyTorch (CPU, fixed seed, the epoch that scores
# best on nkjp_dev is kept), trains the medium linear tagger as its companion
# and packs both into resources/models (the companion's weight is chosen on
# nkjp_dev too).
#
#   tools/ner/train_neural.sh large [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds the built kwerdal-ner-train (default: build); WORK_DIR gets
# the dumps and weights (default: build/ner-neural, never committed).
set -euo pipefail

preset=${1:?usage: train_neural.sh large [BUILD_DIR] [WORK_DIR]}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build}
work=${3:-$build/ner-neural}
case "$preset" in
    large) args=(--hidden 64 --dim 32 --epochs 5 --threads 1 --batch 32 --row-dropout 0.25 --dropout 0.5) ;;
    *) echo "unknown preset $preset (large)" >&2; exit 2 ;;
esac
train="$build/tools/ner/kwerdal-ner-train"
mkdir -p "$work"
"$train" --preset neural --dump "$work"
/usr/bin/python3 "$root/tools/ner/train_neural.py" --dump "$work" --out "$work/$preset.weights" "${args[@]}"
"$train" --preset medium --out "$work/companion.kwm"
"$train" --preset neural --pack-neural "$work/$preset.weights" --companion "$work/companion.kwm" \
    --out "$root/resources/models/kwnlp-pl-$preset.kwm"
