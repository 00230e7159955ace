/*
 * Describes detection categories for display: a fixed table gives each Category its Polish label,
 * and a hash gives its accent colour. It also supplies the category order, reverse lookup from a
 * label, labels for detection sources, and a finding's one-line summary. The table order sets the
 * order of all_categories, and both label lookups scan it linearly.
 */
#include "core/models.h"

#include <QHash>

namespace core {

namespace {
struct CategoryInfo {
    Category category;
    const char16_t* label;
};

// One row per category in declaration order; this order is what all_categories returns.
const CategoryInfo kCategories[] = {
    {Category::PESEL, u"PESEL"},
    {Category::NIP, u"NIP"},
    {Category::REGON, u"REGON"},
    {Category::DOWOD, u"Nr dowodu"},
    {Category::PASZPORT, u"Nr paszportu"},
    {Category::IBAN, u"Nr konta (IBAN)"},
    {Category::EMAIL, u"E-mail"},
    {Category::TELEFON, u"Telefon"},
    {Category::KOD_POCZTOWY, u"Kod pocztowy"},
    {Category::DATA, u"Data"},
    {Category::IMIE_NAZWISKO, u"Imię i nazwisko"},
    {Category::ADRES, u"Adres"},
    {Category::ORGANIZACJA, u"Organizacja"},
    {Category::REJESTRACJA, u"Nr rejestracyjny"},
    {Category::INNE, u"Inne"},
};

const QHash<Category, QString>& category_colors() {
    // Built once on first use; lookups fall back to INNE's colour string.
    static const QHash<Category, QString> colors = {
        {Category::PESEL, QStringLiteral("#e05252")},
        {Category::NIP, QStringLiteral("#e08a52")},
        {Category::REGON, QStringLiteral("#e0b152")},
        {Category::DOWOD, QStringLiteral("#d152e0")},
        {Category::PASZPORT, QStringLiteral("#a152e0")},
        {Category::IBAN, QStringLiteral("#52a8e0")},
        {Category::EMAIL, QStringLiteral("#52c9e0")},
        {Category::TELEFON, QStringLiteral("#52e0b1")},
        {Category::KOD_POCZTOWY, QStringLiteral("#7ee052")},
        {Category::DATA, QStringLiteral("#b8c452")},
        {Category::IMIE_NAZWISKO, QStringLiteral("#e0527e")},
        {Category::ADRES, QStringLiteral("#8a7ee0")},
        {Category::ORGANIZACJA, QStringLiteral("#6b8ae0")},
        {Category::REJESTRACJA, QStringLiteral("#52e072")},
        {Category::INNE, QStringLiteral("#8a8f98")},
    };
    return colors;
}
}  // namespace

const std::vector<Category>& all_categories() {
    // Filled once on the first call; later calls return the same vector.
    static const std::vector<Category> all = [] {
        std::vector<Category> v;
        for (const auto& info : kCategories) v.push_back(info.category);
        return v;
    }();
    return all;
}

QString category_value(Category c) {
    for (const auto& info : kCategories)
        if (info.category == c) return QString::fromUtf16(info.label);
    // Reached only for a value without a table row.
    return QStringLiteral("Inne");
}

QString category_color(Category c) {
    return category_colors().value(c, QStringLiteral("#8a8f98"));
}

std::optional<Category> category_from_value(const QString& label) {
    for (const auto& info : kCategories)
        if (QString::fromUtf16(info.label) == label) return info.category;
    return std::nullopt;
}

QString source_value(Source s) {
    switch (s) {
        case Source::REGEX: return QStringLiteral("wzorzec");
        case Source::NER: return QStringLiteral("AI (NER)");
        case Source::OCR: return QStringLiteral("OCR");
        case Source::SEARCH: return QStringLiteral("wyszukiwanie");
        case Source::MANUAL: return QString::fromUtf16(u"ręczne");
    }
    // Reached only for a value outside the listed enumerators.
    return QStringLiteral("wzorzec");
}

QString Finding::summary() const {
    QString s = text;
    // Line breaks become spaces before trimming, so a multi-line finding reads as one line.
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s = s.trimmed();
    // Lengths count code points, not UTF-16 units.
    const auto cps = s.toUcs4();
    // Up to 42 code points are returned whole. Longer text keeps 39 plus the ellipsis U+2026, so
    // 50 code points become 40.
    if (cps.size() <= 42) return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), 39) + QChar(0x2026);
}

}  // namespace core
