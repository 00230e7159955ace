/*
 * Anonymises each listed file in turn on the worker thread, using one set of options built from
 * the copied settings and the lent services. It reports progress before each file and once at the
 * end, then either finished_ok with the outputs or failed.
 */
#include "ui/workers/batch_worker.h"

#include "core/anonymize.h"

#include <exception>

namespace ui {

BatchWorker::BatchWorker(QStringList files_, std::set<core::Category> categories_, bool use_ner_,
                         core::OcrRecognizer* ocr, core::NerDetector* ner, core::RedactionStyle style_,
                         core::FooterOptions footer_, QString suffix_, QObject* parent)
    : QThread(parent), files(std::move(files_)), categories(std::move(categories_)), use_ner(use_ner_),
      style(std::move(style_)), footer(std::move(footer_)), suffix(std::move(suffix_)), ocr_(ocr),
      ner_(ner) {}

// Blocking here keeps the members that run reads alive until the thread is done.
BatchWorker::~BatchWorker() { wait(); }

void BatchWorker::run() {
    try {
        const int total = static_cast<int>(files.size());
        QStringList outputs;
        core::AnonymizeOptions options;
        options.categories = categories;
        options.use_ner = use_ner;
        options.ocr = ocr_;
        options.ner = ner_;
        options.style = style;
        options.footer = footer;
        options.suffix = suffix;
        for (int i = 0; i < total; ++i) {
            // Index is zero-based: three files report 0, 1 and 2 of 3, then 3 of 3 at the end.
            emit progress(i, total, QStringLiteral("Przetwarzanie: %1").arg(files[i]));
            try {
                outputs << core::anonymize_file(files[i], options);
            } catch (...) {
                // The first failing file ends the batch: later files are not tried and finished_ok
                // is not emitted.
                emit failed(core::error_message(std::current_exception()));
                return;
            }
        }
        // An empty list reports 0 of 0 and emits finished_ok with no outputs.
        emit progress(total, total, QStringLiteral("Zakończono"));
        emit finished_ok(outputs);
    } catch (...) {
    }
}

}  // namespace ui
