#pragma once
// The span stage of the linear tagger: once the passes have tagged a
// document, each entity they found is given its label again by a
// classifier that sees the whole span (its words, the words around it,
// word lists, the labels of the same name elsewhere in the document).
// Most remaining errors are the right words under the wrong label
// (a country, a town or an organisation), which the token tags decide
// one word at a time.

#include "core/kwnlp_features.h"

#include <cstdint>
#include <vector>

namespace core::kwnlp {

// Span features, chosen per model.
enum SpanGroup : uint32_t {
    SG_WORDS = 1,     // the span's words, stems and endings, its length and capitalisation
    SG_CONTEXT = 2,   // the words before and after it
    SG_DOCUMENT = 4,  // labels of the same name, first or last word elsewhere in the document
    SG_DROP = 8,      // the classifier may also decide a span is no entity
    SG_SCORES = 16,   // how far the first pass preferred the span's label to the others and to no entity
};
inline constexpr uint32_t KNOWN_SPAN_GROUPS = 2 * SG_SCORES - 1;  // every group up to the last one above

// Classes: the labels, then "no entity" (num_labels).
struct SpanStage {
    uint32_t groups = 0;
    uint32_t hash_bits = 18;
    float scale = 1.0f;
    float bias = 0.0f;  // a span changes class only when another beats its label by more
    std::vector<int16_t> weights;  // 2^hash_bits rows of num_labels + 1
};

// Entities as (first token, one past last token, label index) from tags.
struct TagRun {
    int first = 0, last = 0, label = 0;
};
std::vector<TagRun> runs_from_tags(const std::vector<int>& tags);

// The spans of each text of a document and their feature rows (one entry of
// rows.offsets per span).
struct SpanRows {
    std::vector<TagRun> spans;
    FeatureRows rows;
};
void extract_span_features(const std::vector<TaggedText>& texts, const Gazetteer& gazetteer, uint32_t groups,
                           uint32_t hash_bits, int num_labels, std::vector<SpanRows>& out);

// Class scores of each span, spans x (num_labels + 1).
std::vector<float> score_spans(const SpanRows& spans, const SpanStage& stage, int num_labels);

// Gives each span of `tags` (the texts' current tags, rewritten in place) the
// class the stage scores best; a span classed as no entity is removed only
// with SG_DROP.
void relabel_spans(const SpanStage& stage, const Gazetteer& gazetteer, int num_labels,
                   const std::vector<TaggedText>& texts, std::vector<std::vector<int>>& tags);

}  // namespace core::kwnlp
