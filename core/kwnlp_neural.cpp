/*
 * Runs the neural entity tagger and combines its scores with an optional linear companion model.
 * Each network sums quantised table rows of a token's hashed features into a token vector and
 * direct tag scores, and can add a character convolution. The vectors then pass through stacked
 * bidirectional LSTM layers and a linear output layer, and all networks' scores are averaged. The
 * constructor averages the transitions, adds the companion's, and rearranges every weight into the
 * layouts the kernels read. scores() splits a document into batches bounded by token count and
 * adds the companion's weighted linear scores. tag_document() decodes with Viterbi, can decode
 * again with the companion's document pass, and lets the companion's span stage relabel entities.
 */
#include "core/kwnlp_neural.h"

#include "core/kwnlp_kernels.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_spans.h"

#include <eigen3/Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::kwnlp {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using kernels::Float4;
using ConstRowMap = Eigen::Map<const RowMatrix>;

}  // namespace

// AVX2 kernels are used only when `wide` is asked for and the CPU has AVX2; every later kernel
// call passes m_avx2 along.
NeuralTagger::NeuralTagger(NeuralData data, bool wide)
    : m_data(std::move(data)), m_avx2(wide && kernels::cpu_has_avx2())
{
    const size_t nets = m_data.networks();
    m_transitions = m_data.transitions;
    // With several networks the decoder's transitions are their mean: each extra net's entries are
    // added, up to the shorter length, and then all are divided by the count. With one network
    // they are used as stored.
    if (nets > 1) {
        for (const NeuralNet& net : m_data.more)
            for (size_t k = 0; k < m_transitions.size() && k < net.transitions.size(); ++k)
                m_transitions[k] += net.transitions[k];
        for (float& t : m_transitions)
            t /= static_cast<float>(nets);
    }
    if (m_data.companion) {
        // The companion is moved out of m_data, so afterwards only m_companion holds it and
        // m_data.companion is empty.
        m_companion.emplace(std::move(*m_data.companion));
        m_data.companion.reset();
        const Gazetteer& words = m_companion->data().gazetteer;
        // When both models hold identical word lists, scores() extracts both models' feature rows
        // in one call and reads the words once.
        m_shared_word_list = words.keys == m_data.gazetteer.keys && words.flags == m_data.gazetteer.flags;
        const std::vector<float>& tr = m_companion->data().transitions;
        // The companion's transitions are added scaled by companion_weight, so with a weight of 0
        // the averaged neural transitions stand alone.
        for (size_t k = 0; k < m_transitions.size() && k < tr.size(); ++k)
            m_transitions[k] += m_data.companion_weight * tr[k];
        // Document transitions exist only when the companion has a document pass and
        // document_weight is positive, and whether they are empty later decides if a second
        // decoding runs. They start from the combined transitions and add the document pass's
        // transitions, scaled by document_weight.
        if (m_companion->data().document && m_data.document_weight > 0) {
            m_document_transitions = m_transitions;
            const std::vector<float>& dt = m_companion->data().document->transitions;
            for (size_t k = 0; k < m_document_transitions.size() && k < dt.size(); ++k)
                m_document_transitions[k] += m_data.document_weight * dt[k];
        }
    }
    for (size_t net = 0; net < nets; ++net) {
        const NeuralNet& d = m_data.network(net);
        Prepared p;
        const int F = d.char_filters, C = d.char_dim, K = d.char_width;
        // Char ids are 0 for padding, 1 for an unknown character, 2 for token start, 3 for token
        // end and 4 + i for the i-th entry of chars, which gives chars.size() + 4 ids.
        if (F > 0) {
            const size_t ids = d.chars.size() + 4;
            p.char_taps.assign(ids * static_cast<size_t>(K * F), 0.0f);
            for (size_t id = 0; id < ids; ++id)
                for (int k = 0; k < K; ++k)
                    for (int f = 0; f < F; ++f) {
                        // Tap (id, k, f) folds the embedding into the convolution: it is the dot
                        // product of id's embedding with filter f's weights at offset k. With C =
                        // 2 it is conv[f][0][k]*emb[id][0] + conv[f][1][k]*emb[id][1], so
                        // char_features only has to look up and add.
                        float sum = 0.0f;
                        for (int c = 0; c < C; ++c)
                            sum += d.char_conv[(static_cast<size_t>(f) * C + c) * K + k] * d.char_emb[id * C + c];
                        p.char_taps[(id * K + k) * F + f] = sum;
                    }
        }
        const size_t H = static_cast<size_t>(d.hidden);
        for (int layer = 0; layer < d.layers; ++layer) {
            // Layer 0 reads the token vectors; each later layer reads the previous layer's forward
            // and backward states side by side, 2H wide.
            const size_t in = layer == 0 ? static_cast<size_t>(d.input_width()) : 2 * H;
            std::vector<float> w(in * 8 * H), b(8 * H);
            std::vector<float> rec[2] = {std::vector<float>(H * 4 * H), std::vector<float>(H * 4 * H)};
            for (size_t dir = 0; dir < 2; ++dir) {
                const size_t at = 2 * static_cast<size_t>(layer) + dir;
                // Stored input weights are 4H x in per direction. They are transposed into one in
                // x 8H matrix, with forward gates in columns 0 to 4H-1 and backward gates after
                // them, so one projection serves both directions. Recurrent weights become H x 4H
                // per direction.
                for (size_t j = 0; j < 4 * H; ++j) {
                    for (size_t k = 0; k < in; ++k)
                        w[k * 8 * H + dir * 4 * H + j] = d.w_in[at][j * in + k];
                    for (size_t k = 0; k < H; ++k)
                        rec[dir][k * 4 * H + j] = d.w_rec[at][j * H + k];
                    b[dir * 4 * H + j] = d.bias[at][j];
                }
            }
            p.in_panels.push_back(kernels::projection_panels(w.data(), static_cast<int>(in), 8 * d.hidden));
            p.in.push_back(std::move(w));
            p.bias.push_back(std::move(b));
            // Recurrent panels are built only for the AVX2 path; an empty vector is later passed
            // to the kernel as a null pointer.
            p.panels_forward.push_back(m_avx2 ? kernels::recurrent_panels(rec[0].data(), d.hidden)
                                              : std::vector<uint16_t>());
            p.panels_backward.push_back(m_avx2 ? kernels::recurrent_panels(rec[1].data(), d.hidden)
                                               : std::vector<uint16_t>());
            p.rec_forward.push_back(std::move(rec[0]));
            p.rec_backward.push_back(std::move(rec[1]));
        }
        m_prepared.push_back(std::move(p));
    }
}

