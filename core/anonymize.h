#pragma once
// Anonymises one file without review, as a batch run does: detection, every
// finding accepted, redaction, footer, clean metadata, a free output name.

#include "core/models.h"
#include "core/ocr_types.h"

#include <QString>
#include <exception>
#include <memory>
#include <set>

namespace core {

class NerDetector;
class PdfDocument;

struct AnonymizeOptions {
    std::set<Category> categories;
    bool use_ner = true;
    OcrRecognizer* ocr = nullptr;  // shared, not owned; none means no OCR
    NerDetector* ner = nullptr;    // shared, not owned; none makes a private one when use_ner
    RedactionStyle style;
    FooterOptions footer;
    QString suffix = QStringLiteral("_jawny");
    int read_ahead = -1;  // OCR read-ahead threads per file; -1: one per core
};

// Writes "{base}{suffix}{ext}" (numbered "_2", "_3" … when taken) beside the
// source and returns its path. Throws PdfError (or what detection throws);
// the document is closed on every path and no partial output remains.
// Several calls may run at once, also on the same source: each gets its own
// output name.
QString anonymize_file(const QString& path, const AnonymizeOptions& options);

// Opens a document for a background run. An opening failure is a PdfError
// naming the file in Polish, followed by the engine's own reason.
std::unique_ptr<PdfDocument> open_document(const QString& path);

// The user-facing text of any exception: a PdfError's message, what() of a
// standard exception, or a generic Polish text.
QString error_message(std::exception_ptr error);

}  // namespace core
