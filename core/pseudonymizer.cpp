/*
 * Turns a detected datum into a numbered label such as "[OSOBA 1]". Each category is numbered
 * separately, and a label is reused when the same normalised text comes back in the same category;
 * that state lives in the two maps until reset.
 */
#include "core/pseudonymizer.h"

namespace core {

QString label_prefix(Category category) {
    switch (category) {
    case Category::IMIE_NAZWISKO: return QStringLiteral("OSOBA");
    case Category::ADRES: return QStringLiteral("ADRES");
    case Category::ORGANIZACJA: return QStringLiteral("PODMIOT");
    case Category::PESEL: return QStringLiteral("PESEL");
    case Category::NIP: return QStringLiteral("NIP");
    case Category::REGON: return QStringLiteral("REGON");
    case Category::DOWOD: return QString::fromUtf8("DOWÓD");
    case Category::PASZPORT: return QStringLiteral("PASZPORT");
    case Category::IBAN: return QStringLiteral("KONTO");
    case Category::EMAIL: return QStringLiteral("E-MAIL");
    case Category::TELEFON: return QStringLiteral("TELEFON");
    case Category::KOD_POCZTOWY: return QStringLiteral("KOD");
    case Category::DATA: return QStringLiteral("DATA");
    case Category::REJESTRACJA: return QStringLiteral("POJAZD");
    case Category::INNE: break;
    }
    // INNE, and any value outside the listed cases, gets this generic prefix.
    return QStringLiteral("DANE");
}

QString Pseudonymizer::_norm(const QString& text) {
    // simplified() folds every Unicode white-space run (no-break spaces too).
    return text.simplified().toLower();
}

// The key pairs the category with the normalised text, so "ABC  Def" and "abc def" share one
// label, while equal text in two categories gets two labels. The counter rises only on a miss: the
// first two distinct PESEL values become [PESEL 1] and [PESEL 2].
QString Pseudonymizer::label_for(Category category, const QString& text) {
    auto key = std::make_pair(category, _norm(text));
    const auto found = _map.find(key);
    if (found != _map.end()) return found->second;
    const int number = ++_counters[category];
    QString label = QLatin1Char('[') + label_prefix(category) + QLatin1Char(' ') +
                    QString::number(number) + QLatin1Char(']');
    _map.emplace(std::move(key), label);
    return label;
}

void Pseudonymizer::reset() {
    _counters.clear();
    _map.clear();
}

}  // namespace core
