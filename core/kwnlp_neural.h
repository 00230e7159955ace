#pragma once
// The neural kwnlp entity tagger. Each token is the sum of learned vectors of
// its hashed feature rows (the linear tagger's features); a one-layer
// bidirectional LSTM reads those vectors, a linear layer turns its states
// into tag scores, to which each row adds a direct score of its own, and
// Viterbi over BIO tags picks the tags.
//
// Payload of a version 3 / kind 1 model file: labels, feature settings,
// dim, hidden, then the feature table (per row a float scale, then dim +
// num_tags int8 values), then per direction (forward, backward) the input
// weights (4 hidden x dim), recurrent weights (4 hidden x hidden) and bias
// (4 hidden) in the gate order input, forget, cell, output; then the output
// weights (num_tags x 2 hidden) and bias, the transitions
// ((num_tags + 1) x num_tags, last row: sentence start), the companion
// (u32 size, 0 for none; then f32 weight and a linear model's payload without
// its word list) and the word list.

#include "core/kwnlp.h"
#include "core/kwnlp_features.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_tokenizer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace core::kwnlp {

struct NeuralData {
    std::vector<QString> labels;
    FeatureConfig features;
    Gazetteer gazetteer;
    int dim = 0;     // width of a token's vector
    int hidden = 0;  // LSTM state per direction
    std::vector<float> row_scale;  // per feature row
    std::vector<int8_t> table;     // per feature row: dim + num_tags() values
    std::vector<float> w_in[2];    // row-major 4 hidden x dim
    std::vector<float> w_rec[2];   // row-major 4 hidden x hidden
    std::vector<float> bias[2];    // 4 hidden
    std::vector<float> w_out;      // row-major num_tags x 2 hidden
    std::vector<float> b_out;      // num_tags
    std::vector<float> transitions;
    // A linear tagger over the same labels whose scores and transitions,
    // times companion_weight, are added; it uses this model's word list.
    std::optional<TaggerData> companion;
    float companion_weight = 0.0f;

    int num_tags() const { return 1 + 2 * static_cast<int>(labels.size()); }
};

// Stateless after construction: analyse() keeps all scratch space local, so
// one tagger serves several threads at once.
class NeuralTagger final : public NlpModel {
public:
    explicit NeuralTagger(NeuralData data);

    std::vector<NlpEntity> analyse(const QString& text) const override;
    std::vector<int> tag(std::u32string_view text, const std::vector<Token>& tokens) const;
    // Tag scores, tokens x num_tags row-major (tests and export checks).
    std::vector<float> emissions(std::u32string_view text, const std::vector<Token>& tokens) const;
    const NeuralData& data() const { return m_data; }

private:
    NeuralData m_data;
    std::optional<TaggerModel> m_companion;
    std::vector<float> m_transitions;  // with the companion's share
};

QByteArray serialize_neural_model(const NeuralData& data);
std::optional<NeuralData> parse_neural_model(const QByteArray& bytes, QString* error);
// The payload of an already unpacked file.
std::optional<NeuralData> parse_neural_payload(const QByteArray& payload, QString* error);

}  // namespace core::kwnlp
