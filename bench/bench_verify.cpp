// Time of the check of a written file (verify_output) on the 500-page corpus
// contract: the planted items are blacked out (with every other place of
// their texts), the file is written, then checked.
//
// Usage: bench_verify [CORPUS_DIR] [ROUNDS] [THREADS…]
//   Without CORPUS_DIR the corpus is generated into a temporary folder with
//   python3 .../bench/make_corpus.py (about half a minute). ROUNDS default 3;
//   the median is printed. THREADS: page-reading threads to time, one line
//   each (default: the check's own choice).
#include "core/pdf_engine.h"
#include "core/pdf_verify.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The temporary folder holds both a generated corpus and the written output, and is removed
    // when main returns.
    QTemporaryDir tmp;
    QString corpus = args.size() > 1 ? args[1] : QString();
    // Non-numeric round counts give 0 from toInt and are raised to 1.
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    if (corpus.isEmpty()) {
        corpus = tmp.filePath(QStringLiteral("corpus"));
        const QString script = QStringLiteral(KW_SHARED_DIR "/bench/make_corpus.py");
        if (!QFile::exists(script)) {
            std::printf("no corpus generator at %s\n", qPrintable(script));
            return 1;
        }
        std::printf("generating the corpus…\n");
        // Flushed so the message shows before the generator's long run and its own output.
        std::fflush(stdout);
        // execute blocks until the script ends and returns its exit code; a script that fails,
        // crashes or cannot be started gives a nonzero value and stops the bench.
        if (QProcess::execute(QStringLiteral("/usr/bin/python3"), {script, corpus}) != 0) {
            std::printf("corpus generation failed\n");
            return 1;
        }
    }
    const QString src = corpus + QStringLiteral("/contract_500p.pdf");
    QFile truth_file(corpus + QStringLiteral("/contract_500p.truth.json"));
    if (!truth_file.open(QIODevice::ReadOnly)) {
        std::printf("missing %s\n", qPrintable(truth_file.fileName()));
        return 1;
    }
    std::vector<core::Finding> findings;
    // Each truth item gives a text, a 1-based page and a four-number bbox; pages become 0-based
    // here. Unreadable JSON gives an empty array and so no findings.
    for (const auto& v : QJsonDocument::fromJson(truth_file.readAll()).object().value(QStringLiteral("items")).toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonArray b = o.value(QStringLiteral("bbox")).toArray();
        findings.emplace_back(core::Category::INNE, o.value(QStringLiteral("text")).toString(),
                              o.value(QStringLiteral("page")).toInt() - 1,
                              std::vector<core::RectT>{{float(b[0].toDouble()), float(b[1].toDouble()),
                                                        float(b[2].toDouble()), float(b[3].toDouble())}});
    }
    const QString out = tmp.filePath(QStringLiteral("contract_500p_jawny.pdf"));
    int pages = 0;
    {
        // The scope closes the document after saving, before the check reads the written file.
        core::PdfDocument doc(src);
        pages = doc.page_count();
        // The other places of the same texts are added to the findings, so they are both blacked
        // out and handed to the check.
        const std::vector<core::Finding> more = core::other_occurrences(doc, findings);
        findings.insert(findings.end(), more.begin(), more.end());
        core::redact_document(doc, findings, {});
        doc.add_footer({});
        doc.clean_metadata();
        doc.save_anonymized(out);
    }
    std::vector<int> thread_counts;
    // Thread counts come from the fourth argument on; negative values become 0, which stands for
    // the check's own choice.
    for (qsizetype k = 3; k < args.size(); ++k) thread_counts.push_back(std::max(0, args[k].toInt()));
    if (thread_counts.empty()) thread_counts.push_back(0);
    for (int threads : thread_counts) {
        // Set before the rounds, so every round of one line uses the same thread count.
        core::set_verify_threads_for_testing(threads);
        std::vector<double> ms;
        core::VerifyResult result;
        for (int r = 0; r < rounds; ++r) {
            QElapsedTimer t;
            t.start();
            // Only the last round's result is reported as clean or not.
            result = core::verify_output(out, findings, {{}, core::FooterOptions{}});
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        // ms is sorted, so the middle element is the median and the printed range runs from the
        // fastest to the slowest round.
        const double median = ms[ms.size() / 2];
        const QString how = threads > 0 ? QStringLiteral("%1 threads").arg(threads) : QStringLiteral("default threads");
        // Dividing by max(1, pages) avoids a division by zero when the document reports no pages.
        std::printf("verify_output, %d pages, %zu findings, %s: %.0f ms (%.2f ms/page; %.0f-%.0f), median of %d; %s (%zu hits)\n",
                    pages, findings.size(), qPrintable(how), median, median / std::max(1, pages), ms.front(), ms.back(),
                    rounds, result.clean() ? "clean" : "NOT clean", result.hits.size());
    }
    return 0;
}
