// kwerdal-ner-train --preset medium|small|neural [--train FILE] [--dev FILE]
//                   [--gazetteers DIR] [--out FILE] [--epochs N]
// Experiments: [--dropout P] [--bits N] [--groups MASK] [--without-groups MASK]
//              [--affixes N] [--ensemble N] [--threads N] [--margin M] [--show-misaligned]
//              [--class-min-count N (word classes, group 1024: forms seen fewer times get none)]
//              [--document-groups MASK (0: no document pass)] [--document-ensemble N] [--document-epochs N] [--document-bits N] [--folds K]
//              [--span-groups MASK (0: no span stage)] [--span-bits N] [--span-epochs N] [--span-dropout P] [--span-ensemble N]
//              [--held-out-cache FILE (written by training)] [--base MODEL (span stage only, reads the cache)]
//              [--crf (first pass and its held-out parts as CRFs)] [--document-crf] [--crf-rate R] [--crf-l2 L]
//              [--crf-margin M (softmax margin: added to every wrong tag's score in CRF training)] [--crf-dropout P]
// Neural model: --preset neural --dump DIR | --pack-neural WEIGHTS[,WEIGHTS...] [--companion FILE]
//               [--companion-weights F,F... (factors of its first-pass weight tried; 0: its document pass only)]
// Trains a kwnlp entity model with the averaged structured perceptron (or,
// with --crf, a CRF: tools/ner/ner_crf.h) on the gold training sentences,
// keeps the epoch that scores best on the dev sentences and writes the
// model file. Fixed seed: the same inputs give the
// same file. With --dump, writes the tokenised sentences and feature rows for
// tools/ner/train_neural.py instead; with --pack-neural, turns its weights
// (and a linear companion) into a model file, scored on the dev sentences.

#include "ner_crf.h"
#include "ner_data.h"
#include "neural_pack.h"

#include "core/kwnlp.h"
#include "core/kwnlp_features.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_neural.h"
#include "core/kwnlp_spans.h"
#include "core/kwnlp_tokenizer.h"
#include "core/kwnlp_word_classes.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

using namespace core::kwnlp;

namespace {

const std::vector<QString> LABELS = {QStringLiteral("persName"), QStringLiteral("orgName"),
                                     QStringLiteral("geogName"), QStringLiteral("placeName"),
                                     QStringLiteral("date"),     QStringLiteral("time")};

struct Preset {
    QString model;
    FeatureConfig features;
    int epochs;
    double dropout = 0;  // share of feature rows left out of each training update
    int ensemble = 1;    // perceptrons averaged into the model
    uint32_t document_groups = 0;  // second pass over documents; none when 0
    uint32_t document_bits = 18;
    int folds = 4;  // first-pass tags of the training documents come from this many held-out parts
    // Cost-augmented decoding in training: every wrong tag of a token gets
    // this much extra score, so updates continue until gold wins by a margin.
    float margin = 0;
    uint32_t span_groups = 0;  // span stage (core/kwnlp_spans.h); none when 0
    uint32_t span_bits = 18;
    int span_epochs = 12;
    // Margins by which the span stage must beat the passes' label, tried on dev.
    std::vector<float> span_biases = {0.f, 2.f, 4.f, 8.f, 12.f, 16.f, 24.f};
    double span_dropout = 0;
    int document_ensemble = 0;  // perceptrons of the document pass; 0: as many as the first pass
    int document_epochs = 0;    // epochs of the document pass; 0: as many as the first pass may have
    int span_ensemble = 1;      // perceptrons of the span stage
    // The first pass (and its held-out parts) / the document pass learned
    // as CRFs (tools/ner/ner_crf.h) instead of perceptrons.
    bool crf = false;
    bool document_crf = false;
    nertools::CrfOptions crf_options{};
    double crf_dropout = -1;  // feature dropout of the CRFs; below 0: `dropout`
};

bool preset_for(const QString& name, Preset& p)
{
    const uint32_t base = FG_BASE | FG_AFFIX | FG_CONTEXT1 | FG_GAZETTEER | FG_STEM | FG_JOINED;
    // Chosen on the dev sentences: wider windows (FG_CONTEXT3), more hash
    // rows, letter trigrams, neighbours' words and endings joined with the
    // word's capitalisation and declined town names did not pay; feature
    // dropout, stems, split compounds and the document pass did. Without
    // the first pass's own tags the second pass learns more than copying
    // them. For the medium model, the document's entity counts per label
    // and the span stage paid (dev F1 0.8171 -> about 0.821); a margin in
    // training, eight perceptrons instead of four, and the neighbours'
    // labels elsewhere did not. Adjectives derived from place names and word
    // classes learned from the training text paid too (medium 0.8222 ->
    // 0.8275, small 0.8030 -> 0.8072); classes for forms seen twice, more
    // class templates, case-sensitive classes, class and neighbour features
    // in the span stage, more document-pass epochs, ten held-out parts and
    // four span-stage perceptrons (0.8303 once, 0.8267 rerun), 12 or 16
    // parts (0.8262-0.8290) and a span stage learned on held-out
    // document-pass spans (0.8273-0.8293) did not, nor did
    // CRFs in place of the perceptrons (--crf 0.8242, --document-crf 0.8297,
    // both 0.8258). The large model is the neural tagger
    // (tools/ner/train_neural.sh) with the medium
    // one as its companion.
    if (name == QStringLiteral("small"))
        p = {QString::fromUtf8(MODEL_SMALL), {base | FG_CONTEXT2 | FG_PLACE_ADJECTIVE | FG_WORD_CLASS, 19, 3, 4}, 16,
             0.2, 2};
    else if (name == QStringLiteral("medium")) {
        p = {QString::fromUtf8(MODEL_MEDIUM),
             {base | FG_CONTEXT2 | FG_BIGRAM | FG_PLACE_ADJECTIVE | FG_WORD_CLASS, 20, 4, 5}, 14, 0.2, 4,
             DG_SAME_FORM | DG_SAME_STEM | DG_CASE | DG_TOPIC, 20};
        p.span_groups = SG_WORDS | SG_CONTEXT | SG_DOCUMENT | SG_DROP | SG_SCORES;
        // Its best epoch was the sixth of twelve; later ones fit the training spans only.
        p.span_epochs = 6;
        // Held-out tags from eight parts are nearer to what the first pass
        // trained on everything gives (dev F1 0.8275 -> 0.8295).
        p.folds = 8;
    }
    // Input features of the neural tagger (--dump, --pack-neural): the
    // recurrent layers see the context, so fewer rows of a wider table.
    else if (name == QStringLiteral("neural"))
        p = {QString::fromUtf8(MODEL_LARGE), {base | FG_BIGRAM, 17, 4, 5}, 0, 0, 1};
    else
        return false;
    return true;
}

void log(const QString& s)
{
    std::fprintf(stderr, "%s\n", s.toUtf8().constData());
    std::fflush(stderr);
}

std::u32string lower32(const QString& s)
{
    std::u32string out = to_code_points(s).text;
    for (char32_t& c : out)
        c = lower_cp(c);
    return out;
}

// Word lists -------------------------------------------------------------

class GazetteerBuilder {
public:
    void add(const std::u32string& lower, uint8_t flag)
    {
        if (!lower.empty())
            m_map[gazetteer_key(lower)] |= flag;
    }
    void add_inflected(const std::u32string& w, const std::vector<std::u32string>& endings, size_t cut, uint8_t flag)
    {
        if (w.size() <= cut + 1)
            return;
        const std::u32string stem = w.substr(0, w.size() - cut);
        for (const std::u32string& e : endings)
            add(stem + e, flag);
    }
    // Each capitalised word of a (possibly multi-word) name, in the words of
    // the model's tokenizer; with `root_cut`, also the roots of adjectives
    // derived from it (place_root_keys).
    void add_name_words(const QString& name, uint8_t flag, TokenizerOptions options, int root_cut = -1)
    {
        const CodePoints cp = to_code_points(name);
        for (const Token& t : tokenize(cp.text, options)) {
            if (t.end - t.start < 2 || !is_upper_cp(cp.text[t.start]))
                continue;
            std::u32string w = cp.text.substr(t.start, t.end - t.start);
            for (char32_t& c : w)
                c = lower_cp(c);
            add(w, flag);
            if (root_cut >= 0)
                add_roots(w, flag, static_cast<size_t>(root_cut));
        }
    }
    void add_roots(const std::u32string& lower, uint8_t flag, size_t cut)
    {
        if (std::all_of(lower.begin(), lower.end(), is_letter_cp))
            for (uint32_t key : place_root_keys(lower, cut))
                m_map[key] |= flag;
    }
    Gazetteer build() const { return Gazetteer::from(m_map); }

private:
    std::map<uint32_t, uint8_t> m_map;
};

bool ends_with(const std::u32string& w, std::u32string_view e)
{
    return w.size() >= e.size() && std::u32string_view(w).substr(w.size() - e.size()) == e;
}

// Declension of first names and surnames, roughly: enough to recognise the
// usual case forms ("Kowalskiego", "Annie", "Nowakiem").
void add_person_name(GazetteerBuilder& b, const std::u32string& w, uint8_t flag)
{
    b.add(w, flag);
    if (ends_with(w, U"ski") || ends_with(w, U"cki") || ends_with(w, U"dzki")) {
        b.add_inflected(w, {U"iego", U"iemu", U"im", U"ich", U"imi"}, 1, flag);
        b.add_inflected(w, {U"cy"}, 2, flag);
    } else if (ends_with(w, U"ska") || ends_with(w, U"cka") || ends_with(w, U"dzka")) {
        b.add_inflected(w, {U"iej", U"ą"}, 1, flag);
    } else if (ends_with(w, U"ia")) {
        b.add_inflected(w, {U"i", U"ę", U"ą", U"o"}, 1, flag);
    } else if (ends_with(w, U"a")) {
        b.add_inflected(w, {U"y", U"ie", U"ę", U"ą", U"o", U"i"}, 1, flag);
    } else if (ends_with(w, U"ek")) {
        b.add_inflected(w, {U"ka", U"kowi", U"kiem", U"ku", U"kowie"}, 2, flag);
    } else if (ends_with(w, U"y") || ends_with(w, U"i")) {
        b.add_inflected(w, {U"ego", U"emu", U"m"}, 0, flag);
    } else if (!w.empty() && is_letter_cp(w.back())) {
        b.add_inflected(w, {U"a", U"owi", U"em", U"iem", U"ie", U"u", U"owie", U"ów", U"owa", U"owej", U"ową"}, 0,
                        flag);
    }
}

bool read_lines(const QString& path, QStringList& lines)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString all = QString::fromUtf8(f.readAll());
    lines = all.split(u'\n', Qt::SkipEmptyParts);
    return true;
}

