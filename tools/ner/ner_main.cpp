// kwerdal-ner eval [--model NAME | --model-file PATH] [--errors] FILE
// Scores a kwnlp model on entity-annotated sentences (JSONL or JSONL.gz) by
// exact spans, per label and micro-averaged, and measures its speed
// (words per second of CPU time of the analysing thread).

#include "ner_data.h"

#include "core/kwnlp.h"
#include "core/kwnlp_model.h"
#include "core/ner.h"

#include <QCoreApplication>

#include <algorithm>
#include <ctime>
#include <cstdio>

namespace {

// Every argument error ends here, so the program exits with status 2 for bad usage and 1 for load
// or read failures.
int usage()
{
    std::fprintf(stderr, "usage: kwerdal-ner eval [--model NAME | --model-file PATH] [--errors] FILE\n");
    return 2;
}

// CPU time of this thread: the speed of one core, whatever else runs.
double thread_seconds()
{
    // Seconds plus nanoseconds as one double, so 3 s and 500000000 ns give 3.5.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void print(const QString& s) { std::printf("%s\n", s.toUtf8().constData()); }

// Missed and spurious spans of one sentence, for looking at a model's mistakes.
void print_errors(const nertools::Sentence& s, const std::vector<nertools::GoldEntity>& predicted)
{
    // Entity bounds are code-point indices; utf16_index maps them to QString positions, so a
    // character outside the BMP spans two UTF-16 units in the printed piece.
    const core::kwnlp::CodePoints cp = core::kwnlp::to_code_points(s.text);
    auto piece = [&](const nertools::GoldEntity& e) {
        return s.text.mid(cp.utf16_index[e.start], cp.utf16_index[e.end] - cp.utf16_index[e.start]);
    };
    // A span counts as found only if an equal GoldEntity is in the other list, as std::find
    // compares with ==.
    auto contains = [](const std::vector<nertools::GoldEntity>& v, const nertools::GoldEntity& e) {
        return std::find(v.begin(), v.end(), e) != v.end();
    };
    for (const auto& e : s.entities)
        if (!contains(predicted, e))
            print(QStringLiteral("missed %1 [%2] | %3").arg(e.label, piece(e), s.text));
    for (const auto& e : predicted)
        if (!contains(s.entities, e))
            print(QStringLiteral("spurious %1 [%2] | %3").arg(e.label, piece(e), s.text));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so args.at(0) must be the "eval" command.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.at(0) != QStringLiteral("eval"))
        return usage();
    QString model_name, model_file, input;
    bool show_errors = false;
    // One positional FILE is taken; a second one, an unknown flag, or --model or --model-file as
    // the last argument without a value all fall to usage.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QStringLiteral("--model") && i + 1 < args.size())
            model_name = args.at(++i);
        else if (args.at(i) == QStringLiteral("--errors"))
            show_errors = true;
        else if (args.at(i) == QStringLiteral("--model-file") && i + 1 < args.size())
            model_file = args.at(++i);
        else if (input.isEmpty() && !args.at(i).startsWith(QStringLiteral("--")))
            input = args.at(i);
        else
            return usage();
    }
    if (input.isEmpty())
        return usage();

    std::shared_ptr<const core::NlpModel> model;
    QString loaded;
    QString error;
    // --model-file wins when both it and --model are given.
    if (!model_file.isEmpty()) {
        model = core::kwnlp::load_model_file(model_file, &error);
        loaded = model_file;
    } else {
        // Without --model, the preferred models are tried in order; each failure is printed and
        // the next is tried, so `error` holds only the last failure if none loads.
        const QStringList names = model_name.isEmpty() ? core::ner_preferred_models() : QStringList{model_name};
        auto lib = core::kwnlp::library();
        for (const QString& name : names) {
            model = lib->load(name, &error);
            if (model) {
                loaded = name;
                break;
            }
            std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        }
    }
    if (!model) {
        std::fprintf(stderr, "no model loaded: %s\n", error.toUtf8().constData());
        return 1;
    }

    std::vector<nertools::Sentence> sentences;
    if (!nertools::read_jsonl(input, sentences, &error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }

    nertools::Score score;
    long words = 0;
    double seconds = 0;
    // A document's sentences go to the model together, as a page's text
    // does in the program: a model may use one sentence to read another.
    for (const auto& [first, last] : nertools::documents_of(sentences)) {
        std::vector<QString> texts;
        for (size_t i = first; i < last; ++i) {
            texts.push_back(sentences[i].text);
            // Words come from count_words over the raw text, not from the model's tokens, so the
            // speed compares across models.
            words += nertools::count_words(sentences[i].text);
        }
        // Only analyse_document is timed; reading, counting and scoring are left out.
        const double t0 = thread_seconds();
        const std::vector<std::vector<core::NlpEntity>> found = model->analyse_document(texts);
        seconds += thread_seconds() - t0;
        for (size_t i = first; i < last; ++i) {
            const nertools::Sentence& s = sentences[i];
            std::vector<nertools::GoldEntity> predicted;
            // at() throws if the model returns fewer result lists than the sentences it was given.
            for (const core::NlpEntity& e : found.at(i - first)) {
                // The end is the offset plus the found text's length in code points, e.g. offset
                // 10 with a six-letter text gives the span 10 to 16.
                const int len = static_cast<int>(core::kwnlp::to_code_points(e.text).text.size());
                predicted.push_back({e.offset, e.offset + len, e.label});
            }
            score.add(s.entities, predicted);
            if (show_errors)
                print_errors(s, predicted);
        }
    }
    print(QStringLiteral("model %1, %2 sentences, %3 words").arg(loaded).arg(sentences.size()).arg(words));
    for (const QString& line : score.label_lines())
        print(line);
    // With no measured time, words per second is reported as 0 rather than divided by zero.
    const long wps = seconds > 0 ? static_cast<long>(static_cast<double>(words) / seconds) : 0;
    print(QStringLiteral("micro P=%1 R=%2 F1=%3 words/s=%4")
              .arg(score.micro_p(), 0, 'f', 4)
              .arg(score.micro_r(), 0, 'f', 4)
              .arg(score.micro_f1(), 0, 'f', 4)
              .arg(wps));
    return 0;
}
