#pragma once
// Private to the PDF engine's .cpp files: writing new text, filled boxes and
// lines on top of a page's content, and the fonts that text is set in.
//
// Everything is given in display space (the page as shown: rotation applied,
// origin top-left, y downwards). The writer maps display space onto the
// page's own coordinates with the inverse of MuPDF's page transform, so the
// result reads upright on rotated pages and lands where it should on pages
// whose crop box is offset from the media box.
//
// Text is set in an embedded TrueType font (a Type0 font with Identity-H
// glyph codes). Its ToUnicode map is written by us from the characters
// actually set, so extraction gives back exactly the text written.

#include "core/pdf_internal.h"

#include <QString>
#include <map>
#include <string>
#include <vector>

namespace core::pdf_detail {

// The font in the TrueType file at `path`, loaded once per document, for
// measuring; MuPDF's built-in Helvetica when the file cannot be loaded.
fz_font* measuring_font(PdfDocument::Impl& impl, const QString& path);

// The font in the file itself, for embedding; throws PdfError when the file
// cannot be loaded.
fz_font* writing_font(PdfDocument::Impl& impl, const QString& path);

// Width of `s` set in `font` at `size` points (sum of the glyph advances);
// characters × size × 0.5 when measuring fails.
double text_length(fz_context* ctx, fz_font* font, const QString& s, double size);

// One block of text for PageWriter::text_box.
struct TextBox {
    RectT box;                   // display space
    std::vector<QString> lines;  // laid out from the top down, one per entry
    double font_size = 11.0;
    Rgb color;
    QString token = QStringLiteral("sans:r");  // font token
    bool centred = false;        // each line centred in the box, else left-aligned
};

class PageWriter {
public:
    // Throws PdfError for a closed document or a page out of range.
    PageWriter(PdfDocument::Impl& impl, int page_index);

    double width() const { return width_; }    // displayed page size
    double height() const { return height_; }

    void fill(RectT r, Rgb color);
    void line(PointT a, PointT b, Rgb color, double line_width);

    // Queues the lines when all fit into the box; a line wider than the box
    // is broken between characters. Returns the height left below the last
    // line (zero or more), or the missing height (negative), and then queues
    // nothing. Throws PdfError when the font file cannot be embedded.
    double text_box(const TextBox& t);

    // Writes everything queued as one content stream drawn over the page's
    // content, and brings the fonts' ToUnicode maps up to date. Does nothing
    // when nothing is queued. Throws PdfError.
    void commit();

    bool empty() const { return ops_.empty(); }

private:
    struct FontUse {
        fz_font* font = nullptr;  // owned by the document's font cache
        int object = 0;           // number of the font's indirect object
        std::string name;         // resource name in this page
        std::map<int, char32_t> glyphs;  // glyph id -> first character set with it
    };

    FontUse& use_font(const QString& token);

    PdfDocument::Impl& impl_;
    int page_ = 0;
    fz_matrix to_pdf_{};  // display space -> page space
    double width_ = 0, height_ = 0;
    std::string ops_;     // operators in display space
    std::map<std::string, FontUse> fonts_;  // by resource name
};

}  // namespace core::pdf_detail