// With `place_roots`, the roots of towns, countries, voivodeships and
// dictionary names for adjectives derived from them (FG_PLACE_ADJECTIVE).
bool build_gazetteer(const QString& dir, TokenizerOptions options, bool place_roots, Gazetteer& out)
{
    // Towns and countries also by their shortened forms ("bydgo" of
    // "Bydgoszcz" for "bydgoski"); the many other names only by nearly whole
    // ones.
    const int place_cut = place_roots ? 4 : -1;
    GazetteerBuilder b;
    QStringList lines;
    if (!read_lines(dir + QStringLiteral("/first_names_pesel.tsv"), lines))
        return false;
    for (const QString& l : lines)
        add_person_name(b, lower32(l.section(u'\t', 0, 0)), GAZ_FIRST_NAME);
    if (!read_lines(dir + QStringLiteral("/surnames_pesel_ranked.tsv"), lines))
        return false;
    for (const QString& l : lines)
        add_person_name(b, lower32(l.section(u'\t', 0, 0)), GAZ_SURNAME);
    if (!read_lines(dir + QStringLiteral("/towns_pl.txt"), lines))
        return false;
    for (const QString& l : lines)
        b.add_name_words(l, GAZ_TOWN, options, place_cut);
    if (!read_lines(dir + QStringLiteral("/countries_pl.txt"), lines))
        return false;
    for (const QString& l : lines)
        b.add_name_words(l, GAZ_COUNTRY, options, place_cut);
    if (!read_lines(dir + QStringLiteral("/voivodeships_pl.txt"), lines))
        return false;
    for (const QString& l : lines) {
        b.add(lower32(l.trimmed()), GAZ_REGION);
        if (place_roots)
            for (const QString& part : l.trimmed().split(u'-'))
                b.add_roots(lower32(part), GAZ_REGION, 0);
    }
    if (!read_lines(dir + QStringLiteral("/sjp_capitalised_forms.txt"), lines))
        return false;
    for (const QString& l : lines)
        b.add(lower32(l.trimmed()), GAZ_CAPITALISED_FORM);
    if (!read_lines(dir + QStringLiteral("/sjp_capitalised_stems.txt"), lines))
        return false;
    for (const QString& l : lines) {
        b.add(lower32(l.trimmed()), GAZ_CAPITALISED_STEM);
        if (place_roots)
            b.add_roots(lower32(l.trimmed()), GAZ_CAPITALISED_STEM, 2);
    }
    if (!read_lines(dir + QStringLiteral("/legal_forms_pl.tsv"), lines))
        return false;
    for (const QString& l : lines) {
        const CodePoints cp = to_code_points(l.section(u'\t', 0, 0));
        for (const Token& t : tokenize(cp.text, options)) {
            std::u32string w = cp.text.substr(t.start, t.end - t.start);
            if (w.size() < 2)
                continue;
            for (char32_t& c : w)
                c = lower_cp(c);
            b.add(w, GAZ_ORG_WORD);
        }
    }
    out = b.build();
    return true;
}

// The word classes of the training text go into the word list (FG_WORD_CLASS).
void add_word_classes(const std::map<std::u32string, uint8_t>& classes, Gazetteer& g)
{
    std::map<uint32_t, uint8_t> all;
    for (size_t i = 0; i < g.keys.size(); ++i)
        all[g.keys[i]] = g.flags[i];
    for (const auto& [form, c] : classes)
        all[word_class_key(form)] = c;
    g = Gazetteer::from(all);
}

// Training data ------------------------------------------------------------

struct Corpus {
    std::vector<uint32_t> rows;
    std::vector<uint32_t> row_offsets;  // per token, plus one
    std::vector<int> gold;              // per token
    std::vector<int> first_token;       // per sentence, plus one
    std::vector<int> token_start, token_end;  // code points, per token
    long entities = 0, aligned = 0;
};

int label_index(const QString& l)
{
    for (size_t i = 0; i < LABELS.size(); ++i)
        if (LABELS[i] == l)
            return static_cast<int>(i);
    return -1;
}

