#pragma once
// The neural kwnlp entity tagger. Each token is the sum of learned vectors of
// its hashed feature rows (the linear tagger's features), optionally joined
// with a character convolution over the token's letters (maximum over
// positions, then tanh); bidirectional LSTM layers read those vectors, a
// linear layer turns the last layer's states into tag scores, to which each
// row adds a direct score of its own, and Viterbi over BIO tags picks the
// tags.
//
// Payload of a version 3 / kind 1 model file (one layer, no characters):
// labels, feature settings, dim, hidden, then the feature table (per row a
// float scale, then dim + num_tags int8 values), then per direction
// (forward, backward) the input weights (4 hidden x dim), recurrent weights
// (4 hidden x hidden) and bias (4 hidden) in the gate order input, forget,
// cell, output; then the output weights (num_tags x 2 hidden) and bias, the
// transitions ((num_tags + 1) x num_tags, last row: sentence start), the
// companion (u32 size, 0 for none; then f32 weight and a linear model's
// payload without its word list) and the word list.
//
// Version 4 / kind 2 adds, after hidden: layers, char_dim, char_filters,
// char_width, the character list (u32 count, u32 code points ascending);
// after the feature table: the character vectors ((count + 4) x char_dim),
// the convolution (filters x char_dim x width) and its bias (filters); then
// the LSTM weights for every layer, each as in version 3 (a layer after the
// first reads 2 hidden values per token). Its companion is stored as u32
// size (0 for none), f32 weight, f32 document weight, then a whole linear
// model file without its word list, which may have a document pass.
//
// Version 7 / kind 5, an ensemble: labels, feature settings, u32 number of
// networks (2 to 16), then each network from dim to its transitions in the
// version 4 layout, then the companion and word list as in version 4.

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

// One network: feature vectors, character layer, LSTM layers, output layer
// and transitions. The labels and feature settings are the model's.
struct NeuralNet {
    int dim = 0;     // width of a token's vector
    int hidden = 0;  // LSTM state per direction
    int layers = 1;  // stacked bidirectional LSTM layers
    // Character layer; none when char_filters is 0. Character ids: 0 padding,
    // 1 unknown, 2 word start, 3 word end, 4 + i for chars[i].
    std::vector<char32_t> chars;  // ascending
    int char_dim = 0;
    int char_filters = 0;
    int char_width = 0;
    std::vector<float> char_emb;   // row-major (chars + 4) x char_dim
    std::vector<float> char_conv;  // filters x char_dim x width
    std::vector<float> char_bias;  // filters
    std::vector<float> row_scale;  // per feature row
    std::vector<int8_t> table;     // per feature row: dim + num_tags() values
    // Per layer and direction, at 2 layer + direction (forward 0, backward 1).
    std::vector<std::vector<float>> w_in = std::vector<std::vector<float>>(2);   // 4 hidden x input
    std::vector<std::vector<float>> w_rec = std::vector<std::vector<float>>(2);  // 4 hidden x hidden
    std::vector<std::vector<float>> bias = std::vector<std::vector<float>>(2);   // 4 hidden
    std::vector<float> w_out;      // row-major num_tags x 2 hidden
    std::vector<float> b_out;      // num_tags
    std::vector<float> transitions;

    // Width of the first LSTM layer's input.
    int input_width() const { return dim + char_filters; }
};

// The model: its first network's weights (the base), the settings all its
// networks share, and any further networks of an ensemble.
struct NeuralData : NeuralNet {
    std::vector<QString> labels;
    FeatureConfig features;
    Gazetteer gazetteer;
    // Networks after the first: the emissions and transitions of all are
    // averaged before the companion's share is added.
    std::vector<NeuralNet> more;
    // A linear tagger over the same labels whose scores and transitions,
    // times companion_weight, are added; it uses this model's word list.
    std::optional<TaggerData> companion;
    float companion_weight = 0.0f;
    // When the companion has a document pass: the weight of that pass's
    // scores, which it computes from this model's first tags of the whole
    // document and adds for a second decoding (0: no second decoding).
    float document_weight = 0.0f;

    int num_tags() const { return 1 + 2 * static_cast<int>(labels.size()); }
    size_t networks() const { return 1 + more.size(); }
    const NeuralNet& network(size_t k) const { return k == 0 ? *this : more[k - 1]; }
};

