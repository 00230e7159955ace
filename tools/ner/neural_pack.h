#pragma once
// Turns the weights written by tools/ner/train_neural.py into a neural kwnlp
// model.

#include "ner_data.h"

#include "core/kwnlp_features.h"
#include "core/kwnlp_neural.h"

#include <QString>

#include <vector>

namespace nertools {

// Reads a weights file ("KWNEURW1", i32 hash bits, hidden size, record
// count, then per record: i32 name length, name, i32 rank, i32 dimensions,
// float32 values) and fills `d`: the feature table in int8 with a scale per
// row, the character layer when the file has one ("chars": the character
// list as code points), every LSTM layer. `paths` may list several files,
// comma-separated: an ensemble whose networks (each with its own table,
// character layer and sizes) share the labels, features and word list.
// False with a reason when a file does not make a model of these labels and
// features or has a part the tagger does not read.
bool read_neural_weights(const QString& paths, const std::vector<QString>& labels,
                         const core::kwnlp::FeatureConfig& fc, const core::kwnlp::Gazetteer& gaz,
                         core::kwnlp::NeuralData& d, QString* error);

// Adds the linear model in `path` as the companion of `d`, with the weight of
// its scores, and of its document pass's scores when it has one, that score
// best on the dev sentences (taken by documents, as kwerdal-ner eval does);
// none when adding does not help. A companion's span stage is kept when
// relabelling the best tags' entities with it scores better on dev, else
// dropped. `factors`, when not empty, are the
// factors of the first-pass weight to try instead of the usual grid
// (comma-separated; "0" keeps only the document pass, which spares the
// tagger the companion's first-pass scores). Progress goes to stderr.
bool add_companion(core::kwnlp::NeuralData& d, const QString& path, const std::vector<Sentence>& dev,
                   QString* error, const QString& factors = QString());

}  // namespace nertools