// Gold entities whose ends fall inside one of our tokens are learned as the
// whole tokens; `show_misaligned` lists them.
void build_corpus(const std::vector<nertools::Sentence>& sentences, const FeatureConfig& fc, const Gazetteer& gaz,
                  Corpus& c, bool show_misaligned)
{
    c.row_offsets.assign(1, 0);
    c.first_token.assign(1, 0);
    FeatureRows fr;
    for (const nertools::Sentence& s : sentences) {
        const CodePoints cp = to_code_points(s.text);
        const std::vector<Token> tokens = tokenize(cp.text, tokenizer_options(fc));
        extract_features(cp.text, tokens, fc, gaz, fr);
        std::vector<int> tags(tokens.size(), 0);
        for (const nertools::GoldEntity& e : s.entities) {
            const int label = label_index(e.label);
            if (label < 0)
                continue;
            ++c.entities;
            int first = -1, last = -1;
            for (size_t i = 0; i < tokens.size(); ++i)
                if (tokens[i].start < e.end && e.start < tokens[i].end) {
                    if (first < 0)
                        first = static_cast<int>(i);
                    last = static_cast<int>(i);
                }
            if (first < 0)
                continue;
            if (tokens[first].start == e.start && tokens[last].end == e.end)
                ++c.aligned;
            else if (show_misaligned) {
                auto piece = [&](int from, int to) { return QString::fromUcs4(cp.text.data() + from, to - from); };
                log(QStringLiteral("misaligned %1: [%2] in [%3]")
                        .arg(e.label, piece(e.start, e.end), piece(tokens[first].start, tokens[last].end)));
            }
            // Overlapping gold entities after re-tokenisation: the first wins.
            if (tags[first] != 0)
                continue;
            tags[first] = 1 + 2 * label;
            for (int i = first + 1; i <= last; ++i)
                tags[i] = 2 + 2 * label;
        }
        for (size_t i = 0; i < tokens.size(); ++i) {
            c.rows.insert(c.rows.end(), fr.rows.begin() + fr.offsets[i], fr.rows.begin() + fr.offsets[i + 1]);
            c.row_offsets.push_back(static_cast<uint32_t>(c.rows.size()));
            c.gold.push_back(tags[i]);
            c.token_start.push_back(tokens[i].start);
            c.token_end.push_back(tokens[i].end);
        }
        c.first_token.push_back(static_cast<int>(c.gold.size()));
    }
}

using nertools::splitmix;

// One averaged structured perceptron.
class Learner {
public:
    Learner(size_t rows, int tags, std::vector<int> sentences, uint64_t order_seed, uint64_t drop_seed)
        : T(tags), w(rows * tags, 0.f), u(rows * tags, 0.f), tr((tags + 1) * tags, 0.f), tru((tags + 1) * tags, 0.f),
          order(std::move(sentences)), seed(order_seed), dseed(drop_seed)
    {
    }

    // One pass over the shuffled sentences; `drop_below` leaves out rows whose
    // random draw falls below it (feature dropout).
    void epoch(const Corpus& corpus, uint64_t drop_below, float margin)
    {
        nertools::shuffle(order, seed);
        mistakes = 0;
        for (int s : order) {
            const int a = corpus.first_token[s], b = corpus.first_token[s + 1];
            const int n = b - a;
            if (n == 0)
                continue;
            nertools::sentence_scores(corpus, a, n, drop_below, dseed, w.data(), T, margin, active, active_off, em);
            const int* gold = corpus.gold.data() + a;
            const std::vector<int> pred = viterbi(T, tr, em, n);
            bool wrong = false;
            const float cf = static_cast<float>(c);
            for (int i = 0; i < n; ++i) {
                const int g = gold[i], p = pred[i];
                const int gp = i ? gold[i - 1] : T, pp = i ? pred[i - 1] : T;
                if (g != p) {
                    wrong = true;
                    for (uint32_t r = active_off[i]; r < active_off[i + 1]; ++r) {
                        const size_t base = static_cast<size_t>(active[r]) * T;
                        w[base + g] += 1.f;
                        u[base + g] += cf;
                        w[base + p] -= 1.f;
                        u[base + p] -= cf;
                    }
                }
                if (g != p || gp != pp) {
                    tr[static_cast<size_t>(gp) * T + g] += 1.f;
                    tru[static_cast<size_t>(gp) * T + g] += cf;
                    tr[static_cast<size_t>(pp) * T + p] -= 1.f;
                    tru[static_cast<size_t>(pp) * T + p] -= cf;
                }
            }
            mistakes += wrong;
            c += 1;
        }
    }

    // Adds factor * (averaged weights) = factor * (w - u / c).
    void add_average(std::vector<float>& out, std::vector<float>& out_tr, float factor) const
    {
        const float cf = static_cast<float>(c);
        for (size_t i = 0; i < w.size(); ++i)
            out[i] += factor * (w[i] - u[i] / cf);
        for (size_t i = 0; i < tr.size(); ++i)
            out_tr[i] += factor * (tr[i] - tru[i] / cf);
    }

    long mistakes = 0;

private:
    int T;
    std::vector<float> w, u, tr, tru;
    std::vector<int> order;
    uint64_t seed, dseed;
    double c = 1;
    std::vector<float> em;
    std::vector<uint32_t> active, active_off;
};

// Writes the tokenised corpus for the neural trainer (tools/ner/train_neural.py):
// "KWNERDMP", then little-endian int32 counts (sentences, tokens, feature
// rows, gold entities, hash bits, labels) and arrays: first token per
// sentence (+1), row offsets per token (+1), rows, gold tags, token starts,
// token ends, then per gold entity its sentence, start, end and label.
bool write_dump(const QString& path, const Corpus& c, const std::vector<nertools::Sentence>& sentences,
                const FeatureConfig& fc)
{
    std::vector<int32_t> ent;
    for (size_t s = 0; s < sentences.size(); ++s)
        for (const nertools::GoldEntity& e : sentences[s].entities) {
            const int label = label_index(e.label);
            if (label >= 0)
                ent.insert(ent.end(), {static_cast<int32_t>(s), e.start, e.end, label});
        }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    auto put = [&f](const void* p, size_t n) { f.write(static_cast<const char*>(p), static_cast<qint64>(n)); };
    auto put_ints = [&put](const auto& v) {
        std::vector<int32_t> w(v.begin(), v.end());
        put(w.data(), w.size() * 4);
    };
    put("KWNERDMP", 8);
    const int32_t head[6] = {static_cast<int32_t>(c.first_token.size() - 1), static_cast<int32_t>(c.gold.size()),
                             static_cast<int32_t>(c.rows.size()),  static_cast<int32_t>(ent.size() / 4),
                             static_cast<int32_t>(fc.hash_bits),   static_cast<int32_t>(LABELS.size())};
    put(head, sizeof head);
    put_ints(c.first_token);
    put_ints(c.row_offsets);
    put_ints(c.rows);
    put_ints(c.gold);
    put_ints(c.token_start);
    put_ints(c.token_end);
    put_ints(ent);
    return f.error() == QFileDevice::NoError;
}

std::vector<int16_t> quantise_table(const std::vector<float>& w, float& scale);

TaggerData quantise(const std::vector<float>& w, const std::vector<float>& trans, const FeatureConfig& fc,
                    const Gazetteer& gaz)
{
    TaggerData d;
    d.labels = LABELS;
    d.features = fc;
    d.gazetteer = gaz;
    d.transitions = trans;
    d.weights = quantise_table(w, d.scale);
    return d;
}

