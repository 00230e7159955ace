#include "core/kwnlp_neural.h"

#include "core/kwnlp_io.h"
#include "core/kwnlp_model.h"

#include <eigen3/Eigen/Core>

#include <algorithm>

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
    }
}

std::vector<float> NeuralTagger::emissions(std::u32string_view text, const std::vector<Token>& tokens) const
{
    const NeuralData& d = m_data;
    const int n = static_cast<int>(tokens.size());
    const int E = d.dim, H = d.hidden, T = d.num_tags(), W = E + T;
    if (n == 0)
        return {};
    FeatureRows rows;
    extract_features(text, tokens, d.features, d.gazetteer, rows);

    // Token vectors and direct scores: sums of the rows' dequantised values.
    RowMatrix x = RowMatrix::Zero(n, E);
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

    RowMatrix states(n, 2 * H);
    Eigen::VectorXf h(H), c(H), g(4 * H);
    for (int dir = 0; dir < 2; ++dir) {
        const ConstRowMap w_in(d.w_in[dir].data(), 4 * H, E);
        const ConstRowMap w_rec(d.w_rec[dir].data(), 4 * H, H);
        const Eigen::Map<const Eigen::RowVectorXf> bias(d.bias[dir].data(), 4 * H);
        // The input part of every step at once: one matrix product.
        RowMatrix pre = x * w_in.transpose();
        pre.rowwise() += bias;
        h.setZero();
        c.setZero();
        for (int step = 0; step < n; ++step) {
            const int i = dir == 0 ? step : n - 1 - step;
            g.noalias() = w_rec * h;
            g += pre.row(i).transpose();
            const auto in = g.segment(0, H).array().logistic();
            const auto forget = g.segment(H, H).array().logistic();
            const auto cell = g.segment(2 * H, H).array().tanh();
            const auto out = g.segment(3 * H, H).array().logistic();
            c.array() = forget * c.array() + in * cell;
            h.array() = out * c.array().tanh();
            states.row(i).segment(dir * H, H) = h.transpose();
        }
    }
    const ConstRowMap w_out(d.w_out.data(), T, 2 * H);
    const Eigen::Map<const Eigen::RowVectorXf> b_out(d.b_out.data(), T);
    em.noalias() += states * w_out.transpose();
    em.rowwise() += b_out;
    std::vector<float> out(em.data(), em.data() + static_cast<size_t>(n) * T);
    if (m_companion) {
        const std::vector<float> linear = m_companion->emissions(text, tokens);
        for (size_t k = 0; k < out.size(); ++k)
            out[k] += d.companion_weight * linear[k];
    }
    return out;
}

std::vector<int> NeuralTagger::tag(std::u32string_view text, const std::vector<Token>& tokens) const
{
    const std::vector<float> em = emissions(text, tokens);
    return viterbi(m_data.num_tags(), m_transitions, em, static_cast<int>(tokens.size()));
}

std::vector<NlpEntity> NeuralTagger::analyse(const QString& text) const
{
    const CodePoints cp = to_code_points(text);
    const std::vector<Token> tokens = tokenize(cp.text, tokenizer_options(m_data.features));
    return entities_from_tags(text, cp, tokens, tag(cp.text, tokens), m_data.labels);
}

QByteArray serialize_neural_model(const NeuralData& d)
{
    ModelWriter p;
    write_labels(p, d.labels);
    write_features(p, d.features);
    p.u32(static_cast<uint32_t>(d.dim));
    p.u32(static_cast<uint32_t>(d.hidden));
    write_floats(p, d.row_scale);
    p.raw(d.table.data(), d.table.size());
    for (int dir = 0; dir < 2; ++dir) {
        write_floats(p, d.w_in[dir]);
        write_floats(p, d.w_rec[dir]);
        write_floats(p, d.bias[dir]);
    }
    write_floats(p, d.w_out);
    write_floats(p, d.b_out);
    write_floats(p, d.transitions);
    if (d.companion) {
        TaggerData c = *d.companion;
        c.gazetteer = {};
        const QByteArray linear = linear_payload(c);
        p.u32(static_cast<uint32_t>(linear.size()));
        p.f32(d.companion_weight);
        p.raw(linear.constData(), static_cast<size_t>(linear.size()));
    } else {
        p.u32(0);
    }
    write_gazetteer(p, d.gazetteer);
    return pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, p.bytes);
}

std::optional<NeuralData> parse_neural_payload(const QByteArray& payload, QString* error)
{
    ModelReader r(payload.constData(), static_cast<size_t>(payload.size()));
    NeuralData d;
    if (!read_labels(r, d.labels, error))
        return std::nullopt;
    const bool features_ok = read_features(r, d.features);
    const uint32_t dim = r.u32();
    const uint32_t hidden = r.u32();
    if (!features_ok || r.failed || dim == 0 || dim > MAX_WIDTH || hidden == 0
        || hidden > MAX_WIDTH) {
        fail(error, QStringLiteral("model file damaged: bad tagger settings"));
        return std::nullopt;
    }
    d.dim = static_cast<int>(dim);
    d.hidden = static_cast<int>(hidden);
    const size_t T = static_cast<size_t>(d.num_tags());
    const size_t E = dim, H = hidden;
    const size_t rows = size_t{1} << d.features.hash_bits;
    // Sizes are checked against what is left before anything is allocated.
    if (!read_floats(r, d.row_scale, rows) || rows * (E + T) > r.remaining()) {
        fail(error, QStringLiteral("model file damaged: bad feature table"));
        return std::nullopt;
    }
    d.table.resize(rows * (E + T));
    r.raw(d.table.data(), d.table.size());
    bool ok = !r.failed;
    for (int dir = 0; dir < 2 && ok; ++dir)
        ok = read_floats(r, d.w_in[dir], 4 * H * E) && read_floats(r, d.w_rec[dir], 4 * H * H)
             && read_floats(r, d.bias[dir], 4 * H);
    ok = ok && read_floats(r, d.w_out, T * 2 * H) && read_floats(r, d.b_out, T)
         && read_floats(r, d.transitions, (T + 1) * T);
    if (!ok) {
        fail(error, QStringLiteral("model file damaged: bad network weights"));
        return std::nullopt;
    }
    const uint32_t companion_size = r.u32();
    if (companion_size > 0) {
        d.companion_weight = r.weight();
        if (r.failed || companion_size > r.remaining() || !(d.companion_weight >= 0.0f)) {
            fail(error, QStringLiteral("model file damaged: bad companion tagger"));
            return std::nullopt;
        }
        QByteArray linear(static_cast<qsizetype>(companion_size), Qt::Uninitialized);
        r.raw(linear.data(), companion_size);
        QString why;
        d.companion = parse_linear_payload(linear, &why);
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
    if (kind != MODEL_KIND_NEURAL) {
        fail(error, QStringLiteral("model file holds a linear tagger, not a neural one"));
        return std::nullopt;
    }
    return parse_neural_payload(*payload, error);
}

}  // namespace core::kwnlp
