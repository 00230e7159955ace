#pragma once
// Records passed between detection, the PDF engine and the window.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace core {

// A rectangle in PDF points in the page's display space (rotation applied,
// origin top-left, y downwards).
struct RectT {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
    bool operator==(const RectT&) const = default;
};

// RGB with components from 0 to 1.
struct Rgb {
    float r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

enum class Category {
    PESEL,
    NIP,
    REGON,
    DOWOD,
    PASZPORT,
    IBAN,
    EMAIL,
    TELEFON,
    KOD_POCZTOWY,
    DATA,
    IMIE_NAZWISKO,
    ADRES,
    ORGANIZACJA,
    REJESTRACJA,
    INNE,
};

// Every category in declaration order.
const std::vector<Category>& all_categories();
// The Polish display label (also the key of the category filter).
QString category_value(Category c);
// Accent colour "#rrggbb"; categories without an entry get the colour of INNE.
QString category_color(Category c);
// Inverse of category_value; absent for an unknown label.
std::optional<Category> category_from_value(const QString& label);

enum class Source { REGEX, NER, OCR, SEARCH, MANUAL };

QString source_value(Source s);

struct Finding {
    Category category = Category::INNE;
    QString text;
    int page = 0;
    std::vector<RectT> rects;
    Source source = Source::REGEX;
    double confidence = 1.0;
    std::optional<bool> checksum_valid;
    bool accepted = true;
    QString label;
    int id = 0;
    std::optional<Rgb> custom_fill;
    std::optional<QString> custom_label;
    std::optional<QString> custom_mode;
    std::optional<Rgb> custom_text_color;
    std::optional<QString> custom_fontname;

    Finding() = default;
    Finding(Category c, QString t, int p, std::vector<RectT> r)
        : category(c), text(std::move(t)), page(p), rects(std::move(r)) {}

    // Row text: one line, trimmed, at most 42 characters (39 + "…").
    QString summary() const;
    int page_human() const { return page + 1; }
};

struct RedactionStyle {
    QString mode = QStringLiteral("box");
    Rgb fill{0.0f, 0.0f, 0.0f};
    Rgb text_color{1.0f, 1.0f, 1.0f};
    QString label_text;
    bool use_pseudonym = false;
    QString fontname = QStringLiteral("sans:r");
};

struct FooterOptions {
    bool enabled = true;
    QString text = QStringLiteral(
        "Dokument zanonimizowano zgodnie z RODO. Anonimizacji dokonano programem Kwerdal.");
    QString scope = QStringLiteral("all");
    double font_size = 8.0;
    QString fontname = QStringLiteral("sans:r");
    Rgb text_color{0.25f, 0.25f, 0.25f};
};

// Held by value, so two settings objects never share their style or footer.
struct AppSettings {
    RedactionStyle redaction;
    FooterOptions footer;
    bool use_ner = true;
    bool use_ocr = true;
    QString suffix = QStringLiteral("_jawny");
};

// One text added by the user and stamped when saving.
struct TextMarker {
    int page = 0;
    double x = 0, y = 0;
    QString text;
    double size = 11.0;
    QString fontname = QStringLiteral("sans:r");
    QString family;
    bool bold = false;
    bool italic = false;
    Rgb color{0, 0, 0};
    double width = 320.0;
};

constexpr int MANUAL_ID_BASE = 1000000;

}  // namespace core
