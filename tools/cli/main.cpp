// kwerdal-cli: analysis and anonymisation of PDF files without the window.

#include "cli_report.h"
#include "cli_support.h"

#include "core/anonymize.h"
#include "core/ner.h"
#include "core/ocr.h"
#include "core/pdf_engine.h"
#include "core/pipeline.h"
#include "core/profiles.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Starts Tesseract only when a scanned page needs it, so text documents do
// not pay for probing the program.
class LazyOcr final : public core::OcrRecognizer {
public:
    // The same value is handed to the OcrEngine created below, so the recognizer and its engine
    // use one zoom.
    double zoom() const override { return 3.0; }
    std::vector<core::OcrToken> recognize(const QByteArray& png) override {
        // call_once makes concurrent first calls from parallel files create exactly one engine. A
        // run whose pages never reach recognize never starts it.
        std::call_once(once_, [this] { engine_ = std::make_unique<core::OcrEngine>(QStringLiteral("pol"), zoom()); });
        return engine_->recognize(png);
    }
    // Why scanned pages may have been read badly or not at all (empty: fine or unused).
    QString problem() const {
        // Checks run in order: no engine yet gives empty, an engine that is not ready gives its
        // error, and otherwise any warning. analyze and anonymize call it only after all
        // processing has finished.
        if (!engine_) return {};
        if (!engine_->ready()) return engine_->error();
        return engine_->warning();
    }

private:
    std::once_flag once_;
    std::unique_ptr<core::OcrEngine> engine_;
};

// Owns the optional OCR and NER services. A disabled service stays a null pointer and is passed on
// as such.
struct Services {
    std::unique_ptr<LazyOcr> ocr;
    std::unique_ptr<core::NerDetector> ner;
    explicit Services(const cli::Options& o) {
        if (o.use_ocr) ocr = std::make_unique<LazyOcr>();
        if (o.use_ner) ner = std::make_unique<core::NerDetector>();
    }
    void report(cli::Progress& progress) const {
        if (ocr && !ocr->problem().isEmpty())
            progress.line(QStringLiteral("Uwaga (OCR): %1").arg(ocr->problem()));
    }
};

// The inner try closes the document on any exception before rethrowing. The outer handler finishes
// the bar, prints the error and returns 1, so nothing reaches standard output on failure.
int analyze(const cli::Options& o) {
    const QString file = o.files.first();
    Services services(o);
    cli::Progress progress;
    std::vector<core::Finding> findings;
    QString status;
    int pages = 0;
    try {
        std::unique_ptr<core::PdfDocument> doc = core::open_document(file);
        try {
            pages = doc->page_count();
            core::DetectionPipeline pipeline(core::get_profile(o.profile).categories, o.use_ner,
                                             services.ocr.get(), services.ner.get());
            findings = pipeline.run(*doc, [&](int i, int total, const QString& message) {
                progress.step(i, total, message);
            });
            status = pipeline.ner_status();
        } catch (...) {
            doc->close();
            throw;
        }
        doc->close();
    } catch (...) {
        progress.finish();
        cli::print_err(QStringLiteral("Błąd: %1\n").arg(core::error_message(std::current_exception())));
        return 1;
    }
    // The bar is cleared before the OCR note and the results are printed, so they never share a
    // line with it.
    progress.finish();
    services.report(progress);
    if (o.json) {
        const QByteArray json = cli::findings_json(file, pages, status, findings);
        cli::print_out(QString::fromUtf8(json));
    } else {
        cli::print_out(QStringLiteral("Plik: %1\nStron: %2\n%3\nZnaleziono: %4\n")
                           .arg(file)
                           .arg(pages)
                           .arg(status)
                           .arg(findings.size()));
        cli::print_out(cli::findings_text(findings));
    }
    return 0;
}

