/*
 * Opens the document at path on the worker thread and runs the detection pipeline over it,
 * forwarding each step as a progress signal. The document is closed whether the pipeline finishes
 * or throws. The thread then emits finished_ok with the findings and the pipeline's NER status, or
 * failed with the error message.
 */
#include "ui/workers/detection_worker.h"

#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "core/pipeline.h"

#include <exception>
#include <memory>

namespace ui {

DetectionWorker::DetectionWorker(QString path_, std::set<core::Category> categories_, bool use_ner_,
                                 core::OcrRecognizer* ocr, core::NerDetector* ner, QObject* parent)
    : QThread(parent), path(std::move(path_)), categories(std::move(categories_)), use_ner(use_ner_),
      ocr_(ocr), ner_(ner) {
    // Registration lets the findings vector travel through queued connections to receivers on
    // other threads.
    qRegisterMetaType<std::vector<core::Finding>>();
}

DetectionWorker::~DetectionWorker() { wait(); }

void DetectionWorker::run() {
    // Nothing may leave the thread: the outer guard only matters if emitting
    // itself fails (out of memory).
    try {
        std::vector<core::Finding> findings;
        QString status;
        try {
            std::unique_ptr<core::PdfDocument> doc = core::open_document(path);
            try {
                core::DetectionPipeline pipeline(categories, use_ner, ocr_, ner_);
                // The callback runs on this thread, so receivers elsewhere get progress queued.
                findings = pipeline.run(*doc, [this](int i, int total, const QString& message) {
                    emit progress(i, total, message);
                });
                // Read while the pipeline still exists, before it goes out of scope.
                status = pipeline.ner_status();
            } catch (...) {
                // Closed before rethrowing, so a failing pipeline does not leave the document
                // open.
                doc->close();
                throw;
            }
            doc->close();
        } catch (...) {
            // Errors from opening, detection or closing all end here, and no finished_ok follows.
            emit failed(core::error_message(std::current_exception()));
            return;
        }
        emit finished_ok(findings, status);
    } catch (...) {
    }
}

}  // namespace ui