// Writes F max-pooled, tanh-squashed filter values per token at out + i * stride; the stride
// places them after the E embedding columns of each token row.
void NeuralTagger::char_features(const NeuralNet& d, const Prepared& p, std::u32string_view text,
                                 const std::vector<Token>& tokens, float* out, int stride) const
{
    const int F = d.char_filters, K = d.char_width;
    std::vector<int> ids;
    std::vector<const float*> taps(static_cast<size_t>(K));
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        // A token's ids are the start marker, up to MAX_TOKEN_CHARS character ids found by binary
        // search in chars (so chars must be sorted), and the end marker.
        ids.assign(1, 2);
        const int end = std::min(t.end, t.start + MAX_TOKEN_CHARS);
        for (int pos = t.start; pos < end; ++pos) {
            const auto it = std::lower_bound(d.chars.begin(), d.chars.end(), text[static_cast<size_t>(pos)]);
            ids.push_back(it != d.chars.end() && *it == text[static_cast<size_t>(pos)]
                              ? 4 + static_cast<int>(it - d.chars.begin())
                              : 1);
        }
        ids.push_back(3);
        // Padding to K guarantees at least one window, so no filter keeps -infinity. With K = 5
        // the token "a" gives ids 2, a, 3, 0, 0 and one window; with K = 3 the token "ab" gives 2,
        // a, b, 3 and windows at 0 and 1.
        if (static_cast<int>(ids.size()) < K)
            ids.resize(static_cast<size_t>(K), 0);
        float* best = out + i * static_cast<size_t>(stride);
        std::fill(best, best + F, -std::numeric_limits<float>::infinity());
        // Four filters at a time kept in registers over the taps of a
        // position; the sums in the same order as one filter at a time.
        for (size_t at = 0; at + K <= ids.size(); ++at) {
            // taps[k] points at the F precomputed sums for the id at window offset k.
            for (int k = 0; k < K; ++k)
                taps[static_cast<size_t>(k)] = p.char_taps.data() + (static_cast<size_t>(ids[at + k]) * K + k) * F;
            int f = 0;
            for (; f + 4 <= F; f += 4) {
                Float4 v = kernels::load4(d.char_bias.data() + f);
                for (int k = 0; k < K; ++k)
                    v += kernels::load4(taps[static_cast<size_t>(k)] + f);
                const Float4 b = kernels::load4(best + f);
                // Keeps the element-wise maximum over windows, four filters at once.
                kernels::store4(best + f, b < v ? v : b);
            }
            // Handles the filters left over when F is not a multiple of four.
            for (; f < F; ++f) {
                float v = d.char_bias[static_cast<size_t>(f)];
                for (int k = 0; k < K; ++k)
                    v += taps[static_cast<size_t>(k)][f];
                best[f] = std::max(best[f], v);
            }
        }
        // tanh is applied after pooling; because tanh is increasing, this equals pooling the tanh
        // values.
        kernels::tanh_inplace(best, F, m_avx2);
    }
}

