#include "core/kwnlp_neural.h"

#include "core/kwnlp_io.h"
#include "core/kwnlp_model.h"

#include <eigen3/Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>

namespace core::kwnlp {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMatrix>;

constexpr int MAX_WIDTH = 1024;

QString fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return message;
}

void write_floats(ModelWriter& w, const std::vector<float>& v)
{
    w.raw(v.data(), v.size() * sizeof(float));
}

bool read_floats(ModelReader& r, std::vector<float>& v, size_t n)
{
    if (n * sizeof(float) > r.remaining()) {
        r.failed = true;
        return false;
    }
    v.resize(n);
    for (float& x : v)
        x = r.weight();
    return !r.failed;
}

}  // namespace

NeuralTagger::NeuralTagger(NeuralData data) : m_data(std::move(data))
{
    m_transitions = m_data.transitions;
    if (m_data.companion) {
        m_companion.emplace(std::move(*m_data.companion));
        m_data.companion.reset();
        const std::vector<float>& tr = m_companion->data().transitions;
        for (size_t k = 0; k < m_transitions.size() && k < tr.size(); ++k)
            m_transitions[k] += m_data.companion_weight * tr[k];
        if (m_companion->data().document && m_data.document_weight > 0) {
            m_document_transitions = m_transitions;
            const std::vector<float>& dt = m_companion->data().document->transitions;
            for (size_t k = 0; k < m_document_transitions.size() && k < dt.size(); ++k)
                m_document_transitions[k] += m_data.document_weight * dt[k];
        }
    }
    const NeuralData& d = m_data;
    const int F = d.char_filters, C = d.char_dim, K = d.char_width;
    if (F > 0) {
        const size_t ids = d.chars.size() + 4;
        m_char_taps.assign(ids * static_cast<size_t>(K * F), 0.0f);
        for (size_t id = 0; id < ids; ++id)
            for (int k = 0; k < K; ++k)
                for (int f = 0; f < F; ++f) {
                    float sum = 0.0f;
                    for (int c = 0; c < C; ++c)
                        sum += d.char_conv[(static_cast<size_t>(f) * C + c) * K + k] * d.char_emb[id * C + c];
                    m_char_taps[(id * K + k) * F + f] = sum;
                }
    }
}

void NeuralTagger::char_features(std::u32string_view text, const std::vector<Token>& tokens, float* out,
                                 int stride) const
{
    const NeuralData& d = m_data;
    const int F = d.char_filters, K = d.char_width;
    std::vector<int> ids;
    std::vector<float> best(static_cast<size_t>(F));
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        ids.assign(1, 2);
        const int end = std::min(t.end, t.start + MAX_TOKEN_CHARS);
        for (int p = t.start; p < end; ++p) {
            const auto it = std::lower_bound(d.chars.begin(), d.chars.end(), text[static_cast<size_t>(p)]);
            ids.push_back(it != d.chars.end() && *it == text[static_cast<size_t>(p)]
                              ? 4 + static_cast<int>(it - d.chars.begin())
                              : 1);
        }
        ids.push_back(3);
        if (static_cast<int>(ids.size()) < K)
            ids.resize(static_cast<size_t>(K), 0);
        std::fill(best.begin(), best.end(), -std::numeric_limits<float>::infinity());
        for (size_t at = 0; at + K <= ids.size(); ++at) {
            for (int f = 0; f < F; ++f) {
                float v = d.char_bias[static_cast<size_t>(f)];
                for (int k = 0; k < K; ++k)
                    v += m_char_taps[(static_cast<size_t>(ids[at + k]) * K + k) * F + f];
                best[static_cast<size_t>(f)] = std::max(best[static_cast<size_t>(f)], v);
            }
        }
        float* row = out + i * static_cast<size_t>(stride);
        for (int f = 0; f < F; ++f)
            row[f] = std::tanh(best[static_cast<size_t>(f)]);
    }
}

std::vector<float> NeuralTagger::emissions(std::u32string_view text, const std::vector<Token>& tokens) const
{
    FeatureRows companion_rows;
    return scores(text, tokens, &companion_rows);
}

