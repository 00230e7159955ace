#pragma once
// Writing the anonymised copy of a reviewed document, apart from the window
// so that it can be run and checked on its own.

#include "core/models.h"
#include "core/pdf_sanitize.h"
#include "core/pdf_verify.h"

#include <QString>
#include <functional>
#include <vector>

namespace ui {

// The findings that will be blacked out, in list order.
std::vector<core::Finding> accepted_findings(const std::vector<core::Finding>& findings);

// What a save did: what sanitising removed and what the check of the
// written file found.
struct SaveOutcome {
    core::SanitizeReport sanitized;
    core::VerifyResult verification;
};

// Opens a fresh copy of `source`, stamps the added texts, sanitises and
// applies the accepted findings (so a text lying under a black-out goes with
// everything else under it), stamps the footer, cleans the metadata and writes `destination`
// through a temporary file and one atomic replace. `before_write` runs once
// the copy is ready, just before the file is written. Then the written file
// is read back and checked; a file with remnants is kept for the user to
// inspect and the outcome lists them. Throws core::PdfError (or what
// `before_write` throws); the working copy is closed on every path and on a
// failure before the write nothing at `destination` has changed.
SaveOutcome write_anonymized(const QString& source, const QString& destination,
                      const std::vector<core::Finding>& findings,
                      const std::vector<core::TextMarker>& markers, const core::RedactionStyle& style,
                      const core::FooterOptions& footer,
                      const std::function<void()>& before_write = {});

// True when writing `destination` replaces the file at `displayed`.
bool same_file(const QString& destination, const QString& displayed);

}  // namespace ui