std::vector<float> NeuralTagger::emissions(std::u32string_view text, const std::vector<Token>& tokens) const
{
    // One text makes a one-text document; the vector needs one entry because scores() writes into
    // it by text index.
    std::vector<FeatureRows> companion_rows(1);
    return std::move(scores({text}, {tokens}, companion_rows, nullptr)[0]);
}

// Adds factor times this network's tag scores to each text's `out` entry, which must already hold
// tokens x T values; texts without tokens are skipped.
void NeuralTagger::network_scores(const NeuralNet& d, const Prepared& p, const Batch& batch, float factor,
                                  std::vector<std::vector<float>>& out) const
{
    const int count = static_cast<int>(batch.texts.size());
    const int n = batch.starts.back();
    // Each table row holds W = E + T int8 values, the E embedding columns and then T direct tag
    // scores, which sum_rows dequantises with row_scale.
    const int E = d.dim, H = d.hidden, T = m_data.num_tags(), W = E + T, X = d.input_width();
    // Token vectors and direct scores: sums of the rows' dequantised values;
    // the character layer fills the columns after them.
    RowMatrix x(n, X);
    RowMatrix em(n, T);
    std::vector<float> acc(static_cast<size_t>(W));
    for (int b = 0; b < count; ++b) {
        const FeatureRows& rows = batch.rows[static_cast<size_t>(b)];
        const int first = batch.starts[static_cast<size_t>(b)];
        const int tokens = batch.starts[static_cast<size_t>(b) + 1] - first;
        for (int i = 0; i < tokens; ++i) {
            // The rows are spread over a table of megabytes: ask for the next
            // token's while this one's are summed.
            if (i + 1 < tokens)
                for (uint32_t k = rows.offsets[i + 1]; k < rows.offsets[i + 2]; ++k) {
                    const int8_t* row = d.table.data() + static_cast<size_t>(rows.rows[k]) * W;
                    // Both ends of the W-byte row are requested, since one row can span two cache
                    // lines.
                    __builtin_prefetch(row);
                    __builtin_prefetch(row + W - 1);
                }
            kernels::sum_rows(d.table.data(), d.row_scale.data(), rows.rows.data() + rows.offsets[i],
                              static_cast<int>(rows.offsets[i + 1] - rows.offsets[i]), W, acc.data(), m_avx2);
            // The first E sums form the token vector and the rest are its direct tag scores.
            std::copy(acc.begin(), acc.begin() + E, &x(first + i, 0));
            std::copy(acc.begin() + E, acc.end(), &em(first + i, 0));
        }
        if (d.char_filters > 0 && tokens > 0)
            char_features(d, p, batch.texts[static_cast<size_t>(b)], *batch.tokens[static_cast<size_t>(b)],
                          &x(first, 0) + E, X);
    }

    // Per layer: the input part of every step of every text in one product,
    // then the steps, all texts together.
    std::vector<float> pre(static_cast<size_t>(n) * 8 * H);
    // states holds the current layer's output, n x 2H; below keeps the previous layer's output as
    // input, swapped in rather than copied.
    RowMatrix states(n, 2 * H), below;
    for (int layer = 0; layer < d.layers; ++layer) {
        const size_t L = static_cast<size_t>(layer);
        if (layer > 0)
            below.swap(states);
        const float* in = layer == 0 ? x.data() : below.data();
        const int width = layer == 0 ? X : 2 * H;
        if (layer > 0)
            states.resize(n, 2 * H);
        const std::vector<float>& panels = p.in_panels[L];
        // pre receives in * w + bias for every token of the batch, n x 8H, which holds both
        // directions' gate inputs. bilstm then runs each text's recurrence separately between its
        // batch.starts bounds.
        kernels::project(in, n, width, width, p.in[L].data(), p.bias[L].data(), 8 * H, pre.data(), m_avx2,
                         panels.empty() ? nullptr : panels.data());
        const std::vector<uint16_t>&pf = p.panels_forward[L], &pb = p.panels_backward[L];
        kernels::bilstm(pre.data(), batch.starts.data(), count, H, p.rec_forward[L].data(), p.rec_backward[L].data(),
                        states.data(), m_avx2, pf.empty() ? nullptr : pf.data(), pb.empty() ? nullptr : pb.data());
    }
    // The output layer adds the last layer's states times w_out transposed, plus b_out, to the
    // direct scores.
    const ConstRowMap w_out(d.w_out.data(), T, 2 * H);
    const Eigen::Map<const Eigen::RowVectorXf> b_out(d.b_out.data(), T);
    em.noalias() += states * w_out.transpose();
    em.rowwise() += b_out;
    for (int b = 0; b < count; ++b) {
        std::vector<float>& o = out[static_cast<size_t>(b)];
        if (o.empty())
            continue;
        // A text's scores are contiguous rows of em from its start row, so its tokens x T block is
        // read as one run.
        const float* e = &em(batch.starts[static_cast<size_t>(b)], 0);
        for (size_t k = 0; k < o.size(); ++k)
            o[k] += factor * e[k];
    }
}