int anonymize(const cli::Options& o) {
    Services services(o);
    core::AnonymizeOptions options;
    options.categories = core::get_profile(o.profile).categories;
    options.use_ner = o.use_ner;
    options.ocr = services.ocr.get();
    options.ner = services.ner.get();
    options.style = cli::style_for(o);
    options.footer = cli::footer_for(o);
    options.suffix = o.suffix;
    const int total = static_cast<int>(o.files.size());
    // Workers are capped at the file count: --jobs 8 with 3 files runs 3. parse_args guarantees at
    // least one file, so jobs is at least 1 and the division below is defined.
    const int jobs = std::min(o.jobs, total);
    // Parallel files share the cores with their own OCR read-ahead (each
    // file's own thread reads pages too).
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // Splits the cores across parallel files: 8 cores and 2 jobs gives 8/2-1 = 3 read-ahead
    // threads per file, and 1 core gives 0.
    options.read_ahead = std::max(0, cores / jobs - 1);

    cli::Progress progress;
    std::mutex mutex;
    std::vector<QString> outputs(total);
    std::vector<QString> errors(total);
    std::vector<bool> done(total, false);
    std::vector<core::AnonymizeSummary> summaries(total);
    // printed, finished and the per-index vectors except summaries are touched only under mutex.
    int printed = 0;   // outputs are printed in input order
    int finished = 0;
    std::atomic<int> next{0};

    auto worker = [&] {
        // The atomic next hands out each index exactly once, and a worker stops when its claimed
        // index passes total.
        for (int i = next++; i < total; i = next++) {
            const QString& file = o.files[i];
            {
                std::lock_guard lock(mutex);
                // The bar counts finished files, not the claimed index, so it shows completed
                // work.
                progress.step(finished, total, QStringLiteral("Przetwarzanie: %1").arg(file));
            }
            QString out, error;
            try {
                // summaries[i] is written without the lock because only the worker that claimed i
                // touches it.
                out = core::anonymize_file(file, options, &summaries[i]);
            } catch (...) {
                error = core::error_message(std::current_exception());
            }
            std::lock_guard lock(mutex);
            outputs[i] = out;
            errors[i] = error;
            done[i] = true;
            ++finished;
            if (!error.isEmpty()) progress.line(QStringLiteral("Niepowodzenie: %1 — %2").arg(file, error));
            // Prints outputs in input order: if file 2 finishes before file 1, it waits and is
            // printed right after file 1. Failed files print nothing on standard output, and
            // finish clears the bar before each printed path.
            while (printed < total && done[printed]) {
                if (errors[printed].isEmpty()) {
                    progress.finish();
                    cli::print_out(outputs[printed] + QLatin1Char('\n'));
                }
                ++printed;
            }
        }
    };
    std::vector<std::thread> threads;
    // The calling thread acts as one worker, so only jobs-1 extra threads are started.
    for (int t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (auto& t : threads) t.join();

    progress.step(total, total, QStringLiteral("Zakończono"));
    progress.finish();
    services.report(progress);
    // The report covers every file, failed ones included. A write failure returns 1 before the
    // failure count is printed.
    if (!o.report.isEmpty()) {
        std::vector<cli::ReportEntry> entries;
        for (int i = 0; i < total; ++i) entries.push_back({o.files[i], errors[i], summaries[i]});
        QString report_error;
        if (!cli::write_report(o.report, entries, &report_error)) {
            cli::print_err(report_error + QLatin1Char('\n'));
            return 1;
        }
    }
    const auto failed = std::count_if(errors.begin(), errors.end(), [](const QString& e) { return !e.isEmpty(); });
    if (failed) {
        cli::print_err(QStringLiteral("Nie udało się przetworzyć %1 z %2 plików.\n").arg(failed).arg(total));
        return 1;
    }
    cli::print_err(QStringLiteral("Zanonimizowano %1 plików. Zapisano z sufiksem: %2\n").arg(total).arg(o.suffix));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tobrany"));
    QCoreApplication::setApplicationName(QStringLiteral("Kwerdal"));
    // Qt fills its cache of the program's path on first use without a lock:
    // parallel files looking up fonts at once each stored a copy, and all but
    // one leaked. Filling it here, before any worker starts, leaves them
    // only reading it.
    (void)QCoreApplication::applicationFilePath();
    QString error;
    // mid(1) drops the program name, which parse_args does not expect.
    const std::optional<cli::Options> options = cli::parse_args(QCoreApplication::arguments().mid(1), &error);
    if (!options) {
        cli::print_err(QStringLiteral("kwerdal-cli: %1\n\n").arg(error) + cli::usage_text() +
                       QStringLiteral("Więcej: kwerdal-cli --help\n"));
        // Exit code 2 marks wrong usage, as the help text states.
        return 2;
    }
    // Anything thrown outside analyze and anonymize's own handlers ends here with exit code 1.
    try {
        if (options->command == QStringLiteral("help")) {
            cli::print_out(cli::help_text());
            return 0;
        }
        if (options->command == QStringLiteral("analyze")) return analyze(*options);
        return anonymize(*options);
    } catch (...) {
        cli::print_err(QStringLiteral("Błąd: %1\n").arg(core::error_message(std::current_exception())));
        return 1;
    }
}
