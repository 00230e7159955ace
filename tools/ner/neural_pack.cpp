/*
 * Builds a neural tagger model from one or more binary weights files and can then pair it with a
 * linear companion tagger. read_neural_weights splits a comma list of paths and hands each one to
 * read_one_network. That function parses the records into a map keyed by name, quantizes the
 * feature table to int8 with one scale per row, and gathers the character layer, the LSTM layers
 * and the output layer. It then checks the result by serializing it and parsing it back. The first
 * network fills the data, and each later one is appended to its ensemble list. add_companion runs
 * on the filled data: it decodes the dev sentences with neural and linear emissions mixed over a
 * grid of weights, optionally adds document-pass scores and a span stage, and keeps the setting
 * with the best micro F1.
 */
#include "neural_pack.h"

#include "core/kwnlp_model.h"
#include "core/kwnlp_spans.h"
#include "core/kwnlp_tokenizer.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

using namespace core::kwnlp;

namespace nertools {

namespace {

// One parsed record: at most four dimensions and a flat vector of float values whose length is
// their product.
struct Record {
    std::vector<int> dims;
    std::vector<float> values;
};

// Stores the reason only when the caller passed a place for it, and always returns false, so each
// error path is a single return.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Flushes after every line so that progress shows at once during long dev runs.
void log(const QString& s)
{
    std::fprintf(stderr, "%s\n", s.toUtf8().constData());
    std::fflush(stderr);
}

}  // namespace

namespace {

// Whether the tagger reads a record of this name: a part it cannot read
// would silently be left out of the model.
bool known_record(const QString& name)
{
    // Names accepted as a whole. Any other name must be an LSTM tensor with a layer number and an
    // optional _reverse, for example lstm.weight_hh_l1_reverse.
    static const QStringList exact = {QStringLiteral("table.weight"), QStringLiteral("chars"),
                                      QStringLiteral("char_emb.weight"), QStringLiteral("conv.weight"),
                                      QStringLiteral("conv.bias"), QStringLiteral("out.weight"),
                                      QStringLiteral("out.bias"), QStringLiteral("trans"),
                                      QStringLiteral("linear_weight")};
    static const QRegularExpression lstm(QStringLiteral("^lstm\\.(weight_ih|weight_hh|bias_ih|bias_hh)_l[0-9]+(_reverse)?$"));
    return exact.contains(name) || lstm.match(name).hasMatch();
}

// d is reset only after every record has been read, so a failure while reading leaves d untouched,
// but a failure in the later checks leaves it partly filled.
bool read_one_network(const QString& path, const std::vector<QString>& labels, const FeatureConfig& fc,
                      const Gazetteer& gaz, NeuralData& d, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    const QByteArray bytes = f.readAll();
    if (!bytes.startsWith("KWNEURW1"))
        return fail(error, QStringLiteral("%1 is not a weights file of train_neural.py").arg(path));
    // The header's three int32 fields start right after the eight-byte tag.
    qsizetype pos = 8;
    bool short_read = false;
    // Reads the next int32 in host byte order and always advances pos by 4. Past the end it
    // returns 0 and sets short_read, so callers test the flag after a group of reads instead of
    // after each one.
    auto i32 = [&]() {
        int32_t v = 0;
        if (pos + 4 <= bytes.size())
            std::memcpy(&v, bytes.constData() + pos, 4);
        else
            short_read = true;
        pos += 4;
        return v;
    };
    const int bits = i32(), hidden = i32(), count = i32();
    // The table is indexed by feature hash, so its bit count must equal the feature config's. For
    // example, 20 bits means 1 << 20 rows.
    if (short_read || static_cast<uint32_t>(bits) != fc.hash_bits)
        return fail(error, QStringLiteral("weights of %1 hash bits, the features have %2").arg(bits).arg(fc.hash_bits));
    std::map<QString, Record> t;
    for (int k = 0; k < count; ++k) {
        const int len = i32();
        // A name must be non-empty and must fit in the bytes that are left.
        if (short_read || len <= 0 || pos + len > bytes.size())
            return fail(error, QStringLiteral("weights file cut short"));
        const QString name = QString::fromUtf8(bytes.mid(pos, len));
        pos += len;
        Record rec;
        const int rank = i32();
        if (rank < 0 || rank > 4)
            return fail(error, QStringLiteral("weights file damaged at %1").arg(name));
        size_t n = 1;
        for (int j = 0; j < rank; ++j) {
            // Negative dimensions are clamped to 0. n counts the floats: dimensions 4 and 3 give
            // 12 floats, which is 48 bytes.
            rec.dims.push_back(std::max(0, i32()));
            n *= static_cast<size_t>(rec.dims.back());
        }
        if (short_read || pos + static_cast<qsizetype>(n * 4) > bytes.size())
            return fail(error, QStringLiteral("weights file cut short at %1").arg(name));
        rec.values.resize(n);
        std::memcpy(rec.values.data(), bytes.constData() + pos, n * 4);
        pos += static_cast<qsizetype>(n * 4);
        if (!known_record(name))
            return fail(error, QStringLiteral("%1 has a part the tagger does not read: %2").arg(path, name));
        // A repeated name replaces the earlier record.
        t[name] = std::move(rec);
    }
    d = NeuralData{};
    d.labels = labels;
    d.features = fc;
    d.gazetteer = gaz;
    d.hidden = hidden;
    const int T = d.num_tags();
    // std::map::operator[] inserts an empty record for a missing name. A file without a table
    // therefore fails the size check below, and other missing records come back as empty vectors
    // for the round trip at the end to judge.
    const Record& table = t[QStringLiteral("table.weight")];
    if (table.dims.size() != 2 || table.dims[0] != (1 << bits) || table.dims[1] <= T)
        return fail(error, QStringLiteral("no feature table of %1 rows").arg(1 << bits));
    const int W = table.dims[1];
    // Each row of width W splits into dim and T. For example, W 69 with 5 tags gives dim 64.
    d.dim = W - T;
    d.row_scale.resize(static_cast<size_t>(1) << bits);
    d.table.resize(table.values.size());
    // Symmetric per-row quantization: scale is max |value| / 127, and each value is stored as
    // round(value / scale), so the largest entry becomes ±127. For example, a row whose maximum is
    // 0.508 gets scale 0.004, and 0.2 becomes 50. An all-zero row keeps scale 1, which avoids
    // dividing by zero.
    for (size_t r = 0; r < d.row_scale.size(); ++r) {
        const float* row = table.values.data() + r * W;
        float maxabs = 0;
        for (int j = 0; j < W; ++j)
            maxabs = std::max(maxabs, std::fabs(row[j]));
        const float scale = maxabs > 0 ? maxabs / 127.0f : 1.0f;
        d.row_scale[r] = scale;
        for (int j = 0; j < W; ++j)
            d.table[r * W + j] = static_cast<int8_t>(std::lround(row[j] / scale));
    }
    // The character layer is read only when a chars record exists. The convolution must then have
    // rank 3 and the embedding rank 2.
    if (t.count(QStringLiteral("chars"))) {
        const Record& conv = t[QStringLiteral("conv.weight")];
        const Record& emb = t[QStringLiteral("char_emb.weight")];
        if (conv.dims.size() != 3 || emb.dims.size() != 2)
            return fail(error, QStringLiteral("character layer without its convolution"));
        // The character list was stored as floats and is cast back to code points one by one.
        for (float c : t[QStringLiteral("chars")].values)
            d.chars.push_back(static_cast<char32_t>(c));
        d.char_filters = conv.dims[0];
        d.char_dim = conv.dims[1];
        d.char_width = conv.dims[2];
        d.char_emb = emb.values;
        d.char_conv = conv.values;
        d.char_bias = t[QStringLiteral("conv.bias")].values;
    }
    // Layers are counted by the forward input weights of consecutive numbers from 0, and a gap
    // ends the count. At least one layer is always set up, so a file with no LSTM records still
    // leaves empty weights for the final check.
    int layers = 0;
    while (t.count(QStringLiteral("lstm.weight_ih_l%1").arg(layers)))
        ++layers;
    d.layers = std::max(1, layers);
    d.w_in.assign(static_cast<size_t>(2 * d.layers), {});
    d.w_rec = d.bias = d.w_in;
    const QString suffix[2] = {QString(), QStringLiteral("_reverse")};
    for (int layer = 0; layer < d.layers; ++layer)
        for (int dir = 0; dir < 2; ++dir) {
            const QString tail = QString::number(layer) + suffix[dir];
            // Slots are indexed 2 * layer + dir, with forward at even slots and reverse at odd
            // ones. For example, layer 1 reverse is slot 3.
            const size_t at = static_cast<size_t>(2 * layer + dir);
            d.w_in[at] = t[QStringLiteral("lstm.weight_ih_l") + tail].values;
            d.w_rec[at] = t[QStringLiteral("lstm.weight_hh_l") + tail].values;
            d.bias[at] = t[QStringLiteral("lstm.bias_ih_l") + tail].values;
            // PyTorch keeps two biases per gate; they only ever add up.
            const std::vector<float>& b2 = t[QStringLiteral("lstm.bias_hh_l") + tail].values;
            // The second bias is added into the first element by element, so the two must have
            // equal length.
            if (d.bias[at].size() != b2.size())
                return fail(error, QStringLiteral("LSTM layer %1 has mismatched biases").arg(tail));
            for (size_t j = 0; j < b2.size(); ++j)
                d.bias[at][j] += b2[j];
        }
    // A network trained on top of a linear tagger's scores: the weight it
    // learned for them (the companion's weight is then chosen around it).
    if (t.count(QStringLiteral("linear_weight"))) {
        const std::vector<float>& w = t[QStringLiteral("linear_weight")].values;
        // Only a single value strictly between 0 and 1000 passes. The negated test also rejects
        // NaN.
        if (w.size() != 1 || !(w[0] > 0.0f && w[0] < 1e3f))
            return fail(error, QStringLiteral("bad linear weight"));
        d.companion_weight = w[0];
    }
    // Missing output or transition records arrive empty here and are caught by the round trip
    // below.
    d.w_out = t[QStringLiteral("out.weight")].values;
    d.b_out = t[QStringLiteral("out.bias")].values;
    d.transitions = t[QStringLiteral("trans")].values;
    // The file must read back: that checks every size above.
    QString why;
    if (!parse_neural_model(serialize_neural_model(d), &why))
        return fail(error, QStringLiteral("neural weights do not make a model: %1").arg(why));
    return true;
}

}  // namespace

bool read_neural_weights(const QString& paths, const std::vector<QString>& labels, const FeatureConfig& fc,
                         const Gazetteer& gaz, NeuralData& d, QString* error)
{
    // Empty entries are skipped, so "a.bin,,b.bin" reads two files.
    const QStringList list = paths.split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (list.isEmpty())
        return fail(error, QStringLiteral("no weights file given"));
    double learned = 0;
    int with_learned = 0;
    // Each file is fully checked on its own. The first file becomes d itself, and only the
    // NeuralNet part of each later file is kept in d.more.
    for (qsizetype k = 0; k < list.size(); ++k) {
        NeuralData one;
        if (!read_one_network(list[k], labels, fc, gaz, one, error))
            return false;
        // Only files that learned a weight count toward the mean. For example, two of three files
        // with 0.4 and 0.6 give 0.5.
        if (one.companion_weight > 0) {
            learned += one.companion_weight;
            ++with_learned;
        }
        if (k == 0)
            d = std::move(one);
        else
            d.more.push_back(std::move(static_cast<NeuralNet&>(one)));
    }
    // Networks trained on top of the linear scores: their mean learned weight.
    d.companion_weight = with_learned > 0 ? static_cast<float>(learned / with_learned) : 0.0f;
    QString why;
    // A single file was already checked by its own round trip, so only an ensemble is checked
    // again as a whole.
    if (list.size() > 1 && !parse_neural_model(serialize_neural_model(d), &why))
        return fail(error, QStringLiteral("neural weights do not make an ensemble: %1").arg(why));
    return true;
}

bool add_companion(NeuralData& nd, const QString& path, const std::vector<Sentence>& dev, QString* error,
                   const QString& factor_list)
{
    std::vector<double> chosen;
    // Each factor must parse as a number in [0, 100]. NaN fails the negated range test.
    for (const QString& f : factor_list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double v = f.trimmed().toDouble(&ok);
        if (!ok || !(v >= 0.0 && v <= 100.0))
            return fail(error, QStringLiteral("bad companion weight factor '%1'").arg(f));
        chosen.push_back(v);
    }
    QFile f(path);
    std::optional<TaggerData> linear;
    if (f.open(QIODevice::ReadOnly))
        linear = parse_model(f.readAll(), error);
    else
        return fail(error, QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    if (!linear)
        return false;
    // Tag indices of the two models are mixed directly, so their label lists must be identical,
    // order included.
    if (linear->labels != nd.labels)
        return fail(error, QStringLiteral("%1 has other labels").arg(path));
    // The file keeps one word list, the network's, and the companion reads it
    // too: a companion whose features put other keys into its list (place
    // adjectives, word classes) would silently lose them at run time while
    // the weights below were chosen with them.
    if (linear->gazetteer.keys != nd.gazetteer.keys || linear->gazetteer.flags != nd.gazetteer.flags) {
        size_t only_network = 0, only_companion = 0, other_flags = 0;
        const Gazetteer& a = nd.gazetteer;
        const Gazetteer& b = linear->gazetteer;
        // Merge walk over both key lists, which it treats as sorted ascending. It counts keys
        // found in only one list and equal keys whose flags differ. For example, network {a, b}
        // and companion {b, c} give 1 only in the network, 1 only in the companion, and 0 or 1
        // with other flags.
        for (size_t i = 0, j = 0; i < a.keys.size() || j < b.keys.size();) {
            if (j == b.keys.size() || (i < a.keys.size() && a.keys[i] < b.keys[j]))
                ++only_network, ++i;
            else if (i == a.keys.size() || b.keys[j] < a.keys[i])
                ++only_companion, ++j;
            else
                other_flags += a.flags[i++] != b.flags[j++];
        }
        return fail(error, QStringLiteral("%1 was trained with another word list than the network's (entries: %2 only in "
                                          "the network's, %3 only in the companion's, %4 with other flags): dump and "
                                          "pack the network with the companion's feature groups that add entries")
                               .arg(path)
                               .arg(only_network)
                               .arg(only_companion)
                               .arg(other_flags));
    }
    // The network's emissions are taken alone: any earlier companion and its weight are cleared so
    // they do not leak into the scores the grid mixes.
    NeuralData alone = nd;
    alone.companion.reset();
    alone.companion_weight = 0;
    const NeuralTagger neural(alone);
    // The linear model runs without its document pass, so it gives first-pass emissions only.
    // Document scores are added separately for each weight tried.
    TaggerData first_pass = *linear;
    first_pass.document.reset();
    const TaggerModel lin(first_pass);
    const int T = nd.num_tags();

    // Computed once per dev sentence and reused for every weight tried.
    struct Prepared {
        CodePoints cp;
        std::vector<Token> tokens;
        std::vector<float> en, el;
    };
    std::vector<Prepared> prepared;
    double sum_n = 0, sum_l = 0;
    for (const Sentence& s : dev) {
        Prepared p;
        p.cp = to_code_points(s.text);
        p.tokens = tokenize(p.cp.text, tokenizer_options(nd.features));
        p.en = neural.emissions(p.cp.text, p.tokens);
        p.el = lin.emissions(p.cp.text, p.tokens);
        // Summed absolute emissions over all dev sentences measure the typical size of each kind
        // of score for the ratio below.
        for (size_t k = 0; k < p.en.size(); ++k) {
            sum_n += std::fabs(p.en[k]);
            sum_l += std::fabs(p.el[k]);
        }
        prepared.push_back(std::move(p));
    }
    // Index ranges [first, last) of the dev sentences that make up each document.
    const auto documents = documents_of(dev);
    // Returns a + w * b element by element over the shorter length. a is taken by value, so the
    // caller's vector is left untouched.
    auto add_scaled = [](std::vector<float> a, const std::vector<float>& b, float w) {
        for (size_t k = 0; k < a.size() && k < b.size(); ++k)
            a[k] += w * b[k];
        return a;
    };
    // Turns each sentence's tags into entities with spans in code points: the end is the offset
    // plus the length of the entity text in code points. It returns the micro F1 over all of dev.
    auto score_of = [&](const std::vector<std::vector<int>>& tags) {
        Score score;
        for (size_t i = 0; i < dev.size(); ++i) {
            std::vector<GoldEntity> predicted;
            for (const core::NlpEntity& e :
                 entities_from_tags(dev[i].text, prepared[i].cp, prepared[i].tokens, tags[i], nd.labels)) {
                const int len = static_cast<int>(to_code_points(e.text).text.size());
                predicted.push_back({e.offset, e.offset + len, e.label});
            }
            score.add(dev[i].entities, predicted);
        }
        return score.micro_f1();
    };

    // The document pass's scores are weighed against the linear ones.
    // Without a learned weight, factors of the ratio of the two kinds of scores.
    const double ratio = nd.companion_weight > 0 ? nd.companion_weight : sum_l > 0 ? sum_n / sum_l : 0;
    const std::vector<double> document_factors =
        linear->document ? std::vector<double>{0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0} : std::vector<double>{0.0};
    // The tagger decodes with the mean of its networks' transitions.
    std::vector<float> mean_transitions = nd.transitions;
    for (const NeuralNet& net : nd.more)
        mean_transitions = add_scaled(mean_transitions, net.transitions, 1.0f);
    if (!nd.more.empty())
        for (float& t : mean_transitions)
            t /= static_cast<float>(nd.networks());
    double best_f1 = -1, best_w = 0, best_wd = 0;
    std::vector<std::vector<int>> best_tags;
    // Factors given by the caller replace the default grid. A learned weight gets a coarser grid
    // around 1.
    const std::vector<double> factors = !chosen.empty()             ? chosen
                                        : nd.companion_weight > 0
                                            ? std::vector<double>{0.0, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0}
                                            : std::vector<double>{0.0, 0.125, 0.25, 0.375, 0.5, 0.75, 1.0, 1.5,
                                                                  2.0, 3.0, 4.0};
    for (double factor : factors) {
        const float w = static_cast<float>(factor * ratio);
        const std::vector<float> trans = add_scaled(mean_transitions, linear->transitions, w);
        std::vector<std::vector<float>> em(dev.size());
        std::vector<std::vector<int>> tags(dev.size());
        for (size_t i = 0; i < dev.size(); ++i) {
            em[i] = add_scaled(prepared[i].en, prepared[i].el, w);
            // First pass: the linear transitions and emissions are mixed in at weight w, and the
            // sentence is decoded.
            tags[i] = viterbi(T, trans, em[i], static_cast<int>(prepared[i].tokens.size()));
        }
        std::vector<std::vector<float>> doc(dev.size());
        // Document scores are computed once per first-pass weight, from that weight's tags, one
        // document at a time.
        if (linear->document)
            for (const auto& [first, last] : documents) {
                std::vector<TaggedText> tagged;
                for (size_t i = first; i < last; ++i)
                    tagged.push_back({prepared[i].cp.text, &prepared[i].tokens, &tags[i]});
                std::vector<std::vector<float>> scores = document_scores(*linear, tagged);
                for (size_t i = first; i < last; ++i)
                    doc[i] = std::move(scores[i - first]);
            }
        for (double dfactor : document_factors) {
            const float wd = static_cast<float>(dfactor * ratio);
            std::vector<std::vector<int>> decoded;
            if (wd == 0) {
                decoded = tags;
            } else {
                // Both the transitions and the emissions get the document scores at weight wd, and
                // decoding runs again.
                const std::vector<float> trans2 = add_scaled(trans, linear->document->transitions, wd);
                decoded.resize(dev.size());
                for (size_t i = 0; i < dev.size(); ++i)
                    decoded[i] = viterbi(T, trans2, add_scaled(em[i], doc[i], wd),
                                         static_cast<int>(prepared[i].tokens.size()));
            }
            const double f1 = score_of(decoded);
            log(QStringLiteral("companion weight %1 (x%2), document weight %3 (x%4): dev F1=%5")
                    .arg(w)
                    .arg(factor)
                    .arg(wd)
                    .arg(dfactor)
                    .arg(f1, 0, 'f', 4));
            // The comparison is strict, so on a tie the pair tried earlier is kept. In the default
            // grids, weight 0 comes first.
            if (f1 > best_f1) {
                best_f1 = f1;
                best_w = w;
                best_wd = wd;
                best_tags = std::move(decoded);
            }
        }
    }
    // A span stage labels the entities of the best tags again, reading the
    // companion's first-pass scores; it stays only when that helps.
    bool spans = false;
    if (linear->spans) {
        // The span stage runs on a copy, so best_tags stays as the baseline to compare against.
        std::vector<std::vector<int>> relabelled = best_tags;
        for (const auto& [first, last] : documents) {
            // relabel_spans works on one document's slice, which is then moved back into place.
            std::vector<std::vector<int>> part(relabelled.begin() + static_cast<std::ptrdiff_t>(first),
                                               relabelled.begin() + static_cast<std::ptrdiff_t>(last));
            std::vector<TaggedText> tagged;
            for (size_t i = first; i < last; ++i)
                tagged.push_back({prepared[i].cp.text, &prepared[i].tokens, &part[i - first], &prepared[i].el});
            relabel_spans(*linear->spans, nd.gazetteer, static_cast<int>(nd.labels.size()), tagged, part);
            std::move(part.begin(), part.end(), relabelled.begin() + static_cast<std::ptrdiff_t>(first));
        }
        const double f1 = score_of(relabelled);
        log(QStringLiteral("with the span stage: dev F1=%1 (without: %2)").arg(f1, 0, 'f', 4).arg(best_f1, 0, 'f', 4));
        // The span stage is kept only if it scores strictly better.
        spans = f1 > best_f1;
    }
    if (!spans)
        linear->spans.reset();
    // The companion is stored only when some weight or the span stage is in use, and its document
    // pass is dropped when no document weight won. Otherwise only the weight is set to 0.
    if (best_w > 0 || best_wd > 0 || spans) {
        if (best_wd == 0)
            linear->document.reset();
        nd.companion = std::move(*linear);
        nd.companion_weight = static_cast<float>(best_w);
        nd.document_weight = static_cast<float>(best_wd);
    } else {
        nd.companion_weight = 0;
    }
    // Returns true even when nothing was added.
    return true;
}

}  // namespace nertools