std::vector<float> NeuralTagger::scores(std::u32string_view text, const std::vector<Token>& tokens,
                                        FeatureRows* companion_rows) const
{
    const NeuralData& d = m_data;
    const int n = static_cast<int>(tokens.size());
    const int E = d.dim, H = d.hidden, T = d.num_tags(), W = E + T, X = d.input_width();
    if (n == 0)
        return {};
    FeatureRows rows;
    extract_features(text, tokens, d.features, d.gazetteer, rows);

    // Token vectors and direct scores: sums of the rows' dequantised values;
    // the character layer fills the columns after them.
    RowMatrix x = RowMatrix::Zero(n, X);
    RowMatrix em = RowMatrix::Zero(n, T);
    std::vector<float> acc(static_cast<size_t>(W));
    for (int i = 0; i < n; ++i) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (uint32_t k = rows.offsets[i]; k < rows.offsets[i + 1]; ++k) {
            const uint32_t r = rows.rows[k];
            const float s = d.row_scale[r];
            const int8_t* q = d.table.data() + static_cast<size_t>(r) * W;
            for (int j = 0; j < W; ++j)
                acc[j] += s * static_cast<float>(q[j]);
        }
        for (int j = 0; j < E; ++j)
            x(i, j) = acc[j];
        for (int j = 0; j < T; ++j)
            em(i, j) = acc[E + j];
    }
    if (d.char_filters > 0)
        char_features(text, tokens, x.data() + E, X);

    RowMatrix states(n, 2 * H);
    Eigen::VectorXf h(H), c(H), g(4 * H);
    for (int layer = 0; layer < d.layers; ++layer) {
        if (layer > 0)
            x = states;
        const int in = layer == 0 ? X : 2 * H;
        for (int dir = 0; dir < 2; ++dir) {
            const size_t at = static_cast<size_t>(2 * layer + dir);
            const ConstRowMap w_in(d.w_in[at].data(), 4 * H, in);
            const ConstRowMap w_rec(d.w_rec[at].data(), 4 * H, H);
            const Eigen::Map<const Eigen::RowVectorXf> bias(d.bias[at].data(), 4 * H);
            // The input part of every step at once: one matrix product.
            RowMatrix pre = x * w_in.transpose();
            pre.rowwise() += bias;
            h.setZero();
            c.setZero();
            for (int step = 0; step < n; ++step) {
                const int i = dir == 0 ? step : n - 1 - step;
                g.noalias() = w_rec * h;
                g += pre.row(i).transpose();
                const auto in_gate = g.segment(0, H).array().logistic();
                const auto forget = g.segment(H, H).array().logistic();
                const auto cell = g.segment(2 * H, H).array().tanh();
                const auto out = g.segment(3 * H, H).array().logistic();
                c.array() = forget * c.array() + in_gate * cell;
                h.array() = out * c.array().tanh();
                states.row(i).segment(dir * H, H) = h.transpose();
            }
        }
    }
    const ConstRowMap w_out(d.w_out.data(), T, 2 * H);
    const Eigen::Map<const Eigen::RowVectorXf> b_out(d.b_out.data(), T);
    em.noalias() += states * w_out.transpose();
    em.rowwise() += b_out;
    std::vector<float> out(em.data(), em.data() + static_cast<size_t>(n) * T);
    if (m_companion) {
        const TaggerData& c = m_companion->data();
        extract_features(text, tokens, c.features, c.gazetteer, *companion_rows);
        const std::vector<float> linear = score_rows(*companion_rows, c.weights, T, c.scale);
        for (size_t k = 0; k < out.size(); ++k)
            out[k] += d.companion_weight * linear[k];
    }
    return out;
}

std::vector<std::vector<float>> document_scores(const TaggerData& linear, const std::vector<TaggedText>& texts,
                                                const std::vector<FeatureRows>* rows)
{
    std::vector<std::vector<float>> out(texts.size());
    if (!linear.document)
        return out;
    const DocumentStage& ds = *linear.document;
    std::vector<FeatureRows> doc_rows;
    extract_document_features(texts, ds.groups, ds.hash_bits, static_cast<int>(linear.labels.size()), doc_rows);
    FeatureRows own;
    for (size_t k = 0; k < texts.size(); ++k) {
        if (!rows)
            extract_features(texts[k].text, *texts[k].tokens, linear.features, linear.gazetteer, own);
        out[k] = score_rows(rows ? (*rows)[k] : own, ds.weights, linear.num_tags(), ds.scale,
                            linear.features.hash_bits - ds.hash_bits, &doc_rows[k]);
    }
    return out;
}

std::vector<std::vector<int>> NeuralTagger::tag_document(const std::vector<std::u32string_view>& texts,
                                                         const std::vector<std::vector<Token>>& tokens) const
{
    const int T = m_data.num_tags();
    const size_t n = texts.size();
    std::vector<std::vector<float>> em(n);
    std::vector<std::vector<int>> tags(n);
    std::vector<FeatureRows> companion_rows(n);
    for (size_t k = 0; k < n; ++k) {
        em[k] = scores(texts[k], tokens[k], &companion_rows[k]);
        tags[k] = viterbi(T, m_transitions, em[k], static_cast<int>(tokens[k].size()));
    }
    if (m_document_transitions.empty())
        return tags;
    // What the first decoding found anywhere in the document informs the second.
    std::vector<TaggedText> tagged(n);
    for (size_t k = 0; k < n; ++k)
        tagged[k] = {texts[k], &tokens[k], &tags[k]};
    const std::vector<std::vector<float>> doc = document_scores(m_companion->data(), tagged, &companion_rows);
    std::vector<std::vector<int>> out(n);
    for (size_t k = 0; k < n; ++k) {
        for (size_t j = 0; j < em[k].size() && j < doc[k].size(); ++j)
            em[k][j] += m_data.document_weight * doc[k][j];
        out[k] = viterbi(T, m_document_transitions, em[k], static_cast<int>(tokens[k].size()));
    }
    return out;
}

