/*
 * Runs the sanitising for a set of findings. sanitize_document checks that the document is open,
 * wraps its context and PDF in a PdfObjects view, and hands it to a Sanitizer. The Sanitizer keeps
 * only accepted findings. Their normalised texts of three or more characters become needles, and
 * their rectangles become areas for each page. run() calls the passes in a fixed order, and every
 * pass adds its counts to one shared report. matches() gives all passes the same comparison
 * through normalized_for_match.
 */
#include "core/pdf_sanitize.h"

#include "core/pdf_engine.h"
#include "core/pdf_sanitize_internal.h"

#include <algorithm>

namespace core {

using namespace pdf_detail;

int SanitizeReport::total() const {
    return annotations + form_values + outline_entries + links + destinations + structure_texts + scripts +
           embedded_files + thumbnails + piece_info + signatures + other_texts;
}

// Runs of ASCII white space (what "\\s" matches without Unicode properties)
// become one blank; trimmed() also drops Unicode blanks at both ends. Text
// that is not valid UTF-16 keeps its inner blanks, as the pattern engine
// refuses such a subject. Called for every word of every page, so by hand.
QString normalized_for_match(const QString& text) {
    const QString folded = text.toCaseFolded();
    if (!folded.isValidUtf16()) return folded.trimmed();
    QString out;
    out.reserve(folded.size());
    bool blank = false;
    for (const QChar c : folded) {
        const char16_t u = c.unicode();
        // Only a space or the codes 0x09 to 0x0D count as blank here, so "a \t\nb" folds to "a b".
        if (u == u' ' || (u >= 0x09 && u <= 0x0D)) {
            if (!blank) out += QLatin1Char(' ');
            blank = true;
        } else {
            out += c;
            blank = false;
        }
    }
    return out.trimmed();
}

namespace sanitize_detail {

Sanitizer::Sanitizer(const PdfObjects& mu, const std::vector<Finding>& findings) : mu_(mu) {
    for (const Finding& f : findings) {
        if (!f.accepted) continue;
        const QString needle = normalized_for_match(f.text);
        // A finding too short to be a needle still adds its areas, so annotations over it are
        // caught.
        if (needle.size() >= 3) needles_.insert(needle);
        for (const RectT& r : f.rects)
            areas_[f.page].push_back(fz_make_rect(std::min(r.x0, r.x1), std::min(r.y0, r.y1),
                                                  std::max(r.x0, r.x1), std::max(r.y0, r.y1)));
    }
}

SanitizeReport Sanitizer::run() {
    pdf_obj* root = mu_.root();
    document_level(root);
    form_fields(root);
    const int pages = mu_.page_count();
    for (int i = 0; i < pages; ++i) page_level(i);
    if (pdf_obj* outlines = mu_.get(root, "Outlines"); mu_.kind(outlines) == 1) {
        prune_outline(outlines, 0);
        // recount runs after prune_outline, so it sees the entries that are left.
        recount(outlines, 0);
    }
    if (pdf_obj* tree = mu_.get(root, "StructTreeRoot"); mu_.kind(tree) == 1) structure(tree, 0);
    destination_names(root);
    associated_files();
    // Without needles, matches() always returns false, so these text-only passes are skipped.
    if (!needles_.empty()) {
        layer_configurations(root);
        private_catalogue_data(root);
        page_labels(mu_.get(root, "PageLabels"), 0);
        undrawn_streams();
        every_object();
    }
    return report_;
}

bool Sanitizer::first_visit(pdf_obj* obj, std::set<int>& seen) const {
    const int num = mu_.num(obj);
    // Objects whose number is 0 or below are treated as new on every visit; only numbered objects
    // are tracked in seen.
    return num <= 0 || seen.insert(num).second;
}

bool Sanitizer::matches(const QString& text) const {
    if (text.isEmpty() || needles_.empty()) return false;
    const QString hay = normalized_for_match(text);
    for (const QString& n : needles_)
        if (hay.contains(n)) return true;
    return false;
}

bool Sanitizer::matches_obj(pdf_obj* obj) const {
    const int k = mu_.kind(obj);
    // Kind 3 is compared as text and kind 2 is searched element by element; any other kind never
    // matches.
    if (k == 3) return matches(mu_.text(obj));
    if (k == 2) {
        const int n = mu_.array_len(obj);
        for (int i = 0; i < n; ++i)
            if (matches_obj(mu_.at(obj, i))) return true;
    }
    return false;
}

}  // namespace sanitize_detail

SanitizeReport sanitize_document(PdfDocument& doc, const std::vector<Finding>& findings) {
    PdfDocument::Impl* impl = doc.impl();
    if (!impl || !impl->pdf) raise(QStringLiteral("Dokument jest zamknięty."));
    const PdfObjects mu(impl->ctx, impl->pdf);
    return sanitize_detail::Sanitizer(mu, findings).run();
}

}  // namespace core
