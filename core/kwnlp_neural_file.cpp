/*
 * Writes and reads the neural tagger's model files. serialize_neural_model picks the oldest layout
 * that can hold the model. It writes the labels, the feature settings, each network through
 * write_network, then the companion and the word list, and packs the payload under that layout's
 * version and kind. parse_neural_model unpacks a file, rejects the linear kinds and hands the
 * payload to parse_neural_payload. That function reads the same fields in the same order through
 * read_network and read_char_settings, checks each count against the bytes left before allocating,
 * and fails if any byte is left over.
 */
#include "core/kwnlp_io.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_neural.h"

// Model files of the neural tagger (layouts in kwnlp_neural.h).

namespace core::kwnlp {

namespace {

// Largest dim, hidden, char_dim and char_filters a file may declare.
constexpr int MAX_WIDTH = 1024;

// Writes the message to *error only when error is not null, and returns it either way.
QString fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return message;
}

// Floats go out as their raw in-memory bytes, sizeof(float) each, with no count before them, so
// the reader must already know how many to expect.
void write_floats(ModelWriter& w, const std::vector<float>& v)
{
    w.raw(v.data(), v.size() * sizeof(float));
}

// The n floats are checked against the bytes left before the vector is resized, so a damaged count
// cannot force a huge allocation; on failure r.failed is set and callers stop reading.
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

namespace {

// One network from its width on: dim, hidden, (v4) the character settings
// and list, feature table, (v4) character layer, LSTM layers, output layer,
// transitions.
void write_network(ModelWriter& p, const NeuralNet& d, bool v4)
{
    // A version 3 network stops after dim and hidden; when reading it, layers keeps its default of
    // 1 and char_filters its default of 0.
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
    // The per-row scales come first, then the int8 table as raw bytes, rows x (dim + num_tags).
    write_floats(p, d.row_scale);
    p.raw(d.table.data(), d.table.size());
    if (v4) {
        write_floats(p, d.char_emb);
        write_floats(p, d.char_conv);
        write_floats(p, d.char_bias);
    }
    // Layer by layer, forward before backward, matching the index 2 layer + direction.
    for (size_t at = 0; at < static_cast<size_t>(2 * d.layers); ++at) {
        write_floats(p, d.w_in[at]);
        write_floats(p, d.w_rec[at]);
        write_floats(p, d.bias[at]);
    }
    write_floats(p, d.w_out);
    write_floats(p, d.b_out);
    write_floats(p, d.transitions);
}

}  // namespace

QByteArray serialize_neural_model(const NeuralData& d)
{
    const bool ensemble = !d.more.empty();
    // Version 3 keeps only a companion's first pass.
    const bool v4 = ensemble || d.layers != 1 || d.char_filters != 0
                    || (d.companion && (d.companion->document || d.companion->spans));
    // Only a single one-layer network without characters, whose companion has neither a document
    // pass nor a span stage, is written as version 3; anything else needs version 4, or the
    // ensemble layout when there are more networks.
    ModelWriter p;
    write_labels(p, d.labels);
    write_features(p, d.features);
    // Only the ensemble layout stores the network count; the other two layouts hold exactly one
    // network.
    if (ensemble)
        p.u32(static_cast<uint32_t>(d.networks()));
    for (size_t k = 0; k < d.networks(); ++k)
        write_network(p, d.network(k), v4);
    if (d.companion) {
        // The companion is written from a copy with its word list cleared, because the shared list
        // is written once at the end and handed back to the companion on reading.
        TaggerData c = *d.companion;
        c.gazetteer = {};
        // Version 4 embeds a whole linear model file, which can carry a document pass and a span
        // stage; version 3 embeds only the bare linear payload.
        const QByteArray linear = v4 ? serialize_model(c) : linear_payload(c);
        p.u32(static_cast<uint32_t>(linear.size()));
        p.f32(d.companion_weight);
        if (v4)
            p.f32(d.document_weight);
        p.raw(linear.constData(), static_cast<size_t>(linear.size()));
    } else {
        // A size of 0 means no companion, and no weights follow it.
        p.u32(0);
    }
    write_gazetteer(p, d.gazetteer);
    if (ensemble)
        return pack_model_file(NEURAL_ENSEMBLE_MODEL_VERSION, MODEL_KIND_NEURAL_ENSEMBLE, p.bytes);
    return v4 ? pack_model_file(NEURAL_CHAR_MODEL_VERSION, MODEL_KIND_NEURAL_CHAR, p.bytes)
              : pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, p.bytes);
}

