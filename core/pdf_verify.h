#pragma once
// Proof after writing: the saved file is opened again and every place that
// can carry text is searched for what was meant to be removed. Also the
// redaction step shared by every save path (sanitising, then the black-outs),
// so no path can forget half of it.

#include "core/models.h"
#include "core/pdf_sanitize.h"

#include <QString>
#include <optional>
#include <vector>

namespace core {

class PdfDocument;

// Where a remnant was found.
enum class Channel {
    PAGE_TEXT,    // words of a page (hidden layers shown, annotation appearances included)
    AREA,         // a word lying inside an accepted area
    ANNOTATION,   // annotation texts (contents, author, subject, rich text)
    FORM,         // form field values and choices
    OUTLINE,      // bookmark titles
    LINK,         // link targets (URI, file names)
    STRUCTURE,    // structure-tree /Alt, /ActualText, /E, /T
    INFO,         // document information dictionary
    XMP,          // XMP metadata streams
    ATTACHMENT,   // embedded files
    SCRIPT,       // JavaScript
    OTHER,        // any other string of the file
    REVISION,     // an earlier revision kept by an incremental update
};

QString channel_key(Channel c);    // "page_text", "area", … (for machine-read reports)
QString channel_label(Channel c);  // Polish, for people

// One remnant. Never carries the data itself.
struct VerifyHit {
    int page = -1;                     // from 0; -1: the document as a whole
    std::optional<Category> category;  // absent when no single finding is concerned
    Channel channel = Channel::OTHER;
    bool operator==(const VerifyHit&) const = default;
};

struct VerifyResult {
    std::vector<VerifyHit> hits;  // each (page, category, channel) once, in page order
    bool clean() const { return hits.empty(); }
};

// What the saver drew on purpose and the check must not take for a remnant.
struct VerifyOptions {
    RedactionStyle style;   // gives the labels drawn on the bars
    FooterOptions footer;   // the footer text, at the bottom of the pages
};

// Reopens `path` and looks, for every accepted finding, for its text
// (compared without regard to case and white-space runs) in every channel,
// and for words other than bar labels and the footer inside its areas.
// Findings shorter than 3 characters are checked by their areas only. An
// occurrence lying on a finding the user left unaccepted is the user's
// choice and is not reported. Throws PdfError when the file cannot be read.
VerifyResult verify_output(const QString& path, const std::vector<Finding>& findings,
                           const VerifyOptions& options = {});

// "Strona 3: PESEL (tekst strony)", one line per hit; never the data.
QString verify_summary(const VerifyResult& result);
// The failure text of a run without review: the title and the summary.
QString verify_failure_message(const VerifyResult& result);

// Text found once is data wherever it stands: the other occurrences (3 or
// more characters) of accepted findings' texts in the document's page
// indexes, as accepted findings of the same category and source, on places
// no accepted finding covers yet. Used by runs without review.
std::vector<Finding> other_occurrences(PdfDocument& doc, const std::vector<Finding>& findings);

// Sanitises the document for the accepted findings and applies them: the one
// redaction step of every save. Throws PdfError.
SanitizeReport redact_document(PdfDocument& doc, const std::vector<Finding>& findings,
                               const RedactionStyle& style);

// For tests only: redact_document leaves out the black-outs of this page
// (-1, the default: none), as a faulty save would.
void set_redaction_skip_page_for_testing(int page);

// For tests and measurements: the check of a written file reads pages on
// this many threads (0, the default: chosen by the cores and the pages).
void set_verify_threads_for_testing(int threads);

}  // namespace core
