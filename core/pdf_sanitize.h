#pragma once
// Sanitising that goes with the redaction: the places of a PDF that the page
// does not show but that can still carry personal data (annotations and form
// fields over an area, bookmarks, link targets, structure texts, scripts,
// attachments, thumbnails, private application data, signatures and what
// backs them).

#include "core/models.h"

#include <QString>
#include <vector>

namespace core {

class PdfDocument;

// What sanitise_document removed, by kind (counts only, never content).
struct SanitizeReport {
    int annotations = 0;      // annotations and widgets over an area, with their pop-ups
    int form_values = 0;      // field values holding a finding's text
    int outline_entries = 0;  // bookmarks (with their children) naming a finding
    int links = 0;            // link annotations whose URI holds a finding's text
    int destinations = 0;     // named destinations whose name holds a finding's text, renamed
    int structure_texts = 0;  // /Alt, /ActualText, /E, /T entries holding a finding's text
    int scripts = 0;          // JavaScript and other actions that run code or programs, template pages
    int embedded_files = 0;   // the embedded-files tree, file-attachment annotations, associated files (/AF)
    int thumbnails = 0;
    int piece_info = 0;       // application data: /PieceInfo, pdfTeX's figure data, job tickets
    int signatures = 0;       // signature values removed (fields kept empty), certification and validation data
    int other_texts = 0;      // other strings holding a finding's text (font glyph lists, layer names)
    int total() const;
};

// Text as the comparisons see it: case folded, every run of white space one
// blank, trimmed.
QString normalized_for_match(const QString& text);

// Removes from the open document, for the accepted findings of `findings`,
// everything listed in SanitizeReport. Findings whose normalised text is
// shorter than 3 characters are matched by their areas only. Call it before
// apply_redactions. Throws PdfError; a failure leaves the document partly
// sanitised, and the caller must not write it.
SanitizeReport sanitize_document(PdfDocument& doc, const std::vector<Finding>& findings);

}  // namespace core
