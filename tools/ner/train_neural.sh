#!/bin/bash
# Rebuilds a neural kwnlp model: dumps the tokenised NER data with its feature
# rows, trains the tagger with PyTorch (CPU, one thread, fixed seed; the epoch
# or mean of epochs that scores best on nkjp_dev is kept), trains the medium
# linear tagger (document pass, span stage) as the companion at the same time,
# in the background, and packs both into resources/models (the weights of the
# companion's scores and of its document pass, and whether its span stage is
# kept, are chosen on nkjp_dev too).
#
#   tools/ner/train_neural.sh large [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds the built kwerdal-ner-train (default: build); WORK_DIR gets
# the dumps and weights (default: build/ner-neural, never committed). The
# data come from KW_SHARED_DIR (default: the folder shared beside the source
# tree).
set -euo pipefail

preset=${1:?usage: train_neural.sh large [BUILD_DIR] [WORK_DIR]}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$root/build}
work=${3:-$build/ner-neural}
data=${KW_SHARED_DIR:-$root/../shared}/data/ner
# The network reads the word's own features only (no neighbours, no word
# pairs: --without-groups 20); the LSTM sees the context, and on dev it adds
# more to its companion, which has them. It also reads the place adjectives
# and word classes (--groups 1536), which score better on dev; they put their
# entries into the word list, which the file keeps once for both taggers, so
# the network must have them whenever the companion does (the packer refuses
# other lists). 128 states per direction score better on dev than 64, or
# than two or three networks of 64 averaged, and stay within the speed budget.
case "$preset" in
    large) features=(--without-groups 20 --groups 1536)
           args=(--hidden 128 --dim 32 --char-filters 50 --epochs 8 --threads 1 --batch 32 --row-dropout 0.25
                 --token-dropout 0.4 --dropout 0.5 --average-from 2) ;;
    *) echo "unknown preset $preset (large)" >&2; exit 2 ;;
esac
train="$build/tools/ner/kwerdal-ner-train"
sets=(--train "$data/nkjp_train.jsonl.gz" --dev "$data/nkjp_dev.jsonl.gz")
mkdir -p "$work"
"$train" --preset neural "${features[@]}" --dump "$work" "${sets[@]}"
"$train" --preset medium --threads 1 --out "$work/companion.kwm" "${sets[@]}" > "$work/companion.log" 2>&1 &
companion=$!
/usr/bin/python3 "$root/tools/ner/train_neural.py" --dump "$work" --out "$work/$preset.weights" \
    --train-text "$data/nkjp_train.jsonl.gz" --dev-text "$data/nkjp_dev.jsonl.gz" "${args[@]}"
if ! wait "$companion"; then
    cat "$work/companion.log" >&2
    exit 1
fi
"$train" --preset neural "${features[@]}" --pack-neural "$work/$preset.weights" --companion "$work/companion.kwm" "${sets[@]}" \
    --out "$root/resources/models/kwnlp-pl-$preset.kwm"
