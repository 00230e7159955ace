#pragma once
// Pattern detection of personal data in one page's text: regular expressions,
// check digits and context keywords. Offsets are Unicode code points.

#include "core/models.h"

#include <QString>
#include <optional>
#include <set>
#include <vector>

namespace core {

// One hit as a half-open range [start, end) of code points of the searched text.
struct Span {
    int start = 0;
    int end = 0;
    QString text;
    Category category = Category::INNE;
    Source source = Source::REGEX;
    double confidence = 1.0;
    std::optional<bool> checksum_valid;

    Span() = default;
    Span(int s, int e, QString t, Category c, Source src = Source::REGEX, double conf = 1.0,
         std::optional<bool> valid = std::nullopt)
        : start(s), end(e), text(std::move(t)), category(c), source(src), confidence(conf),
          checksum_valid(valid) {}
    int length() const { return end - start; }
    bool operator==(const Span&) const = default;
};

// The twelve categories the patterns can find, in the order of their passes.
inline const std::vector<Category> REGEX_CATEGORIES{
    Category::EMAIL,   Category::IBAN,     Category::PESEL,   Category::NIP,
    Category::REGON,   Category::DOWOD,    Category::PASZPORT, Category::TELEFON,
    Category::KOD_POCZTOWY, Category::ADRES, Category::DATA,  Category::REJESTRACJA};
// Enabled when a detector is given no categories (no dates, no plates).
inline const std::set<Category> DEFAULT_ENABLED{
    Category::PESEL, Category::NIP,   Category::REGON,   Category::DOWOD,        Category::PASZPORT,
    Category::IBAN,  Category::EMAIL, Category::TELEFON, Category::KOD_POCZTOWY, Category::ADRES};

class RegexDetector {
public:
    // An empty set means DEFAULT_ENABLED.
    explicit RegexDetector(const std::set<Category>& enabled = {});

    bool _on(Category c) const { return enabled.count(c) != 0; }
    // Hits of every enabled category, free of overlaps, sorted by start.
    // Text read by OCR also yields e-mail addresses whose "@" was misread.
    // Safe to call from several threads at once; never throws for any text.
    std::vector<Span> detect(const QString& text, bool read_by_ocr = false) const;

    const std::set<Category> enabled;
};

// Overlap resolution: the most confident, then longest, then earliest span
// wins; losers are dropped whole. The result is sorted by start.
std::vector<Span> _dedupe(std::vector<Span> spans);

// The decimal digits of the text, everything else dropped.
QString _normalize_digits(const QString& text);

}  // namespace core