std::vector<int> NeuralTagger::tag(std::u32string_view text, const std::vector<Token>& tokens) const
{
    return std::move(tag_document({text}, {tokens})[0]);
}

std::vector<NlpEntity> NeuralTagger::analyse(const QString& text) const
{
    return std::move(analyse_document({text})[0]);
}

std::vector<std::vector<NlpEntity>> NeuralTagger::analyse_document(const std::vector<QString>& texts) const
{
    const size_t n = texts.size();
    std::vector<CodePoints> cps(n);
    std::vector<std::u32string_view> views(n);
    std::vector<std::vector<Token>> tokens(n);
    for (size_t k = 0; k < n; ++k) {
        cps[k] = to_code_points(texts[k]);
        views[k] = cps[k].text;
        tokens[k] = tokenize(cps[k].text, tokenizer_options(m_data.features));
    }
    const std::vector<std::vector<int>> tags = tag_document(views, tokens);
    std::vector<std::vector<NlpEntity>> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = entities_from_tags(texts[k], cps[k], tokens[k], tags[k], m_data.labels);
    return out;
}

QByteArray serialize_neural_model(const NeuralData& d)
{
    const bool v4 = d.layers != 1 || d.char_filters != 0 || (d.companion && d.companion->document);
    ModelWriter p;
    write_labels(p, d.labels);
    write_features(p, d.features);
    p.u32(static_cast<uint32_t>(d.dim));
    p.u32(static_cast<uint32_t>(d.hidden));
    if (v4) {
        p.u32(static_cast<uint32_t>(d.layers));
        p.u32(static_cast<uint32_t>(d.char_dim));
        p.u32(static_cast<uint32_t>(d.char_filters));
        p.u32(static_cast<uint32_t>(d.char_width));
        p.u32(static_cast<uint32_t>(d.chars.size()));
        for (char32_t ch : d.chars)
            p.u32(static_cast<uint32_t>(ch));
    }
    write_floats(p, d.row_scale);
    p.raw(d.table.data(), d.table.size());
    if (v4) {
        write_floats(p, d.char_emb);
        write_floats(p, d.char_conv);
        write_floats(p, d.char_bias);
    }
    for (size_t at = 0; at < static_cast<size_t>(2 * d.layers); ++at) {
        write_floats(p, d.w_in[at]);
        write_floats(p, d.w_rec[at]);
        write_floats(p, d.bias[at]);
    }
    write_floats(p, d.w_out);
    write_floats(p, d.b_out);
    write_floats(p, d.transitions);
    if (d.companion) {
        TaggerData c = *d.companion;
        c.gazetteer = {};
        const QByteArray linear = v4 ? serialize_model(c) : linear_payload(c);
        p.u32(static_cast<uint32_t>(linear.size()));
        p.f32(d.companion_weight);
        if (v4)
            p.f32(d.document_weight);
        p.raw(linear.constData(), static_cast<size_t>(linear.size()));
    } else {
        p.u32(0);
    }
    write_gazetteer(p, d.gazetteer);
    return v4 ? pack_model_file(NEURAL_CHAR_MODEL_VERSION, MODEL_KIND_NEURAL_CHAR, p.bytes)
              : pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, p.bytes);
}

namespace {

// The character layer's settings and list (version 4 files).
bool read_char_settings(ModelReader& r, NeuralData& d)
{
    const uint32_t layers = r.u32();
    const uint32_t char_dim = r.u32();
    const uint32_t filters = r.u32();
    const uint32_t width = r.u32();
    const uint32_t count = r.u32();
    if (r.failed || layers == 0 || layers > 4 || char_dim > MAX_WIDTH || filters > MAX_WIDTH
        || (filters > 0 && (char_dim == 0 || width == 0 || width > 9)) || count > 0x110000
        || size_t{count} * 4 > r.remaining())
        return false;
    d.layers = static_cast<int>(layers);
    d.char_dim = static_cast<int>(char_dim);
    d.char_filters = static_cast<int>(filters);
    d.char_width = static_cast<int>(width);
    d.chars.resize(count);
    for (uint32_t k = 0; k < count; ++k) {
        d.chars[k] = static_cast<char32_t>(r.u32());
        // Lookups bisect the list.
        if (d.chars[k] > 0x10FFFF || (k > 0 && d.chars[k] <= d.chars[k - 1]))
            return false;
    }
    return !r.failed;
}

}  // namespace