// Returns the neural scores plus the companion's weighted linear scores. companion_rows_out needs
// one entry per text and gets the companion's feature rows when they are used. companion_scores,
// when given, gets the unweighted linear scores or empty vectors.
std::vector<std::vector<float>> NeuralTagger::scores(const std::vector<std::u32string_view>& texts,
                                                     const std::vector<std::vector<Token>>& tokens,
                                                     std::vector<FeatureRows>& companion_rows_out,
                                                     std::vector<std::vector<float>>* companion_scores) const
{
    const NeuralData& d = m_data;
    const int T = d.num_tags();
    const size_t count = texts.size();
    std::vector<std::vector<float>> out(count);
    for (size_t k = 0; k < count; ++k)
        out[k].assign(tokens[k].size() * static_cast<size_t>(T), 0.0f);
    // Texts go through the networks in batches of a bounded number of
    // tokens, so that a long document does not need all its scratch at once.
    constexpr int BATCH_TOKENS = 4096;
    // Because each network's output is scaled by factor before being added, the sum is their mean.
    const float factor = 1.0f / static_cast<float>(d.networks());  // exact for one network
    // The companion's rows serve its first-pass scores, its document pass
    // and its span stage; a weight of 0 and no span stage spare the scores
    // (a large table read at random).
    const bool spans = m_companion && m_companion->data().spans;
    const bool first_pass = m_companion && (d.companion_weight != 0.0f || spans);
    // Every text gets the companion's rows, none too: the document pass
    // reads them all. With one word list, the words are read once for both.
    const bool companion_rows = first_pass || !m_document_transitions.empty();
    for (size_t first = 0; first < count;) {
        Batch batch;
        batch.starts.push_back(0);
        size_t last = first;
        // A batch always takes at least one text, then more while its token total stays at most
        // BATCH_TOKENS. Texts of 3000 and 1500 tokens make two batches because 4500 exceeds 4096,
        // and a text of 10000 tokens forms a batch alone.
        while (last < count && (last == first || batch.starts.back() + static_cast<int>(tokens[last].size()) <= BATCH_TOKENS)) {
            batch.texts.push_back(texts[last]);
            batch.tokens.push_back(&tokens[last]);
            batch.rows.emplace_back();
            // When the word list is shared, one extract_features call fills both the neural rows
            // and the companion rows.
            if (companion_rows && m_shared_word_list)
                extract_features(texts[last], tokens[last], d.features, m_companion->data().features, d.gazetteer,
                                 batch.rows.back(), companion_rows_out[last]);
            else if (!tokens[last].empty())
                extract_features(texts[last], tokens[last], d.features, d.gazetteer, batch.rows.back());
            batch.starts.push_back(batch.starts.back() + static_cast<int>(tokens[last].size()));
            ++last;
        }
        // A batch with no tokens skips the networks, and its texts keep their empty scores.
        if (batch.starts.back() > 0) {
            // Moving this batch's outputs into part lets network_scores index them from 0, in step
            // with the batch's texts, without copying.
            std::vector<std::vector<float>> part(last - first);
            for (size_t k = first; k < last; ++k)
                part[k - first] = std::move(out[k]);
            for (size_t k = 0; k < d.networks(); ++k)
                network_scores(d.network(k), m_prepared[k], batch, factor, part);
            for (size_t k = first; k < last; ++k)
                out[k] = std::move(part[k - first]);
        }
        first = last;
    }
    if (companion_scores)
        companion_scores->assign(count, {});
    if (companion_rows) {
        const TaggerData& c = m_companion->data();
        for (size_t k = 0; k < count; ++k) {
            // Without a shared word list the companion's rows are extracted here, one text at a
            // time.
            if (!m_shared_word_list)
                extract_features(texts[k], tokens[k], c.features, c.gazetteer, companion_rows_out[k]);
            // When only the document pass needs the rows, the companion's linear scores are not
            // computed.
            if (!first_pass)
                continue;
            std::vector<float> linear = score_rows(companion_rows_out[k], c.weights, T, c.scale);
            // The companion's linear scores are added scaled by companion_weight, while
            // companion_scores keeps them unscaled.
            if (d.companion_weight != 0.0f)
                for (size_t j = 0; j < out[k].size(); ++j)
                    out[k][j] += d.companion_weight * linear[j];
            if (companion_scores)
                (*companion_scores)[k] = std::move(linear);
        }
    }
    return out;
}

