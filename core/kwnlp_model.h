#pragma once
// The kwnlp entity tagger: a linear sequence model over hashed features,
// decoded with Viterbi over BIO tags, and its model file.
//
// File layout: "KWNLPMOD", u32 version, u32 kind, u64 payload size,
// u64 stored size, u32 CRC-32 of the stored bytes, then the zlib-compressed
// payload. Version 2 holds a linear tagger (kind 0), versions 3 and 4 a
// neural one (kinds 1 and 2, core/kwnlp_neural.h), version 5 a linear
// tagger with a document pass (kind 3: the version 2 payload, then the
// document pass's groups, hash bits, scale, transitions and weights),
// version 6 a linear tagger with a span stage (kind 4: the version 2
// payload, u32 1 and the document pass or u32 0, then the span stage's
// groups, hash bits, scale, bias and weights). Every field is read through a
// bounds-checked reader, so a damaged or foreign file fails with a message
// instead of crashing.

#include "core/kwnlp.h"
#include "core/kwnlp_features.h"
#include "core/kwnlp_spans.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace core::kwnlp {

inline constexpr uint32_t MODEL_VERSION = 2;
inline constexpr uint32_t NEURAL_MODEL_VERSION = 3;
// The neural tagger with a character layer and stacked LSTM layers.
inline constexpr uint32_t NEURAL_CHAR_MODEL_VERSION = 4;
// Several neural networks whose scores are averaged (core/kwnlp_neural.h).
inline constexpr uint32_t NEURAL_ENSEMBLE_MODEL_VERSION = 7;
inline constexpr uint32_t MODEL_KIND_NEURAL_ENSEMBLE = 5;
enum ModelKind : uint32_t { MODEL_KIND_LINEAR = 0, MODEL_KIND_NEURAL = 1, MODEL_KIND_NEURAL_CHAR = 2,
                            MODEL_KIND_LINEAR_DOCUMENT = 3, MODEL_KIND_LINEAR_SPANS = 4 };
// A linear tagger with a second, document-wide pass.
inline constexpr uint32_t DOCUMENT_MODEL_VERSION = 5;
// A linear tagger (with or without the document pass) and a span stage.
inline constexpr uint32_t SPAN_MODEL_VERSION = 6;

// The second pass over a document: the first pass's feature rows, folded
// into a table of 2^hash_bits rows, and the document features of what the
// first pass found (kwnlp_features.h), scored with tables of its own.
struct DocumentStage {
    uint32_t groups = 0;  // DocumentGroup bits
    uint32_t hash_bits = 18;  // at most the first pass's
    float scale = 1.0f;
    std::vector<int16_t> weights;    // 2^hash_bits rows of num_tags
    std::vector<float> transitions;  // as the first pass's
};

// Tag t: 0 = outside, 1 + 2k = first token of label k, 2 + 2k = inside label k.
struct TaggerData {
    std::vector<QString> labels;
    FeatureConfig features;
    float scale = 1.0f;                // weight = stored value * scale
    std::vector<int16_t> weights;      // 2^hash_bits rows of num_tags()
    std::vector<float> transitions;    // (num_tags + 1) x num_tags; last row: sentence start
    Gazetteer gazetteer;
    std::optional<DocumentStage> document;
    std::optional<SpanStage> spans;

    int num_tags() const { return 1 + 2 * static_cast<int>(labels.size()); }
};

// Best tag sequence given per-token tag scores (n x num_tags). A tag inside
// a label may only follow the first or an inside tag of the same label.
std::vector<int> viterbi(int num_tags, const std::vector<float>& transitions,
                         const std::vector<float>& emissions, int n);

class TaggerModel final : public NlpModel {
public:
    explicit TaggerModel(TaggerData data);

    std::vector<NlpEntity> analyse(const QString& text) const override;
    // With a document pass, what the first pass finds in one text informs
    // the tags of all; each text's tags still form a sequence of their own.
    std::vector<std::vector<NlpEntity>> analyse_document(const std::vector<QString>& texts) const override;
    // First-pass tag scores, tokens x num_tags row-major.
    std::vector<float> emissions(std::u32string_view text, const std::vector<Token>& tokens) const;
    // Second-pass tags of the texts of a document from their first-pass
    // rows and tags (`texts` carries the first-pass tags).
    std::vector<std::vector<int>> second_pass(const std::vector<TaggedText>& texts,
                                              const std::vector<FeatureRows>& rows) const;
    const TaggerData& data() const { return m_data; }

private:
    TaggerData m_data;
};

// Scores of a linear model's document pass (tokens x num_tags per text)
// given the texts' tags so far; empty lists when it has none.
// `rows`, when given, are the texts' feature rows under the linear model's
// settings (they are extracted otherwise).
std::vector<std::vector<float>> document_scores(const TaggerData& linear, const std::vector<TaggedText>& texts,
                                                const std::vector<FeatureRows>* rows = nullptr);

// Scores of feature rows, tokens x num_tags: row r of `rows` reads table
// row r >> fold.
std::vector<float> score_rows(const FeatureRows& rows, const std::vector<int16_t>& weights, int num_tags,
                              float scale, uint32_t fold = 0, const FeatureRows* more = nullptr);

// Encodes a linear model file (version 5 when it has a document pass).
QByteArray serialize_model(const TaggerData& data);
// Decodes a linear model file; on failure returns nothing and sets *error.
std::optional<TaggerData> parse_model(const QByteArray& bytes, QString* error);
// The unframed payload of a linear model, and its reader.
QByteArray linear_payload(const TaggerData& data);
std::optional<TaggerData> parse_linear_payload(const QByteArray& payload, QString* error);
// Decodes a model file of either kind.
std::shared_ptr<const NlpModel> parse_any_model(const QByteArray& bytes, QString* error);
// Reads and decodes a model file of either kind.
std::shared_ptr<const NlpModel> load_model_file(const QString& path, QString* error);

// The file frame: compresses and checksums a payload / checks and inflates it.
QByteArray pack_model_file(uint32_t version, uint32_t kind, const QByteArray& payload);
std::optional<QByteArray> unpack_model_file(const QByteArray& bytes, uint32_t* kind, QString* error);

// Code points of a QString plus, for each code point, its UTF-16 index
// (with one extra entry for the end). A lone surrogate counts as one.
struct CodePoints {
    std::u32string text;
    std::vector<int> utf16_index;
};
CodePoints to_code_points(const QString& text);

// Entities of a text from its tokens' tags.
std::vector<NlpEntity> entities_from_tags(const QString& text, const CodePoints& cp, const std::vector<Token>& tokens,
                                          const std::vector<int>& tags, const std::vector<QString>& labels);

}  // namespace core::kwnlp
