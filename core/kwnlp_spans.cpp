/*
 * Builds the feature rows of a span stage and uses them to relabel or drop the entities the tagger
 * found. runs_from_tags turns BIO tag lists into spans. extract_span_features hashes each token of
 * a group of texts and counts, across the whole group, how often each span name, first-word stem
 * and last-word stem carries each label. It then gives each span hashed feature rows drawn from
 * its words, its context, the first-pass scores and those counts. score_spans sums int16 weight
 * rows into one score per label plus a drop class, and relabel_spans rewrites a span's tags when
 * another class wins by more than the stage's bias.
 */
#include "core/kwnlp_spans.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace core::kwnlp {

// Tag 0 is outside, 1 + 2l begins label l and 2 + 2l continues it; a run starts at any nonzero
// tag, so a lone continuation also opens one, and it takes in the following continuations of the
// same label. Example: tags 1 2 2 0 4 give the half-open spans [0,3) with label 0 and [4,5) with
// label 1.
std::vector<TagRun> runs_from_tags(const std::vector<int>& tags)
{
    std::vector<TagRun> runs;
    const int n = static_cast<int>(tags.size());
    for (int i = 0; i < n;) {
        const int t = tags[i];
        if (t == 0) {
            ++i;
            continue;
        }
        const int label = (t - 1) / 2;
        int j = i + 1;
        while (j < n && tags[j] == 2 + 2 * label)
            ++j;
        runs.push_back({i, j, label});
        i = j;
    }
    return runs;
}

namespace {

// Values lower_at returns for positions before the first word and after the last.
constexpr uint64_t BEFORE = 0x5151, AFTER = 0x7373;

// Counts 0, 1 and 2 keep their own bucket, 3 and 4 share bucket 3, and 5 or more fall in bucket 4.
uint32_t bucket(uint32_t c) { return c <= 2 ? c : c <= 4 ? 3 : 4; }

// A score difference on a signed logarithmic scale, 0..32.
uint32_t score_bucket(float d)
{
    const float a = std::fabs(d);
    int b = 0;
    // b counts how many of the thresholds 0.5, 1, 2, ... the magnitude reaches, stopping at 15.
    // Example: d = -3 reaches 0.5, 1 and 2 but not 4, so b = 3 and the bucket is 13; d = 0 gives
    // 16.
    while (b < 15 && a >= static_cast<float>(1 << b) * 0.5f)
        ++b;
    return static_cast<uint32_t>(16 + (d < 0 ? -b : b));
}

// Per-token hashes of the lowercased form, its stem and its last three characters, plus its
// capitalisation class and gazetteer value.
struct Word {
    uint64_t lower = 0, stem = 0, suf3 = 0;
    uint32_t cap = 0;
    uint8_t gaz = 0;
};

using Counts = std::array<uint32_t, 8>;

}  // namespace