std::vector<std::vector<int>> NeuralTagger::tag_document(const std::vector<std::u32string_view>& texts,
                                                         const std::vector<std::vector<Token>>& tokens) const
{
    const int T = m_data.num_tags();
    const size_t n = texts.size();
    std::vector<FeatureRows> companion_rows(n);
    std::vector<std::vector<float>> linear;
    std::vector<std::vector<float>> em = scores(texts, tokens, companion_rows, &linear);
    std::vector<std::vector<int>> tags(n);
    for (size_t k = 0; k < n; ++k)
        tags[k] = viterbi(T, m_transitions, em[k], static_cast<int>(tokens[k].size()));
    std::vector<TaggedText> tagged(n);
    for (size_t k = 0; k < n; ++k)
        tagged[k] = {texts[k], &tokens[k], &tags[k], &linear[k]};
    if (!m_document_transitions.empty()) {
        // What the first decoding found anywhere in the document informs the second.
        const std::vector<std::vector<float>> doc = document_scores(m_companion->data(), tagged, &companion_rows);
        // The document scores are added, scaled by document_weight, and each text is decoded again
        // with the document transitions.
        std::vector<std::vector<int>> second(n);
        for (size_t k = 0; k < n; ++k) {
            for (size_t j = 0; j < em[k].size() && j < doc[k].size(); ++j)
                em[k][j] += m_data.document_weight * doc[k][j];
            second[k] = viterbi(T, m_document_transitions, em[k], static_cast<int>(tokens[k].size()));
        }
        // Once tags takes over second's storage, its old per-text vectors are gone. Each tagged
        // entry is therefore pointed at its new tags before the span stage reads them.
        tags = std::move(second);
        for (size_t k = 0; k < n; ++k)
            tagged[k].tags = &tags[k];
    }
    // The companion's span stage labels each entity found once more, from
    // its words, its context and the companion's own scores.
    if (m_companion && m_companion->data().spans) {
        // The span stage runs last, after any second decoding, so it works on the final tags.
        const TaggerData& c = m_companion->data();
        relabel_spans(*c.spans, c.gazetteer, static_cast<int>(c.labels.size()), tagged, tags);
    }
    return tags;
}

std::vector<int> NeuralTagger::tag(std::u32string_view text, const std::vector<Token>& tokens) const
{
    // A single text still goes through the document path, so the companion's document pass and
    // span stage apply to it too.
    return std::move(tag_document({text}, {tokens})[0]);
}

std::vector<NlpEntity> NeuralTagger::analyse(const QString& text) const
{
    return std::move(analyse_document({text})[0]);
}

std::vector<std::vector<NlpEntity>> NeuralTagger::analyse_document(const std::vector<QString>& texts) const
{
    const size_t n = texts.size();
    // cps is sized before the loop and never grows, so the views into its strings stay valid while
    // tagging.
    std::vector<CodePoints> cps(n);
    std::vector<std::u32string_view> views(n);
    std::vector<std::vector<Token>> tokens(n);
    for (size_t k = 0; k < n; ++k) {
        cps[k] = to_code_points(texts[k]);
        views[k] = cps[k].text;
        // Tokenization follows the neural model's feature settings, the same settings its feature
        // extraction uses.
        tokens[k] = tokenize(cps[k].text, tokenizer_options(m_data.features));
    }
    const std::vector<std::vector<int>> tags = tag_document(views, tokens);
    std::vector<std::vector<NlpEntity>> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = entities_from_tags(texts[k], cps[k], tokens[k], tags[k], m_data.labels);
    return out;
}

}  // namespace core::kwnlp