// Scores a model as kwerdal-ner eval does: a document's sentences together.
double evaluate(const core::NlpModel& model, const std::vector<nertools::Sentence>& dev, nertools::Score& score)
{
    for (const auto& [first, last] : nertools::documents_of(dev)) {
        std::vector<QString> texts;
        for (size_t i = first; i < last; ++i)
            texts.push_back(dev[i].text);
        const std::vector<std::vector<core::NlpEntity>> found = model.analyse_document(texts);
        for (size_t i = first; i < last; ++i) {
            std::vector<nertools::GoldEntity> predicted;
            for (const core::NlpEntity& e : found[i - first]) {
                const int len = static_cast<int>(to_code_points(e.text).text.size());
                predicted.push_back({e.offset, e.offset + len, e.label});
            }
            score.add(dev[i].entities, predicted);
        }
    }
    return score.micro_f1();
}

uint64_t drop_threshold(double dropout)
{
    return dropout > 0 ? static_cast<uint64_t>(std::min(dropout, 0.9) * 18446744073709551615.0) : 0;
}

using EpochCallback = std::function<bool(int epoch, long mistakes, const std::vector<float>& weights,
                                         const std::vector<float>& transitions)>;

// As train_perceptrons, with CRFs: each learns alone (so the result does not
// depend on the number of threads) and the model is the mean of their
// averaged weights.
void train_crfs(const Corpus& corpus, const std::vector<int>& sentences, size_t rows, const Preset& preset, int epochs,
                int threads, uint64_t seed, const EpochCallback& after_epoch)
{
    const int T = 1 + 2 * static_cast<int>(LABELS.size());
    const uint64_t drop_below = drop_threshold(preset.crf_dropout >= 0 ? preset.crf_dropout : preset.dropout);
    const nertools::CrfOptions options = preset.crf_options;
    const nertools::Sequences seqs{corpus.rows, corpus.row_offsets, corpus.gold, corpus.first_token};
    std::vector<nertools::CrfLearner> learners;
    for (int k = 0; k < preset.ensemble; ++k)
        learners.emplace_back(rows, T, sentences, seed + 1000 * k, 7 + k + (seed ^ 20261217), options);
    for (int epoch = 1; epoch <= epochs; ++epoch) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t from = 0; from < learners.size(); from += static_cast<size_t>(threads)) {
            std::vector<std::thread> running;
            for (size_t k = from; k < std::min(learners.size(), from + static_cast<size_t>(threads)); ++k)
                running.emplace_back([&l = learners[k], &seqs, drop_below] { l.epoch(seqs, drop_below); });
            for (std::thread& t : running)
                t.join();
        }
        long mistakes = 0, skipped = 0;
        double loss = 0;
        std::vector<float> avg(rows * T, 0.f), avg_tr((T + 1) * T, 0.f);
        for (const nertools::CrfLearner& l : learners) {
            mistakes += l.mistakes;
            skipped += l.skipped;
            loss += l.loss;
            l.add_average(avg, avg_tr, 1.0f / static_cast<float>(learners.size()));
        }
        log(QStringLiteral("CRF epoch %1: loss %2 per sentence, %3 sentences skipped, %4 s")
                .arg(epoch)
                .arg(loss / static_cast<double>(std::max<size_t>(1, sentences.size() * learners.size())), 0, 'f', 4)
                .arg(skipped)
                .arg(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0, 'f', 1));
        if (!after_epoch(epoch, mistakes, avg, avg_tr))
            return;
    }
}

// Trains the preset's perceptrons on `sentences` of the corpus, in a table of
// `rows` rows, and hands the mean of their averaged weights to `after_epoch`
// after every epoch; it returns false to stop.
void train_perceptrons(const Corpus& corpus, const std::vector<int>& sentences, size_t rows, const Preset& preset, int epochs,
           int threads, uint64_t seed, const EpochCallback& after_epoch)
{
    const int T = 1 + 2 * static_cast<int>(LABELS.size());
    const uint64_t drop_below = drop_threshold(preset.dropout);
    if (preset.crf) {
        train_crfs(corpus, sentences, rows, preset, epochs, threads, seed, after_epoch);
        return;
    }
    // Several perceptrons that differ only in their seeds learn side by side;
    // the model is the mean of their averaged weights.
    std::vector<Learner> learners;
    for (int k = 0; k < preset.ensemble; ++k)
        learners.emplace_back(rows, T, sentences, seed + 1000 * k, 7 + k + (seed ^ 20261217));
    for (int epoch = 1; epoch <= epochs; ++epoch) {
        // At most `threads` learners at once: the machine is shared.
        for (size_t from = 0; from < learners.size(); from += static_cast<size_t>(threads)) {
            std::vector<std::thread> running;
            for (size_t k = from; k < std::min(learners.size(), from + static_cast<size_t>(threads)); ++k)
                running.emplace_back([&l = learners[k], &corpus, drop_below, &preset] {
                    l.epoch(corpus, drop_below, preset.margin);
                });
            for (std::thread& t : running)
                t.join();
        }
        long mistakes = 0;
        std::vector<float> avg(rows * T, 0.f), avg_tr((T + 1) * T, 0.f);
        for (const Learner& l : learners) {
            mistakes += l.mistakes;
            l.add_average(avg, avg_tr, 1.0f / static_cast<float>(learners.size()));
        }
        if (!after_epoch(epoch, mistakes, avg, avg_tr))
            return;
    }
}

// Tags of one corpus sentence under float weights.
std::vector<int> tag_sentence(const Corpus& c, int s, const std::vector<float>& w, const std::vector<float>& tr,
                              std::vector<float>* scores = nullptr)
{
    const int T = 1 + 2 * static_cast<int>(LABELS.size());
    const int a = c.first_token[s], n = c.first_token[s + 1] - a;
    std::vector<float> em(static_cast<size_t>(n) * T, 0.f);
    for (int i = 0; i < n; ++i)
        for (uint32_t r = c.row_offsets[a + i]; r < c.row_offsets[a + i + 1]; ++r) {
            const float* row = w.data() + static_cast<size_t>(c.rows[r]) * T;
            for (int t = 0; t < T; ++t)
                em[static_cast<size_t>(i) * T + t] += row[t];
        }
    std::vector<int> tags = viterbi(T, tr, em, n);
    if (scores)
        *scores = std::move(em);
    return tags;
}

// First-pass tags of every training sentence from a first pass that did not
// learn from its document ("jack-knifing"): the documents are dealt into
// folds; each fold is tagged by perceptrons trained on the others for as
// many epochs as the shipped first pass had. So the second pass learns from
// first-pass mistakes like those it will see.
// `scores` receives their tag scores.
std::vector<std::vector<int>> held_out_tags(const Corpus& corpus, const std::vector<nertools::Sentence>& sentences,
                                            const Preset& preset, int epochs, int threads,
                                            std::vector<std::vector<float>>& scores)
{
    scores.assign(sentences.size(), {});
    const auto docs = nertools::documents_of(sentences);
    const int folds = std::max(2, preset.folds);
    std::vector<int> fold_of(sentences.size());
    for (size_t d = 0; d < docs.size(); ++d)
        for (size_t i = docs[d].first; i < docs[d].second; ++i)
            fold_of[i] = static_cast<int>(d % static_cast<size_t>(folds));
    std::vector<std::vector<int>> tags(sentences.size());
    for (int f = 0; f < folds; ++f) {
        std::vector<int> learn;
        for (size_t i = 0; i < sentences.size(); ++i)
            if (fold_of[i] != f)
                learn.push_back(static_cast<int>(i));
        const auto t0 = std::chrono::steady_clock::now();
        train_perceptrons(corpus, learn, size_t{1} << preset.features.hash_bits, preset, epochs, threads, 20261217,
              [&](int epoch, long, const std::vector<float>& w, const std::vector<float>& tr) {
                  if (epoch < epochs)
                      return true;
                  for (size_t i = 0; i < sentences.size(); ++i)
                      if (fold_of[i] == f)
                          tags[i] = tag_sentence(corpus, static_cast<int>(i), w, tr, &scores[i]);
                  return false;
              });
        log(QStringLiteral("first pass over held-out part %1 of %2: %3 s")
                .arg(f + 1)
                .arg(folds)
                .arg(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0, 'f', 1));
    }
    return tags;
}

