/*
 * Builds the anonymised copy in one pass. write_anonymized opens its own PdfDocument on the
 * source, and a CloseGuard closes it however the function ends. Only the accepted findings reach
 * redact_document, while verify_output gets all of them. same_file compares absolute paths first
 * and then canonical ones.
 */
#include "ui/save_workflow.h"

#include "core/pdf_engine.h"

#include <QFileInfo>

namespace ui {

namespace {

// The marker's box width, for markers made before widths were kept.
constexpr double DEFAULT_TEXT_WIDTH = 320.0;

// Closes the document from its destructor, so doc.close() runs on a normal return and on every
// throw; being declared after doc, it is destroyed before doc is.
struct CloseGuard {
    core::PdfDocument& doc;
    ~CloseGuard() { doc.close(); }
};

}  // namespace

std::vector<core::Finding> accepted_findings(const std::vector<core::Finding>& findings) {
    std::vector<core::Finding> accepted;
    for (const core::Finding& f : findings) {
        if (f.accepted)
            accepted.push_back(f);
    }
    return accepted;
}

SaveOutcome write_anonymized(const QString& source, const QString& destination,
                      const std::vector<core::Finding>& findings,
                      const std::vector<core::TextMarker>& markers, const core::RedactionStyle& style,
                      const core::FooterOptions& footer, const std::function<void()>& before_write) {
    core::PdfDocument doc(source);
    CloseGuard guard{doc};
    for (const core::TextMarker& m : markers) {
        // Markers saved without a font name get "sans:r", and a width of zero or less becomes
        // DEFAULT_TEXT_WIDTH, so a marker with width 0 gets a 320-wide box.
        const QString font = m.fontname.isEmpty() ? QStringLiteral("sans:r") : m.fontname;
        const double width = m.width > 0 ? m.width : DEFAULT_TEXT_WIDTH;
        doc.add_text(m.page, core::RectT{float(m.x), float(m.y), 0, 0}, m.text, m.size, m.color, font, width);
    }
    SaveOutcome outcome;
    outcome.sanitized = core::redact_document(doc, accepted_findings(findings), style);
    doc.add_footer(footer);
    doc.clean_metadata();
    if (before_write)
        before_write();
    doc.save_anonymized(destination);
    try {
        // All findings: those left unaccepted mark places the user chose to keep.
        outcome.verification = core::verify_output(destination, findings, core::VerifyOptions{style, footer});
    } catch (const core::PdfError& e) {
        // By this point the file already exists at destination, so a failed check is rethrown with
        // the original message, prefixed by a note that the file was saved but not checked.
        throw core::PdfError(QStringLiteral("Plik zapisano, ale nie można go sprawdzić: %1").arg(e.message()));
    }
    return outcome;
}

bool same_file(const QString& destination, const QString& displayed) {
    const QFileInfo a(destination);
    const QFileInfo b(displayed);
    if (a.absoluteFilePath() == b.absoluteFilePath())
        return true;
    // Two spellings of one existing file (a link, "..") replace it just the same.
    const QString ca = a.canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so a destination not yet on disk
    // never matches by this test.
    return !ca.isEmpty() && ca == b.canonicalFilePath();
}

}  // namespace ui
