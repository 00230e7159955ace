#pragma once
// Small PDFs made on the fly for tests, and helpers that read a saved PDF back.
//
// Text is drawn with Liberation Sans embedded (resources/fonts) as a Type0
// font whose ToUnicode map is built from the characters written, so MuPDF
// extracts exactly the text given, Polish letters included. Words are placed
// one by one (no blank glyph is written); the gap between them is the font's
// blank width, which MuPDF's extraction turns back into a blank.
//
// Coordinates given to the builder are in the page's unrotated space with the
// origin at the TOP-LEFT of the media box, y downwards, in points. For a page
// without /Rotate and without an offset crop box this is exactly the display
// space in which PdfDocument reports rectangles.
//
// Example:
//   fixtures::PageSpec p;
//   p.text.push_back({QStringLiteral("Zażółć gęślą jaźń"), 72, 100});
//   fixtures::write_pdf(path, {p});
//   RectT box = fixtures::word_box(QStringLiteral("gęślą"), 72 + fixtures::text_width(
//                                  QStringLiteral("Zażółć "), 12), 100, 12);
//
// All functions throw std::runtime_error on failure.

#include "core/models.h"

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace fixtures {

// One line of text; blanks separate words. (x, baseline) is where the first
// word's baseline starts.
struct TextRun {
    QString text;
    double x = 72;
    double baseline = 100;
    double size = 12;
};

// An RGB image drawn into rect (top-left coordinates as above). Its left half
// is `left`, its right half `right` (same colour by default).
struct ImageSpec {
    core::RectT rect{72, 400, 272, 600};
    core::Rgb left{1, 0, 0};
    core::Rgb right{1, 0, 0};
    int pixels_w = 64;
    int pixels_h = 64;
};

struct PageSpec {
    double width = 595;   // A4 media box
    double height = 842;
    int rotate = 0;       // /Rotate written as given
    // Crop box in top-left coordinates of the media box; none = media box.
    std::optional<core::RectT> crop;
    std::vector<TextRun> text;
    std::vector<ImageSpec> images;
};

struct DocOptions {
    // Info dictionary entries, e.g. {"Author", "Jan Kowalski"}.
    QMap<QString, QString> info;
    // XMP packet to attach as /Metadata of the catalogue (none when empty).
    QByteArray xmp;
    // Encryption (AES-256) when either password is non-empty.
    QString user_password;
    QString owner_password;
};

QByteArray make_pdf(const std::vector<PageSpec>& pages, const DocOptions& options = {});
void write_pdf(const QString& path, const std::vector<PageSpec>& pages,
               const DocOptions& options = {});

// A page with one TextRun per line, starting at (x, first_baseline), lines
// `leading` points apart.
PageSpec lines_page(const QStringList& lines, double x = 72, double first_baseline = 100,
                    double size = 12, double leading = 20);

// Metrics of the fixture font.
QString font_path();
double text_width(const QString& text, double size);
// Box MuPDF reports for `word` drawn at (x, baseline): font ascender to
// descender, in top-left coordinates.
core::RectT word_box(const QString& word, double x, double baseline, double size);

// Reading a PDF file back with MuPDF.
int page_count(const QString& path);
QString extract_text(const QString& path);           // all pages, plain text
QString extract_page_text(const QString& path, int page);
QStringList extract_words(const QString& path);      // all pages, split at whitespace
QImage render_page(const QString& path, int page, double zoom = 1.0);  // RGB888, no alpha
QMap<QString, QString> info_entries(const QString& path);  // Info dictionary as text
bool has_xmp(const QString& path);                    // catalogue has /Metadata

}  // namespace fixtures