// The code points and corpus tokens of sentences first..last-1, a document.
std::pair<std::vector<std::u32string>, std::vector<std::vector<Token>>> document_texts(
    const Corpus& base, const std::vector<nertools::Sentence>& sentences, size_t first, size_t last)
{
    std::pair<std::vector<std::u32string>, std::vector<std::vector<Token>>> out;
    for (size_t s = first; s < last; ++s) {
        out.first.push_back(to_code_points(sentences[s].text).text);
        std::vector<Token> t;
        for (int i = base.first_token[s]; i < base.first_token[s + 1]; ++i)
            t.push_back({base.token_start[i], base.token_end[i]});
        out.second.push_back(std::move(t));
    }
    return out;
}

// The corpus of the second pass: each token's first-pass rows folded into
// the smaller table, then its document rows.
Corpus document_corpus(const Corpus& base, const std::vector<nertools::Sentence>& sentences,
                       const std::vector<std::vector<int>>& first_tags, uint32_t base_bits, const Preset& preset)
{
    Corpus c;
    c.gold = base.gold;
    c.first_token = base.first_token;
    c.token_start = base.token_start;
    c.token_end = base.token_end;
    c.row_offsets.assign(1, 0);
    const uint32_t fold = base_bits - preset.document_bits;
    for (const auto& [first, last] : nertools::documents_of(sentences)) {
        const auto [texts, tokens] = document_texts(base, sentences, first, last);
        std::vector<TaggedText> tagged;
        for (size_t k = 0; k < texts.size(); ++k)
            tagged.push_back({texts[k], &tokens[k], &first_tags[first + k]});
        std::vector<FeatureRows> doc_rows;
        extract_document_features(tagged, preset.document_groups, preset.document_bits,
                                  static_cast<int>(LABELS.size()), doc_rows);
        for (size_t k = 0; k < texts.size(); ++k) {
            const int a = base.first_token[first + k];
            for (size_t i = 0; i < tokens[k].size(); ++i) {
                for (uint32_t r = base.row_offsets[a + i]; r < base.row_offsets[a + i + 1]; ++r)
                    c.rows.push_back(base.rows[r] >> fold);
                const FeatureRows& d = doc_rows[k];
                c.rows.insert(c.rows.end(), d.rows.begin() + d.offsets[i], d.rows.begin() + d.offsets[i + 1]);
                c.row_offsets.push_back(static_cast<uint32_t>(c.rows.size()));
            }
        }
    }
    return c;
}

// The span stage's examples: the spans of held-out first-pass tags of the
// training documents, each to be classed as the gold entity of exactly its
// tokens or as no entity.
struct SpanExamples {
    std::vector<uint32_t> rows, offsets{0};
    std::vector<int> target;
};

SpanExamples span_examples(const Corpus& base, const std::vector<nertools::Sentence>& sentences,
                           const std::vector<std::vector<int>>& first_tags,
                           const std::vector<std::vector<float>>& first_scores, const Gazetteer& gaz, const Preset& preset)
{
    SpanExamples ex;
    const int L = static_cast<int>(LABELS.size());
    for (const auto& [first, last] : nertools::documents_of(sentences)) {
        const auto [texts, tokens] = document_texts(base, sentences, first, last);
        std::vector<TaggedText> tagged;
        for (size_t k = 0; k < texts.size(); ++k)
            tagged.push_back({texts[k], &tokens[k], &first_tags[first + k], &first_scores[first + k]});
        std::vector<SpanRows> spans;
        extract_span_features(tagged, gaz, preset.span_groups, preset.span_bits, L, spans);
        for (size_t k = 0; k < texts.size(); ++k) {
            const int a = base.first_token[first + k];
            const std::vector<int> gold_tags(base.gold.begin() + a, base.gold.begin() + base.first_token[first + k + 1]);
            std::map<std::pair<int, int>, int> gold;
            for (const TagRun& g : runs_from_tags(gold_tags))
                gold[{g.first, g.last}] = g.label;
            const SpanRows& sr = spans[k];
            for (size_t i = 0; i < sr.spans.size(); ++i) {
                const auto it = gold.find({sr.spans[i].first, sr.spans[i].last});
                ex.target.push_back(it == gold.end() ? L : it->second);
                ex.rows.insert(ex.rows.end(), sr.rows.rows.begin() + sr.rows.offsets[i],
                               sr.rows.rows.begin() + sr.rows.offsets[i + 1]);
                ex.offsets.push_back(static_cast<uint32_t>(ex.rows.size()));
            }
        }
    }
    return ex;
}

// An averaged multiclass perceptron over the span examples; hands the
// averaged weights to `after_epoch` after every epoch.
void train_span_stage(const SpanExamples& ex, const Preset& preset,
                      const std::function<bool(int epoch, long mistakes, const std::vector<float>&)>& after_epoch)
{
    const int C = static_cast<int>(LABELS.size()) + 1;
    const size_t R = size_t{1} << preset.span_bits;
    const uint64_t drop_below = drop_threshold(preset.span_dropout);
    // Perceptrons that differ only in the order they see the spans; the
    // stage is the mean of their averaged tables.
    struct Learner {
        std::vector<float> w, u;
        std::vector<int> order;
        uint64_t seed, drop_seed;
        double c = 1;
    };
    std::vector<Learner> learners;
    for (int k = 0; k < std::max(1, preset.span_ensemble); ++k) {
        Learner l{std::vector<float>(R * C, 0.f), std::vector<float>(R * C, 0.f), std::vector<int>(ex.target.size()),
                  4242 + 1000 * static_cast<uint64_t>(k), 2424 + static_cast<uint64_t>(k)};
        for (size_t i = 0; i < l.order.size(); ++i)
            l.order[i] = static_cast<int>(i);
        learners.push_back(std::move(l));
    }
    std::vector<float> sc(static_cast<size_t>(C));
    std::vector<uint32_t> active;
    for (int epoch = 1; epoch <= preset.span_epochs; ++epoch) {
        long mistakes = 0;
        for (Learner& l : learners) {
            std::vector<float>& w = l.w;
            std::vector<float>& u = l.u;
            for (size_t i = l.order.size(); i > 1; --i)
                std::swap(l.order[i - 1], l.order[splitmix(l.seed) % i]);
            for (int e : l.order) {
                active.clear();
                for (uint32_t r = ex.offsets[e]; r < ex.offsets[e + 1]; ++r)
                    if (drop_below == 0 || splitmix(l.drop_seed) >= drop_below)
                        active.push_back(ex.rows[r]);
                std::fill(sc.begin(), sc.end(), 0.f);
                for (uint32_t row : active)
                    for (int k = 0; k < C; ++k)
                        sc[k] += w[static_cast<size_t>(row) * C + k];
                // A tie with the gold class counts as a mistake, so that
                // learning starts from the all-zero table.
                const int g = ex.target[e];
                int p = g;
                float top = sc[g];
                for (int k = 0; k < C; ++k)
                    if (k != g && sc[k] + preset.margin >= top) {
                        p = k;
                        top = sc[k] + preset.margin;
                    }
                if (p != g) {
                    ++mistakes;
                    const float cf = static_cast<float>(l.c);
                    for (uint32_t row : active) {
                        const size_t b = static_cast<size_t>(row) * C;
                        w[b + g] += 1.f;
                        u[b + g] += cf;
                        w[b + p] -= 1.f;
                        u[b + p] -= cf;
                    }
                }
                l.c += 1;
            }
        }
        std::vector<float> avg(R * C, 0.f);
        const float share = 1.0f / static_cast<float>(learners.size());
        for (const Learner& l : learners)
            for (size_t i = 0; i < avg.size(); ++i)
                avg[i] += share * (l.w[i] - l.u[i] / static_cast<float>(l.c));
        if (!after_epoch(epoch, mistakes, avg))
            return;
    }
}