// Stateless after construction: analyse() keeps all scratch space local, so
// one tagger serves several threads at once.
class NeuralTagger final : public NlpModel {
public:
    // `wide`: use the processor's AVX2/FMA loops where it has them (false:
    // the portable ones, which tests compare).
    explicit NeuralTagger(NeuralData data, bool wide = true);

    std::vector<NlpEntity> analyse(const QString& text) const override;
    std::vector<std::vector<NlpEntity>> analyse_document(const std::vector<QString>& texts) const override;
    // Tags of one text taken as a document of its own.
    std::vector<int> tag(std::u32string_view text, const std::vector<Token>& tokens) const;
    // Tags of a document's texts: first from the emissions, then, with a
    // document pass, again with that pass's scores added; with a companion
    // that has a span stage, each entity is labelled again by that stage.
    std::vector<std::vector<int>> tag_document(const std::vector<std::u32string_view>& texts,
                                               const std::vector<std::vector<Token>>& tokens) const;
    // Tag scores, tokens x num_tags row-major (tests and export checks).
    std::vector<float> emissions(std::u32string_view text, const std::vector<Token>& tokens) const;
    const NeuralData& data() const { return m_data; }

private:
    // A network's weights laid out for the inner loops.
    struct Prepared {
        // Per character id and convolution tap, the filters' share of that
        // character there: a position's output is a sum of width of these.
        std::vector<float> char_taps;  // (chars + 4) x width x filters
        // Per layer: input weights of both directions, transposed (input x
        // 8 hidden: forward gates, then backward), their biases (8 hidden),
        // and per direction the recurrent weights transposed (hidden x 4 hidden).
        std::vector<std::vector<float>> in, bias, rec_forward, rec_backward;
        // The weights as the faster loops read them (kernels::projection_panels;
        // kernels::recurrent_panels, half precision, for the AVX2 ones);
        // empty when not used.
        std::vector<std::vector<float>> in_panels;
        std::vector<std::vector<uint16_t>> panels_forward, panels_backward;
    };
    // The character layer's output, tokens x filters, at `out` with rows
    // `stride` floats apart.
    void char_features(const NeuralNet& d, const Prepared& p, std::u32string_view text,
                       const std::vector<Token>& tokens, float* out, int stride) const;
    // Texts that go through the networks together: text k's tokens are the
    // rows starts[k] to starts[k + 1] of the batch.
    struct Batch {
        std::vector<std::u32string_view> texts;
        std::vector<const std::vector<Token>*> tokens;
        std::vector<FeatureRows> rows;  // under this model's settings
        std::vector<int> starts;
    };
    // Adds `factor` times one network's tag scores of each text of the
    // batch to out[k] (tokens x num_tags).
    void network_scores(const NeuralNet& d, const Prepared& p, const Batch& batch, float factor,
                        std::vector<std::vector<float>>& out) const;
    // emissions() of several texts, keeping the companion's feature rows of
    // each in `companion_rows` (one per text) and, when given, its
    // first-pass scores in `companion_scores` (empty when not computed).
    std::vector<std::vector<float>> scores(const std::vector<std::u32string_view>& texts,
                                           const std::vector<std::vector<Token>>& tokens,
                                           std::vector<FeatureRows>& companion_rows,
                                           std::vector<std::vector<float>>* companion_scores) const;

    NeuralData m_data;
    std::optional<TaggerModel> m_companion;
    // The companion's word list is the network's: one pass over a text's
    // words gives the rows of both.
    bool m_shared_word_list = false;
    std::vector<Prepared> m_prepared;  // per network
    bool m_avx2 = false;  // the processor's wider instructions are used
    std::vector<float> m_transitions;  // the networks' mean, with the companion's share
    std::vector<float> m_document_transitions;  // and the document pass's
};

// Characters of a token the character layer reads.
inline constexpr int MAX_TOKEN_CHARS = 30;

// Version 3 when the model fits that layout, else version 4.
QByteArray serialize_neural_model(const NeuralData& data);
std::optional<NeuralData> parse_neural_model(const QByteArray& bytes, QString* error);
// The payload of an already unpacked file.
std::optional<NeuralData> parse_neural_payload(const QByteArray& payload, QString* error,
                                               uint32_t kind = MODEL_KIND_NEURAL);

}  // namespace core::kwnlp