// The first pass hashes every token and fills the per-label counts over all texts of the call; the
// second pass writes each text's span rows to out[k].rows, where span i owns the rows offsets[i]
// to offsets[i + 1].
void extract_span_features(const std::vector<TaggedText>& texts, const Gazetteer& gazetteer, uint32_t groups,
                           uint32_t hash_bits, int num_labels, std::vector<SpanRows>& out)
{
    // Each row is the top hash_bits bits of the 64-bit combined hash.
    const uint32_t shift = 64 - hash_bits;
    // At most 7 label slots are kept; labels beyond the last slot are counted in it.
    const int labels = std::clamp(num_labels, 1, 7);
    std::vector<std::vector<Word>> words(texts.size());
    std::vector<std::vector<uint64_t>> names(texts.size());  // hash of each span's lower-cased words
    std::unordered_map<uint64_t, Counts> by_name, by_first, by_last;
    out.resize(texts.size());
    std::u32string lower;
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::vector<Token>& tokens = *texts[k].tokens;
        words[k].resize(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            const std::u32string_view w = texts[k].text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
            lower.assign(w.size(), U'\0');
            for (size_t p = 0; p < w.size(); ++p)
                lower[p] = lower_cp(w[p]);
            Word& d = words[k][i];
            d.lower = form_hash(lower);
            d.stem = stem_hash(lower);
            // The substring keeps the last three characters, or the whole word when it is shorter.
            d.suf3 = form_hash(std::u32string_view(lower).substr(lower.size() - std::min<size_t>(3, lower.size())));
            d.cap = capitalisation(w);
            d.gaz = gazetteer.lookup(gazetteer_key(lower));
        }
        out[k].spans = runs_from_tags(*texts[k].tags);
        for (const TagRun& s : out[k].spans) {
            // The name hash chains the span's lowercased words in order, so every span with the
            // same words anywhere in the group adds to one count.
            uint64_t h = 0x4e41;
            for (int i = s.first; i < s.last; ++i)
                h = feature_combine(h, words[k][i].lower);
            names[k].push_back(h);
            const int l = std::min(s.label, labels - 1);
            ++by_name[h][l];
            ++by_first[words[k][s.first].stem][l];
            ++by_last[words[k][s.last - 1].stem][l];
        }
    }

    for (size_t k = 0; k < texts.size(); ++k) {
        FeatureRows& fr = out[k].rows;
        fr.rows.clear();
        // offsets starts at 0 and gains one entry per span.
        fr.offsets.assign(1, 0);
        const std::vector<Word>& ws = words[k];
        const int n = static_cast<int>(ws.size());
        auto lower_at = [&](int i) { return i < 0 ? BEFORE : i >= n ? AFTER : ws[i].lower; };
        for (size_t si = 0; si < out[k].spans.size(); ++si) {
            const TagRun& s = out[k].spans[si];
            auto add = [&](uint64_t tid, uint64_t v) {
                fr.rows.push_back(static_cast<uint32_t>(feature_combine(tid, v) >> shift));
            };
            const uint64_t L = static_cast<uint64_t>(s.label);
            const Word& first = ws[s.first];
            const Word& last = ws[s.last - 1];
            const uint32_t len = static_cast<uint32_t>(std::min(s.last - s.first, 5));
            // Every span gets the row of its own label, whichever groups are enabled.
            add(300, L);
            if (groups & SG_WORDS) {
                add(301, names[k][si]);
                uint8_t any_gaz = 0;
                uint64_t caps = 0;
                for (int i = s.first; i < s.last; ++i) {
                    add(302, ws[i].lower);
                    add(303, ws[i].stem);
                    any_gaz |= ws[i].gaz;
                    // caps packs the capitalisation classes of up to the first four words, four
                    // bits each.
                    if (i - s.first < 4)
                        caps = caps * 16 + ws[i].cap;
                }
                add(304, first.lower);
                add(305, last.lower);
                add(306, last.suf3);
                add(307, first.suf3);
                add(308, feature_combine(first.lower, L));
                add(309, len * 16 + L);
                add(310, any_gaz * 16u + len);
                add(311, (first.gaz * 256u + last.gaz) * 8u + L);
                add(312, caps * 16 + len);
                // The 256 term sets a span that starts the text apart from others.
                add(313, (s.first == 0 ? 256u : 0u) + first.gaz * 16u + first.cap);
            }
            if (groups & SG_CONTEXT) {
                // Two words on each side; positions past either edge read BEFORE or AFTER.
                const uint64_t p1 = lower_at(s.first - 1), p2 = lower_at(s.first - 2);
                const uint64_t n1 = lower_at(s.last), n2 = lower_at(s.last + 1);
                add(320, p1);
                add(321, p2);
                add(322, n1);
                add(323, n2);
                add(324, feature_combine(p1, L));
                add(325, feature_combine(p1, first.suf3));
                add(326, feature_combine(p2, p1));
                add(327, feature_combine(n1, L));
            }
            if ((groups & SG_SCORES) && texts[k].scores) {
                // The first pass's score of the span under each label and as
                // no entity.
                const std::vector<float>& em = *texts[k].scores;
                // The scores are tokens x T row-major, so T comes from dividing by the token count
                // (at least 1).
                const size_t T = em.size() / static_cast<size_t>(std::max(n, 1));
                std::array<float, 8> by_label{};
                float outside = 0;
                // A label's span score adds its begin tag at the first token and its continue tag
                // at the others; a label whose tags lie past T keeps 0.
                for (int l = 0; l < labels && 2 + 2 * static_cast<size_t>(l) < T; ++l)
                    for (int i = s.first; i < s.last; ++i)
                        by_label[l] += em[i * T + (i == s.first ? 1 : 2) + 2 * static_cast<size_t>(l)];
                for (int i = s.first; i < s.last; ++i)
                    outside += em[i * T];
                const int own = std::min(s.label, labels - 1);
                // second starts at a label other than own and ends at the best-scoring other
                // label.
                int second = own == 0 ? 1 : 0;
                for (int l = 0; l < labels; ++l)
                    if (l != own && by_label[l] > by_label[second])
                        second = l;
                // d1 buckets the margin over the runner-up label, d2 the margin over staying
                // outside.
                const uint32_t d1 = score_bucket(by_label[own] - by_label[second]);
                const uint32_t d2 = score_bucket(by_label[own] - outside);
                add(370, d1 * 8 + L);
                add(371, (static_cast<uint32_t>(second) * 8 + L) * 64 + d1);
                add(372, d2 * 8 + L);
                add(373, (d1 * 64 + d2) * 8 + L);
            }
            if (groups & SG_DOCUMENT) {
                // Other spans only: this one's own count is taken off.
                auto elsewhere = [&](uint64_t base, Counts c) {
                    // c is a copy, so taking off this span's own count leaves the shared counts
                    // intact for the spans after it. Example: a name seen three times as label 0
                    // and once as label 1, on a span labelled 0, gives c = {2, 1}: a row per label
                    // with buckets 2 and 1, and a summary row for label 0 with bucket 2.
                    --c[std::min(s.label, labels - 1)];
                    uint32_t total = 0;
                    int best = 0;
                    for (int l = 0; l < labels; ++l) {
                        total += c[l];
                        if (c[l] > c[best])
                            best = l;
                        if (c[l] > 0)
                            add(base + l, bucket(c[l]) * 8 + L);
                    }
                    // When no other span shares the key, the summary row gets one fixed value in
                    // place of a best label and bucket.
                    add(base + 8, total == 0 ? 99u : (best * 8u + bucket(c[best])) * 8 + L);
                };
                // The keys are the span's whole name, its first word's stem and its last word's
                // stem.
                elsewhere(340, by_name[names[k][si]]);
                elsewhere(350, by_first[first.stem]);
                elsewhere(360, by_last[last.stem]);
            }
            fr.offsets.push_back(static_cast<uint32_t>(fr.rows.size()));
        }
    }
}

