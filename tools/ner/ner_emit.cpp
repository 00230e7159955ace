// kwerdal-ner-emit --model LINEAR.kwm --out FILE DATA.jsonl[.gz]
// Writes a linear kwnlp model's first-pass tag scores of every token of the
// data's sentences, for tools/ner/train_neural.py (--linear-scores): the
// network learns on top of scores of models that did not see the sentence.
// Format: "KWNEREMT", int32 sentences, tokens, tags, then int32 tokens per
// sentence, float32 scores (tokens x tags) and the model's transitions
// ((tags + 1) x tags), little-endian.

#include "ner_data.h"

#include "core/kwnlp_model.h"
#include "core/kwnlp_tokenizer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

using namespace core::kwnlp;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString model_path, out_path, data_path;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--model") && i + 1 < args.size())
            model_path = args[++i];
        else if (args[i] == QStringLiteral("--out") && i + 1 < args.size())
            out_path = args[++i];
        else
            data_path = args[i];
    }
    if (model_path.isEmpty() || out_path.isEmpty() || data_path.isEmpty()) {
        std::fprintf(stderr, "usage: kwerdal-ner-emit --model LINEAR.kwm --out FILE DATA.jsonl[.gz]\n");
        return 2;
    }
    QString error;
    QFile f(model_path);
    std::optional<TaggerData> data;
    if (f.open(QIODevice::ReadOnly))
        data = parse_model(f.readAll(), &error);
    else
        error = f.errorString();
    std::vector<nertools::Sentence> sentences;
    if (!data || !nertools::read_jsonl(data_path, sentences, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    const TaggerModel model(std::move(*data));
    std::vector<int32_t> counts;
    std::vector<float> scores;
    for (const nertools::Sentence& s : sentences) {
        const CodePoints cp = to_code_points(s.text);
        const std::vector<Token> tokens = tokenize(cp.text, tokenizer_options(model.data().features));
        const std::vector<float> em = model.emissions(cp.text, tokens);
        counts.push_back(static_cast<int32_t>(tokens.size()));
        scores.insert(scores.end(), em.begin(), em.end());
    }
    QSaveFile out(out_path);
    const int32_t head[3] = {static_cast<int32_t>(counts.size()),
                             static_cast<int32_t>(scores.size() / static_cast<size_t>(model.data().num_tags())),
                             model.data().num_tags()};
    bool ok = out.open(QIODevice::WriteOnly);
    ok = ok && out.write("KWNEREMT", 8) == 8;
    ok = ok && out.write(reinterpret_cast<const char*>(head), sizeof head) == sizeof head;
    ok = ok && out.write(reinterpret_cast<const char*>(counts.data()), static_cast<qint64>(counts.size() * 4))
                   == static_cast<qint64>(counts.size() * 4);
    ok = ok && out.write(reinterpret_cast<const char*>(scores.data()), static_cast<qint64>(scores.size() * 4))
                   == static_cast<qint64>(scores.size() * 4);
    const std::vector<float>& tr = model.data().transitions;
    ok = ok && out.write(reinterpret_cast<const char*>(tr.data()), static_cast<qint64>(tr.size() * 4))
                   == static_cast<qint64>(tr.size() * 4);
    if (!ok || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", out_path.toUtf8().constData());
        return 1;
    }
    return 0;
}