std::optional<NeuralData> parse_neural_payload(const QByteArray& payload, QString* error, uint32_t kind)
{
    ModelReader r(payload.constData(), static_cast<size_t>(payload.size()));
    NeuralData d;
    if (!read_labels(r, d.labels, error))
        return std::nullopt;
    const bool features_ok = read_features(r, d.features);
    const uint32_t dim = r.u32();
    const uint32_t hidden = r.u32();
    const bool v4 = kind == MODEL_KIND_NEURAL_CHAR;
    if (!features_ok || r.failed || dim == 0 || dim > MAX_WIDTH || hidden == 0 || hidden > MAX_WIDTH
        || (v4 && !read_char_settings(r, d))) {
        fail(error, QStringLiteral("model file damaged: bad tagger settings"));
        return std::nullopt;
    }
    d.dim = static_cast<int>(dim);
    d.hidden = static_cast<int>(hidden);
    const size_t T = static_cast<size_t>(d.num_tags());
    const size_t E = dim, H = hidden, X = static_cast<size_t>(d.input_width());
    const size_t rows = size_t{1} << d.features.hash_bits;
    // Sizes are checked against what is left before anything is allocated.
    if (!read_floats(r, d.row_scale, rows) || rows * (E + T) > r.remaining()) {
        fail(error, QStringLiteral("model file damaged: bad feature table"));
        return std::nullopt;
    }
    d.table.resize(rows * (E + T));
    r.raw(d.table.data(), d.table.size());
    bool ok = !r.failed;
    if (v4) {
        const size_t C = static_cast<size_t>(d.char_dim), F = static_cast<size_t>(d.char_filters);
        const size_t K = static_cast<size_t>(d.char_width);
        const size_t ids = F > 0 ? d.chars.size() + 4 : 0;
        ok = ok && read_floats(r, d.char_emb, ids * C) && read_floats(r, d.char_conv, F * C * K)
             && read_floats(r, d.char_bias, F);
        if (!ok) {
            fail(error, QStringLiteral("model file damaged: bad character layer"));
            return std::nullopt;
        }
    }
    const size_t L = static_cast<size_t>(d.layers);
    d.w_in.resize(2 * L);
    d.w_rec.resize(2 * L);
    d.bias.resize(2 * L);
    for (size_t at = 0; at < 2 * L && ok; ++at)
        ok = read_floats(r, d.w_in[at], 4 * H * (at < 2 ? X : 2 * H)) && read_floats(r, d.w_rec[at], 4 * H * H)
             && read_floats(r, d.bias[at], 4 * H);
    ok = ok && read_floats(r, d.w_out, T * 2 * H) && read_floats(r, d.b_out, T)
         && read_floats(r, d.transitions, (T + 1) * T);
    if (!ok) {
        fail(error, QStringLiteral("model file damaged: bad network weights"));
        return std::nullopt;
    }
    const uint32_t companion_size = r.u32();
    if (companion_size > 0) {
        d.companion_weight = r.weight();
        if (v4)
            d.document_weight = r.weight();
        if (r.failed || companion_size > r.remaining() || !(d.companion_weight >= 0.0f)
            || !(d.document_weight >= 0.0f)) {
            fail(error, QStringLiteral("model file damaged: bad companion tagger"));
            return std::nullopt;
        }
        QByteArray linear(static_cast<qsizetype>(companion_size), Qt::Uninitialized);
        r.raw(linear.data(), companion_size);
        QString why;
        d.companion = v4 ? parse_model(linear, &why) : parse_linear_payload(linear, &why);
        if (!d.companion || d.companion->labels != d.labels) {
            fail(error, QStringLiteral("model file damaged: bad companion tagger %1").arg(why));
            return std::nullopt;
        }
    }
    if (!read_gazetteer(r, d.gazetteer) || r.remaining() != 0) {
        fail(error, QStringLiteral("model file damaged: bad word list"));
        return std::nullopt;
    }
    if (d.companion)
        d.companion->gazetteer = d.gazetteer;
    return d;
}

std::optional<NeuralData> parse_neural_model(const QByteArray& bytes, QString* error)
{
    uint32_t kind = 0;
    const std::optional<QByteArray> payload = unpack_model_file(bytes, &kind, error);
    if (!payload)
        return std::nullopt;
    if (kind != MODEL_KIND_NEURAL && kind != MODEL_KIND_NEURAL_CHAR) {
        fail(error, QStringLiteral("model file holds a linear tagger, not a neural one"));
        return std::nullopt;
    }
    return parse_neural_payload(*payload, error, kind);
}

}  // namespace core::kwnlp