// Each span gets num_labels + 1 columns, the last for dropping it; the int16 weights of its rows
// are summed in int32, then multiplied by stage.scale.
std::vector<float> score_spans(const SpanRows& spans, const SpanStage& stage, int num_labels)
{
    const int C = num_labels + 1;
    const size_t n = spans.spans.size();
    std::vector<float> scores(n * C, 0.f);
    std::vector<int32_t> acc(static_cast<size_t>(C));
    for (size_t i = 0; i < n; ++i) {
        std::fill(acc.begin(), acc.end(), 0);
        for (uint32_t r = spans.rows.offsets[i]; r < spans.rows.offsets[i + 1]; ++r) {
            // Each feature row owns C consecutive weights.
            const int16_t* row = stage.weights.data() + static_cast<size_t>(spans.rows.rows[r]) * C;
            for (int c = 0; c < C; ++c)
                acc[c] += row[c];
        }
        for (int c = 0; c < C; ++c)
            scores[i * C + c] = static_cast<float>(acc[c]) * stage.scale;
    }
    return scores;
}

void relabel_spans(const SpanStage& stage, const Gazetteer& gazetteer, int num_labels,
                   const std::vector<TaggedText>& texts, std::vector<std::vector<int>>& tags)
{
    std::vector<SpanRows> spans;
    // The spans are the runs of the tags held in texts; the separate tags vectors are the ones
    // rewritten.
    extract_span_features(texts, gazetteer, stage.groups, stage.hash_bits, num_labels, spans);
    const int C = num_labels + 1;
    // The drop class competes only when SG_DROP is set.
    const int classes = (stage.groups & SG_DROP) ? C : num_labels;
    for (size_t k = 0; k < spans.size() && k < tags.size(); ++k) {
        const std::vector<float> scores = score_spans(spans[k], stage, num_labels);
        for (size_t i = 0; i < spans[k].spans.size(); ++i) {
            const TagRun& s = spans[k].spans[i];
            // best starts at the span's own label, so a tie keeps that label.
            int best = s.label;
            for (int c = 0; c < classes; ++c)
                if (scores[i * C + c] > scores[i * C + best])
                    best = c;
            // A change needs a score above the current label's score by more than stage.bias.
            if (scores[i * C + best] <= scores[i * C + s.label] + stage.bias)
                continue;
            for (int t = s.first; t < s.last; ++t)
                tags[k][t] = best == num_labels ? 0 : (t == s.first ? 1 + 2 * best : 2 + 2 * best);
        }
    }
}

}  // namespace core::kwnlp