std::vector<int16_t> quantise_table(const std::vector<float>& w, float& scale)
{
    float maxabs = 1e-6f;
    for (float v : w)
        maxabs = std::max(maxabs, std::fabs(v));
    scale = maxabs / 32767.0f;
    std::vector<int16_t> out(w.size());
    for (size_t i = 0; i < w.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(w[i] / scale));
    return out;
}

// Held-out first-pass tags or scores, saved for experiments: per sentence
// a count, then the values (4 bytes each).
template <typename V>
bool write_cache(const QString& path, const std::vector<std::vector<V>>& values)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    for (const std::vector<V>& t : values) {
        const int32_t n = static_cast<int32_t>(t.size());
        f.write(reinterpret_cast<const char*>(&n), 4);
        f.write(reinterpret_cast<const char*>(t.data()), static_cast<qint64>(t.size() * 4));
    }
    return f.error() == QFileDevice::NoError;
}

template <typename V>
bool read_cache(const QString& path, size_t sentences, std::vector<std::vector<V>>& values)
{
    static_assert(sizeof(V) == 4);
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    size_t at = 0;
    values.assign(sentences, {});
    for (size_t s = 0; s < sentences; ++s) {
        int32_t n = 0;
        if (at + 4 > static_cast<size_t>(all.size()))
            return false;
        std::memcpy(&n, all.constData() + at, 4);
        at += 4;
        if (n < 0 || at + static_cast<size_t>(n) * 4 > static_cast<size_t>(all.size()))
            return false;
        values[s].resize(static_cast<size_t>(n));
        std::memcpy(values[s].data(), all.constData() + at, static_cast<size_t>(n) * 4);
        at += static_cast<size_t>(n) * 4;
    }
    return at == static_cast<size_t>(all.size());
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString shared = QString::fromUtf8(KW_SHARED_DIR);
    QString preset_name, out;
    QString train = shared + QStringLiteral("/data/ner/nkjp_train.jsonl.gz");
    QString dev = shared + QStringLiteral("/data/ner/nkjp_dev.jsonl.gz");
    QString gaz_dir = shared + QStringLiteral("/data/gazetteers");
    int epochs = 0;
    double dropout = -1;
    int bits = 0;
    uint32_t affixes = 0;
    int ensemble = 0;
    int threads = 2;
    int document_groups = -1, document_bits = 0, folds = 0;
    double margin = -1;
    int span_groups = -1, span_bits = 0, span_epochs = 0;
    double span_dropout = -1;
    int document_ensemble = 0, document_epochs = 0, span_ensemble = 0;
    bool show_misaligned = false;
    bool crf = false, document_crf = false;
    double crf_rate = -1, crf_l2 = -1, crf_margin = -1, crf_dropout = -1;
    QString dump_dir, neural_weights, companion, base_model, tags_cache;
    QString companion_weights;  // --companion-weights: factors of the first-pass weight tried
    uint32_t extra_groups = 0, removed_groups = 0;
    int class_min_count = 3;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const bool has_value = i + 1 < args.size();
        if (a == QStringLiteral("--preset") && has_value)
            preset_name = args.at(++i);
        else if (a == QStringLiteral("--train") && has_value)
            train = args.at(++i);
        else if (a == QStringLiteral("--dev") && has_value)
            dev = args.at(++i);
        else if (a == QStringLiteral("--gazetteers") && has_value)
            gaz_dir = args.at(++i);
        else if (a == QStringLiteral("--out") && has_value)
            out = args.at(++i);
        else if (a == QStringLiteral("--epochs") && has_value)
            epochs = args.at(++i).toInt();
        else if (a == QStringLiteral("--dropout") && has_value)
            dropout = args.at(++i).toDouble();
        else if (a == QStringLiteral("--bits") && has_value)
            bits = args.at(++i).toInt();
        else if (a == QStringLiteral("--groups") && has_value)
            extra_groups = args.at(++i).toUInt();
        else if (a == QStringLiteral("--pack-neural") && has_value)
            neural_weights = args.at(++i);
        else if (a == QStringLiteral("--companion") && has_value)
            companion = args.at(++i);
        else if (a == QStringLiteral("--companion-weights") && has_value)
            companion_weights = args.at(++i);
        else if (a == QStringLiteral("--dump") && has_value)
            dump_dir = args.at(++i);
        else if (a == QStringLiteral("--show-misaligned"))
            show_misaligned = true;
        else if (a == QStringLiteral("--ensemble") && has_value)
            ensemble = std::clamp(args.at(++i).toInt(), 1, 8);
        else if (a == QStringLiteral("--document-groups") && has_value)
            document_groups = static_cast<int>(args.at(++i).toUInt() & 31);
        else if (a == QStringLiteral("--base") && has_value)
            base_model = args.at(++i);
        else if (a == QStringLiteral("--held-out-cache") && has_value)
            tags_cache = args.at(++i);
        else if (a == QStringLiteral("--span-groups") && has_value)
            span_groups = static_cast<int>(args.at(++i).toUInt() & KNOWN_SPAN_GROUPS);
        else if (a == QStringLiteral("--span-bits") && has_value)
            span_bits = args.at(++i).toInt();
        else if (a == QStringLiteral("--document-ensemble") && has_value)
            document_ensemble = std::clamp(args.at(++i).toInt(), 1, 8);
        else if (a == QStringLiteral("--span-ensemble") && has_value)
            span_ensemble = std::clamp(args.at(++i).toInt(), 1, 8);
        else if (a == QStringLiteral("--document-epochs") && has_value)
            document_epochs = std::max(1, args.at(++i).toInt());
        else if (a == QStringLiteral("--span-dropout") && has_value)
            span_dropout = args.at(++i).toDouble();
        else if (a == QStringLiteral("--span-epochs") && has_value)
            span_epochs = args.at(++i).toInt();
        else if (a == QStringLiteral("--class-min-count") && has_value)
            class_min_count = std::max(1, args.at(++i).toInt());
        else if (a == QStringLiteral("--margin") && has_value)
            margin = args.at(++i).toDouble();
        else if (a == QStringLiteral("--document-bits") && has_value)
            document_bits = args.at(++i).toInt();
        else if (a == QStringLiteral("--folds") && has_value) {
            folds = std::clamp(args.at(++i).toInt(), 2, 10);
            if (QString::number(folds) != args.at(i))
                log(QStringLiteral("--folds %1: using %2 held-out parts (2 to 10)").arg(args.at(i)).arg(folds));
        }
        else if (a == QStringLiteral("--crf"))
            crf = true;
        else if (a == QStringLiteral("--document-crf"))
            document_crf = true;
        else if (a == QStringLiteral("--crf-rate") && has_value)
            crf_rate = args.at(++i).toDouble();
        else if (a == QStringLiteral("--crf-l2") && has_value)
            crf_l2 = args.at(++i).toDouble();
        else if (a == QStringLiteral("--crf-margin") && has_value)
            crf_margin = args.at(++i).toDouble();
        else if (a == QStringLiteral("--crf-dropout") && has_value)
            crf_dropout = args.at(++i).toDouble();
        else if (a == QStringLiteral("--threads") && has_value)
            threads = std::clamp(args.at(++i).toInt(), 1, 8);
        else if (a == QStringLiteral("--without-groups") && has_value)
            removed_groups = args.at(++i).toUInt();
        else if (a == QStringLiteral("--affixes") && has_value) {
            const uint32_t n = args.at(++i).toUInt();
            affixes = n <= 8 ? n : 0;
        }
        else {
            log(QStringLiteral("usage: kwerdal-ner-train --preset medium|small|neural [--train FILE] [--dev FILE] "
                               "[--gazetteers DIR] [--out FILE] [--epochs N] [--dropout P] [--bits N] [--groups MASK] [--without-groups MASK] [--affixes N] [--ensemble N] [--threads N] [--margin M] [--class-min-count N] [--span-groups MASK] [--span-bits N] [--span-epochs N] [--span-dropout P] [--span-ensemble N] [--base FILE --held-out-cache FILE] [--document-groups MASK] [--document-ensemble N] [--document-epochs N] [--document-bits N] [--folds K] [--crf] [--document-crf] [--crf-rate R] [--crf-l2 L] [--crf-margin M] [--crf-dropout P] [--show-misaligned] [--dump DIR] [--pack-neural WEIGHTS [--companion LINEAR.kwm]]"));
            return 2;
        }
    }
    Preset preset;
    if (!preset_for(preset_name, preset)) {
        log(QStringLiteral("unknown preset '%1' (medium, small or neural)").arg(preset_name));
        return 2;
    }
    if (epochs > 0)
        preset.epochs = epochs;
    if (dropout >= 0)
        preset.dropout = dropout;
    if (bits >= 12 && bits <= 24)
        preset.features.hash_bits = static_cast<uint32_t>(bits);
    preset.features.groups = (preset.features.groups | extra_groups) & ~removed_groups;
    if (ensemble > 0)
        preset.ensemble = ensemble;
    if (affixes > 0)
        preset.features.max_prefix = preset.features.max_suffix = affixes;
    if (document_groups >= 0)
        preset.document_groups = static_cast<uint32_t>(document_groups);
    if (margin >= 0)
        preset.margin = static_cast<float>(margin);
    if (span_groups >= 0)
        preset.span_groups = static_cast<uint32_t>(span_groups);
    if (span_bits >= 12 && span_bits <= 22)
        preset.span_bits = static_cast<uint32_t>(span_bits);
    if (span_epochs > 0)
        preset.span_epochs = span_epochs;
    if (span_dropout >= 0)
        preset.span_dropout = span_dropout;
    if (document_epochs > 0)
        preset.document_epochs = document_epochs;
    if (span_ensemble > 0)
        preset.span_ensemble = span_ensemble;
    if (document_ensemble > 0)
        preset.document_ensemble = document_ensemble;
    if (document_bits >= 12)
        preset.document_bits = static_cast<uint32_t>(document_bits);
    preset.document_bits = std::min(preset.document_bits, preset.features.hash_bits);
    if (folds > 0)
        preset.folds = folds;
    preset.crf = preset.crf || crf;
    preset.document_crf = preset.document_crf || document_crf;
    if (crf_rate > 0)
        preset.crf_options.rate = crf_rate;
    if (crf_l2 >= 0)
        preset.crf_options.l2 = crf_l2;
    if (crf_margin >= 0)
        preset.crf_options.margin = static_cast<float>(crf_margin);
    if (crf_dropout >= 0)
        preset.crf_dropout = crf_dropout;
    if (out.isEmpty())
        out = QString::fromUtf8(KW_SOURCE_DIR) + QStringLiteral("/resources/models/") + preset.model
              + QString::fromUtf8(MODEL_SUFFIX);

    Gazetteer gaz;
    if (!build_gazetteer(gaz_dir, tokenizer_options(preset.features), (preset.features.groups & FG_PLACE_ADJECTIVE) != 0,
                         gaz)) {
        log(QStringLiteral("cannot read the word lists in %1").arg(gaz_dir));
        return 1;
    }
    log(QStringLiteral("word lists: %1 forms").arg(gaz.keys.size()));
    std::vector<nertools::Sentence> train_s, dev_s;
    QString error;
    if (!nertools::read_jsonl(train, train_s, &error) || !nertools::read_jsonl(dev, dev_s, &error)) {
        log(error);
        return 1;
    }
    if (preset.features.groups & FG_WORD_CLASS) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::vector<std::u32string>> words;
        for (const nertools::Sentence& s : train_s) {
            const CodePoints cp = to_code_points(s.text);
            words.emplace_back();
            for (const Token& t : tokenize(cp.text, tokenizer_options(preset.features))) {
                words.back().push_back(cp.text.substr(t.start, t.end - t.start));
                for (char32_t& c : words.back().back())
                    c = lower_cp(c);
            }
        }
        add_word_classes(word_classes(words, class_min_count), gaz);
        log(QStringLiteral("word classes: %1 forms with classes now, %2 s")
                .arg(gaz.keys.size())
                .arg(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0, 'f', 1));
    }
    const FeatureConfig fc = preset.features;
    Corpus corpus;
    build_corpus(train_s, fc, gaz, corpus, show_misaligned);
    if (!neural_weights.isEmpty()) {
        NeuralData nd;
        if (!nertools::read_neural_weights(neural_weights, LABELS, fc, gaz, nd, &error)) {
            log(QStringLiteral("cannot read neural weights %1: %2").arg(neural_weights, error));
            return 1;
        }
        if (!companion.isEmpty() && !nertools::add_companion(nd, companion, dev_s, &error, companion_weights)) {
            log(QStringLiteral("cannot use %1 as companion: %2").arg(companion, error));
            return 1;
        }
        const QByteArray bytes = serialize_neural_model(nd);
        const NeuralTagger model(std::move(*parse_neural_model(bytes, &error)));
        nertools::Score score;
        const auto t0 = std::chrono::steady_clock::now();
        const double f1 = evaluate(model, dev_s, score);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (const QString& line : score.label_lines())
            log(line);
        log(QStringLiteral("neural model: dev F1=%1 persName F1=%2, %3 bytes, dev in %4 s")
                .arg(f1, 0, 'f', 4)
                .arg(score.f1(QStringLiteral("persName")), 0, 'f', 4)
                .arg(bytes.size())
                .arg(secs, 0, 'f', 1));
        QSaveFile f(out);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
            log(QStringLiteral("cannot write %1").arg(out));
            return 1;
        }
        log(QStringLiteral("wrote %1").arg(out));
        return 0;
    }
    if (!dump_dir.isEmpty()) {
        Corpus dev_corpus;
        build_corpus(dev_s, fc, gaz, dev_corpus, false);
        for (const auto& [name, c, s] : {std::tuple{QStringLiteral("train"), &corpus, &train_s},
                                         std::tuple{QStringLiteral("dev"), &dev_corpus, &dev_s}})
            if (!write_dump(dump_dir + u'/' + name + QStringLiteral(".bin"), *c, *s, fc)) {
                log(QStringLiteral("cannot write the %1 dump in %2").arg(name, dump_dir));
                return 1;
            }
        log(QStringLiteral("wrote train.bin and dev.bin in %1").arg(dump_dir));
        return 0;
    }
    const int num_sentences = static_cast<int>(corpus.first_token.size()) - 1;
    log(QStringLiteral("train: %1 sentences, %2 tokens, %3 entities, %4 % on token boundaries")
            .arg(num_sentences)
            .arg(corpus.gold.size())
            .arg(corpus.entities)
            .arg(100.0 * static_cast<double>(corpus.aligned) / std::max(1L, corpus.entities), 0, 'f', 2));

    const size_t R = size_t{1} << fc.hash_bits;
    std::vector<int> all_sentences(static_cast<size_t>(num_sentences));
    for (int i = 0; i < num_sentences; ++i)
        all_sentences[i] = i;
    // Each epoch's model is scored exactly as it would be shipped (read back
    // from its bytes) and the best on dev is kept.
    struct Best {
        double f1 = -1;
        int epoch = 0;
        QByteArray bytes;
    };
    bool failed = false;
    auto consider = [&](const QString& pass, int epoch, long mistakes, const QByteArray& bytes, Best& best) {
        const auto t0 = std::chrono::steady_clock::now();
        std::optional<TaggerData> data = parse_model(bytes, &error);
        if (!data) {
            log(QStringLiteral("model does not read back: %1").arg(error));
            failed = true;
            return false;
        }
        const TaggerModel model(std::move(*data));
        nertools::Score score;
        const double f1 = evaluate(model, dev_s, score);
        log(QStringLiteral("%1epoch %2: %3 sentences wrong, dev F1=%4 persName F1=%5, %6 bytes, scored in %7 s")
                .arg(pass)
                .arg(epoch)
                .arg(mistakes)
                .arg(f1, 0, 'f', 4)
                .arg(score.f1(QStringLiteral("persName")), 0, 'f', 4)
                .arg(bytes.size())
                .arg(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0, 'f', 1));
        if (f1 > best.f1) best = {f1, epoch, bytes};
        return true;
    };
    Best best;
    std::vector<std::vector<int>> first_tags;
    std::vector<std::vector<float>> first_scores;
    // Experiments with the span stage alone: the passes of a trained model
    // and the held-out tags its training saved.
    if (!base_model.isEmpty()) {
        QFile f(base_model);
        if (!f.open(QIODevice::ReadOnly) || !read_cache(tags_cache, train_s.size(), first_tags)
            || !read_cache(tags_cache + QStringLiteral(".scores"), train_s.size(), first_scores)) {
            log(QStringLiteral("--base needs a model file and the --held-out-cache of its training"));
            return 1;
        }
        best.bytes = f.readAll();
        std::optional<TaggerData> d = parse_model(best.bytes, &error);
        if (!d) {
            log(error);
            return 1;
        }
        // With document groups, the document pass is learned again.
        d->spans.reset();
        if (document_groups > 0 && preset.document_groups != 0)
            d->document.reset();
        else
            preset.document_groups = 0;
        best.bytes = serialize_model(*d);
        consider(QStringLiteral("base "), 0, 0, best.bytes, best);
    } else {
        train_perceptrons(corpus, all_sentences, R, preset, preset.epochs, threads, 20261217,
              [&](int epoch, long mistakes, const std::vector<float>& avg, const std::vector<float>& avg_tr) {
                  return consider(QString(), epoch, mistakes, serialize_model(quantise(avg, avg_tr, fc, gaz)), best);
              });
        if (failed)
            return 1;
        log(QStringLiteral("first pass: epoch %1, dev F1=%2, %3 bytes").arg(best.epoch).arg(best.f1, 0, 'f', 4).arg(best.bytes.size()));
        if (preset.document_groups != 0 || preset.span_groups != 0) {
            first_tags = held_out_tags(corpus, train_s, preset, best.epoch, threads, first_scores);
            if (!tags_cache.isEmpty()
                && (!write_cache(tags_cache, first_tags)
                    || !write_cache(tags_cache + QStringLiteral(".scores"), first_scores)))
                log(QStringLiteral("cannot write %1").arg(tags_cache));
        }
    }
    if (preset.document_groups != 0) {
        // The second pass learns from held-out first-pass tags of the
        // training documents and is chosen on the dev documents, whose
        // first-pass tags come from the shipped first pass.
        TaggerData first = *parse_model(best.bytes, &error);
        const Corpus corpus2 = document_corpus(corpus, train_s, first_tags, fc.hash_bits, preset);
        const size_t R2 = size_t{1} << preset.document_bits;
        Best second;
        Preset second_preset = preset;
        if (preset.document_ensemble > 0)
            second_preset.ensemble = preset.document_ensemble;
        second_preset.crf = preset.document_crf;
        train_perceptrons(corpus2, all_sentences, R2, second_preset,
                          preset.document_epochs > 0 ? preset.document_epochs : preset.epochs, threads, 31337,
              [&](int epoch, long mistakes, const std::vector<float>& avg, const std::vector<float>& avg_tr) {
                  TaggerData d = first;
                  DocumentStage ds;
                  ds.groups = preset.document_groups;
                  ds.hash_bits = preset.document_bits;
                  ds.weights = quantise_table(avg, ds.scale);
                  ds.transitions = avg_tr;
                  d.document = std::move(ds);
                  return consider(QStringLiteral("document pass "), epoch, mistakes, serialize_model(d), second);
              });
        if (failed)
            return 1;
        log(QStringLiteral("document pass: epoch %1, dev F1=%2").arg(second.epoch).arg(second.f1, 0, 'f', 4));
        // Kept only when it beats the first pass alone on dev.
        if (second.f1 > best.f1) best = second;
    }
    if (preset.span_groups != 0) {
        // The span stage also learns from the held-out first-pass tags; on
        // dev it relabels what the chosen passes found. Whether it may drop
        // spans is chosen on dev too.
        const TaggerData passes = *parse_model(best.bytes, &error);
        const SpanExamples ex = span_examples(corpus, train_s, first_tags, first_scores, gaz, preset);
        log(QStringLiteral("span stage: %1 spans, %2 not entities")
                .arg(ex.target.size())
                .arg(std::count(ex.target.begin(), ex.target.end(), static_cast<int>(LABELS.size()))));
        Best spans;
        train_span_stage(ex, preset, [&](int epoch, long mistakes, const std::vector<float>& avg) {
            SpanStage ss;
            ss.hash_bits = preset.span_bits;
            ss.weights = quantise_table(avg, ss.scale);
            for (const uint32_t groups : {preset.span_groups & ~uint32_t{SG_DROP}, preset.span_groups | SG_DROP})
                for (const float bias : preset.span_biases) {
                    TaggerData d = passes;
                    ss.groups = groups;
                    ss.bias = bias;
                    d.spans = ss;
                    if (!consider(QStringLiteral("span stage (groups %1, bias %2) ").arg(groups).arg(bias), epoch,
                                  mistakes, serialize_model(d), spans))
                        return false;
                }
            return true;
        });
        if (failed)
            return 1;
        log(QStringLiteral("span stage: epoch %1, dev F1=%2").arg(spans.epoch).arg(spans.f1, 0, 'f', 4));
        if (spans.f1 > best.f1) best = spans;
    }
    if (!write_file(out, best.bytes)) {
        log(QStringLiteral("cannot write %1").arg(out));
        return 1;
    }
    log(QStringLiteral("wrote %1 (dev F1=%2, %3 bytes)").arg(out).arg(best.f1, 0, 'f', 4).arg(best.bytes.size()));
    return 0;
}