namespace {

// The character layer's settings and list (version 4 files).
bool read_char_settings(ModelReader& r, NeuralNet& d)
{
    const uint32_t layers = r.u32();
    const uint32_t char_dim = r.u32();
    const uint32_t filters = r.u32();
    const uint32_t width = r.u32();
    const uint32_t count = r.u32();
    // Limits: 1 to 4 layers, char_dim and filters at most MAX_WIDTH, and, with filters, a nonzero
    // char_dim and a width of 1 to 9; the character entries, 4 bytes each, must fit in what is
    // left.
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

// The counterpart of write_network(); num_tags and the number of feature
// rows come from the model's labels and settings.
bool read_network(ModelReader& r, NeuralNet& d, bool v4, size_t T, size_t rows, QString* error)
{
    const uint32_t dim = r.u32();
    const uint32_t hidden = r.u32();
    // dim and hidden must each be 1 to MAX_WIDTH; version 4 files then carry the character
    // settings, which also give the number of layers.
    if (r.failed || dim == 0 || dim > MAX_WIDTH || hidden == 0 || hidden > MAX_WIDTH
        || (v4 && !read_char_settings(r, d))) {
        fail(error, QStringLiteral("model file damaged: bad tagger settings"));
        return false;
    }
    d.dim = static_cast<int>(dim);
    d.hidden = static_cast<int>(hidden);
    // X is the first layer's input width: dim plus char_filters, which is 0 without a character
    // layer.
    const size_t E = dim, H = hidden, X = static_cast<size_t>(d.input_width());
    // Sizes are checked against what is left before anything is allocated.
    if (!read_floats(r, d.row_scale, rows) || rows * (E + T) > r.remaining()) {
        fail(error, QStringLiteral("model file damaged: bad feature table"));
        return false;
    }
    // Example: hash_bits 18 gives 262144 rows; with dim 64 and 4 labels (9 tags), the table is
    // 262144 x 73 int8 bytes.
    d.table.resize(rows * (E + T));
    r.raw(d.table.data(), d.table.size());
    bool ok = !r.failed;
    if (v4) {
        const size_t C = static_cast<size_t>(d.char_dim), F = static_cast<size_t>(d.char_filters);
        const size_t K = static_cast<size_t>(d.char_width);
        // Character vectors exist only when there are filters, and ids 0 to 3 are reserved, so a
        // list of 50 characters gives 54 rows of char_dim floats; without filters all three arrays
        // read zero floats.
        const size_t ids = F > 0 ? d.chars.size() + 4 : 0;
        ok = ok && read_floats(r, d.char_emb, ids * C) && read_floats(r, d.char_conv, F * C * K)
             && read_floats(r, d.char_bias, F);
        if (!ok) {
            fail(error, QStringLiteral("model file damaged: bad character layer"));
            return false;
        }
    }
    const size_t L = static_cast<size_t>(d.layers);
    d.w_in.resize(2 * L);
    d.w_rec.resize(2 * L);
    d.bias.resize(2 * L);
    // Layer 0 (at 0 and 1) reads the X-wide token vectors; each later layer reads the 2 hidden
    // states that both directions of the layer below produce.
    for (size_t at = 0; at < 2 * L && ok; ++at)
        ok = read_floats(r, d.w_in[at], 4 * H * (at < 2 ? X : 2 * H)) && read_floats(r, d.w_rec[at], 4 * H * H)
             && read_floats(r, d.bias[at], 4 * H);
    // The transitions have one row per tag plus a last row for the sentence start.
    ok = ok && read_floats(r, d.w_out, T * 2 * H) && read_floats(r, d.b_out, T)
         && read_floats(r, d.transitions, (T + 1) * T);
    if (!ok) {
        fail(error, QStringLiteral("model file damaged: bad network weights"));
        return false;
    }
    return true;
}

// Networks an ensemble file may hold.
constexpr uint32_t MAX_NETWORKS = 16;

}  // namespace

std::optional<NeuralData> parse_neural_payload(const QByteArray& payload, QString* error, uint32_t kind)
{
    ModelReader r(payload.constData(), static_cast<size_t>(payload.size()));
    NeuralData d;
    if (!read_labels(r, d.labels, error))
        return std::nullopt;
    if (!read_features(r, d.features)) {
        fail(error, QStringLiteral("model file damaged: bad tagger settings"));
        return std::nullopt;
    }
    // The kind decides the layout: a version 3 payload has no network count, no character settings
    // and no document weight.
    const bool ensemble = kind == MODEL_KIND_NEURAL_ENSEMBLE;
    const bool v4 = ensemble || kind == MODEL_KIND_NEURAL_CHAR;
    // An ensemble must hold 2 to MAX_NETWORKS networks; the other kinds hold exactly one.
    const uint32_t networks = ensemble ? r.u32() : 1;
    if (r.failed || networks < (ensemble ? 2u : 1u) || networks > MAX_NETWORKS) {
        fail(error, QStringLiteral("model file damaged: bad number of networks"));
        return std::nullopt;
    }
    const size_t T = static_cast<size_t>(d.num_tags());
    const size_t rows = size_t{1} << d.features.hash_bits;
    d.more.resize(networks - 1);
    for (uint32_t k = 0; k < networks; ++k) {
        // Network 0 is read into the base object itself, the others into more.
        NeuralNet& net = k == 0 ? static_cast<NeuralNet&>(d) : d.more[k - 1];
        if (!read_network(r, net, v4, T, rows, error)) {
            // For ensembles the message names the failing network, counting from 1.
            if (ensemble && error)
                *error += QStringLiteral(" (network %1)").arg(k + 1);
            return std::nullopt;
        }
    }
    const uint32_t companion_size = r.u32();
    if (companion_size > 0) {
        // In a version 3 file there is no document weight, so it stays 0 (no second decoding).
        d.companion_weight = r.weight();
        if (v4)
            d.document_weight = r.weight();
        // The negated comparisons also reject NaN weights; the companion's size is checked against
        // the bytes left before its buffer is made.
        if (r.failed || companion_size > r.remaining() || !(d.companion_weight >= 0.0f)
            || !(d.document_weight >= 0.0f)) {
            fail(error, QStringLiteral("model file damaged: bad companion tagger"));
            return std::nullopt;
        }
        QByteArray linear(static_cast<qsizetype>(companion_size), Qt::Uninitialized);
        r.raw(linear.data(), companion_size);
        QString why;
        d.companion = v4 ? parse_model(linear, &why) : parse_linear_payload(linear, &why);
        // The companion must have exactly the model's labels, in the same order, because its
        // scores are added tag by tag.
        if (!d.companion || d.companion->labels != d.labels) {
            fail(error, QStringLiteral("model file damaged: bad companion tagger %1").arg(why));
            return std::nullopt;
        }
    }
    // Any bytes after the word list make the parse fail.
    if (!read_gazetteer(r, d.gazetteer) || r.remaining() != 0) {
        fail(error, QStringLiteral("model file damaged: bad word list"));
        return std::nullopt;
    }
    // The companion was stored without a word list and uses this one.
    if (d.companion)
        d.companion->gazetteer = d.gazetteer;
    return d;
}

// Only the three neural kinds are accepted; any other kind that unpacks is reported as a linear
// tagger.
std::optional<NeuralData> parse_neural_model(const QByteArray& bytes, QString* error)
{
    uint32_t kind = 0;
    const std::optional<QByteArray> payload = unpack_model_file(bytes, &kind, error);
    if (!payload)
        return std::nullopt;
    if (kind != MODEL_KIND_NEURAL && kind != MODEL_KIND_NEURAL_CHAR && kind != MODEL_KIND_NEURAL_ENSEMBLE) {
        fail(error, QStringLiteral("model file holds a linear tagger, not a neural one"));
        return std::nullopt;
    }
    return parse_neural_payload(*payload, error, kind);
}

}  // namespace core::kwnlp
