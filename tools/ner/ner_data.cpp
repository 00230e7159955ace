/*
 * Loads entity-annotated sentences from a JSON-lines file read through zlib, groups them into
 * document runs and counts exact-match span scores. read_jsonl fills Sentence records whose
 * document id and code-point spans the other functions consume. documents_of splits the list into
 * consecutive runs, Score::add accumulates per-label gold, predicted and correct counts, and the
 * Score readers turn these into precision, recall and F1.
 */
#include "ner_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <zlib.h>

#include <tuple>

namespace nertools {

bool read_jsonl(const QString& path, std::vector<Sentence>& out, QString* error)
{
    // gzread also passes uncompressed data through, so plain JSONL opens the same way. error must
    // be non-null; it is written on every failure.
    gzFile f = gzopen(path.toLocal8Bit().constData(), "rb");
    if (!f) {
        *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    QByteArray all;
    char buf[1 << 16];
    for (;;) {
        const int n = gzread(f, buf, sizeof buf);
        if (n < 0) {
            int code = 0;
            *error = QStringLiteral("cannot read %1: %2").arg(path, QString::fromUtf8(gzerror(f, &code)));
            gzclose(f);
            return false;
        }
        if (n == 0)
            break;
        all.append(buf, n);
    }
    gzclose(f);
    // Line numbers count blank lines too, so messages point at the file's own lines. On a format
    // error, sentences parsed before it stay in out.
    int line_no = 0;
    for (const QByteArray& line : all.split('\n')) {
        ++line_no;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &perr);
        if (!doc.isObject()) {
            *error = QStringLiteral("%1:%2: not a JSON object (%3)").arg(path).arg(line_no).arg(perr.errorString());
            return false;
        }
        const QJsonObject o = doc.object();
        Sentence s;
        s.text = o.value(QStringLiteral("text")).toString();
        const QString id = o.value(QStringLiteral("id")).toString();
        // The document is the text before the last '#' only when that '#' is past index 0:
        // "doc7#3" gives "doc7", while "#3" or an id without '#' gives an empty document.
        if (const qsizetype hash = id.lastIndexOf(u'#'); hash > 0)
            s.document = id.left(hash);
        // Entity bounds are checked against the text's length in code points, not UTF-16 units.
        const int length = static_cast<int>(core::kwnlp::to_code_points(s.text).text.size());
        for (const QJsonValue& v : o.value(QStringLiteral("entities")).toArray()) {
            const QJsonArray e = v.toArray();
            if (e.size() != 3) {
                *error = QStringLiteral("%1:%2: entity is not [start, end, label]").arg(path).arg(line_no);
                return false;
            }
            // toInt(-1) turns a non-integer bound into -1, which the check below rejects.
            GoldEntity g{e.at(0).toInt(-1), e.at(1).toInt(-1), e.at(2).toString()};
            if (g.start < 0 || g.end <= g.start || g.end > length || g.label.isEmpty()) {
                *error = QStringLiteral("%1:%2: entity outside the text").arg(path).arg(line_no);
                return false;
            }
            s.entities.push_back(g);
        }
        out.push_back(std::move(s));
    }
    return true;
}

std::vector<std::pair<size_t, size_t>> documents_of(const std::vector<Sentence>& sentences)
{
    std::vector<std::pair<size_t, size_t>> out;
    // A run extends only over adjacent sentences with the same non-empty document. For example,
    // documents A, A, empty, B give [0,2), [2,3), [3,4), and a document whose sentences are apart
    // yields separate runs.
    for (size_t i = 0; i < sentences.size();) {
        size_t j = i + 1;
        if (!sentences[i].document.isEmpty())
            while (j < sentences.size() && sentences[j].document == sentences[i].document)
                ++j;
        out.emplace_back(i, j);
        i = j;
    }
    return out;
}

void Score::add(const std::vector<GoldEntity>& g, const std::vector<GoldEntity>& p)
{
    for (const GoldEntity& e : g)
        ++gold[e.label];
    for (const GoldEntity& e : p)
        ++predicted[e.label];
    // Merge over sorted copies: each gold span matches at most one equal predicted span, so a span
    // predicted twice but annotated once counts one correct.
    std::vector<GoldEntity> a = g, b = p;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] == b[j]) {
            ++correct[a[i].label];
            ++i;
            ++j;
        } else if (a[i] < b[j]) {
            ++i;
        } else {
            ++j;
        }
    }
}

namespace {
// A zero denominator gives 0 instead of dividing.
double ratio(long a, long b) { return b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0; }
double harmonic(double p, double r) { return p + r > 0 ? 2 * p * r / (p + r) : 0.0; }
long total(const std::map<QString, long>& m)
{
    long t = 0;
    for (const auto& [k, v] : m)
        t += v;
    return t;
}
long get(const std::map<QString, long>& m, const QString& k)
{
    const auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
}
}  // namespace

double Score::micro_p() const { return ratio(total(correct), total(predicted)); }
double Score::micro_r() const { return ratio(total(correct), total(gold)); }
double Score::micro_f1() const { return harmonic(micro_p(), micro_r()); }
double Score::f1(const QString& label) const
{
    return harmonic(ratio(get(correct, label), get(predicted, label)), ratio(get(correct, label), get(gold, label)));
}

QStringList Score::label_lines() const
{
    // Labels seen only in predictions are added with count 0, so every label from either side gets
    // a line, in the map's order.
    std::map<QString, long> labels = gold;
    for (const auto& [k, v] : predicted)
        labels[k] += 0;
    QStringList lines;
    for (const auto& [label, unused] : labels) {
        const double p = ratio(get(correct, label), get(predicted, label));
        const double r = ratio(get(correct, label), get(gold, label));
        lines << QStringLiteral("%1 P=%2 R=%3 F1=%4 gold=%5 predicted=%6")
                     .arg(label)
                     .arg(p, 0, 'f', 4)
                     .arg(r, 0, 'f', 4)
                     .arg(harmonic(p, r), 0, 'f', 4)
                     .arg(get(gold, label))
                     .arg(get(predicted, label));
    }
    return lines;
}

long count_words(const QString& text)
{
    long n = 0;
    bool in_word = false;
    // A word starts at each non-space character that follows whitespace or the text's start; "  a
    // bc " gives 2.
    for (QChar c : text) {
        if (c.isSpace()) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++n;
        }
    }
    return n;
}

}  // namespace nertools
