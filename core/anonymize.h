#pragma once
// Anonymises one file without review, as a batch run does: detection, every
// finding accepted, redaction, footer, clean metadata, a free output name.

#include "core/models.h"
#include "core/ocr_types.h"
#include "core/pdf_sanitize.h"
#include "core/pdf_verify.h"

#include <QString>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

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

// What one run did, without any of the data: filled as far as the run got.
struct AnonymizeSummary {
    QString output;  // empty when no output was kept
    int pages = 0;
    std::map<std::pair<Category, Source>, int> applied;  // findings blacked out
    int other_occurrences = 0;  // of them: further places of a found text
    SanitizeReport sanitized;
    std::optional<VerifyResult> verification;  // absent when the run stopped before it
};

// Writes "{base}{suffix}{ext}" (numbered "_2", "_3" … when taken) beside the
// source and returns its path. Throws PdfError (or what detection throws);
// the document is closed on every path and no partial output remains.
// Several calls may run at once, also on the same source: each gets its own
// output name. Every place holding a found text of 3 or more characters is
// blacked out, not just where it was found. The written file is checked
// again; when anything is left (or it cannot be read back) the output is
// deleted and the PdfError says "Wykryto pozostałości danych" with the pages
// and categories concerned.
QString anonymize_file(const QString& path, const AnonymizeOptions& options,
                       AnonymizeSummary* summary = nullptr);

// Throws PdfError when `suffix` holds a path separator: such a "suffix"
// names another folder or file (with "/../" even the source itself), not an
// output beside the source.
void check_suffix(const QString& suffix);

// Opens a document for a background run. An opening failure is a PdfError
// naming the file in Polish, followed by the engine's own reason.
std::unique_ptr<PdfDocument> open_document(const QString& path);

// The user-facing text of any exception: a PdfError's message, what() of a
// standard exception, or a generic Polish text.
QString error_message(std::exception_ptr error);

}  // namespace core
