/*
 * Defines the seven ready-made category profiles in selector order and looks one up by key. Each
 * profile's category set is built as the union of a few shared groups plus single extra
 * categories.
 */
#include "core/profiles.h"

namespace core {
namespace {

using C = Category;
using Set = std::set<Category>;

// Set union of the groups. A category given in several parts, such as ADRES in KONTAKT and again
// in the extra set of "umowa", appears once.
Set join(std::initializer_list<Set> parts) {
    Set out;
    for (const Set& p : parts) out.insert(p.begin(), p.end());
    return out;
}

const Set IDENT{C::PESEL, C::NIP, C::REGON, C::DOWOD, C::PASZPORT, C::IBAN};
const Set KONTAKT{C::EMAIL, C::TELEFON, C::KOD_POCZTOWY, C::ADRES};
const Set OSOBOWE{C::IMIE_NAZWISKO};
const Set FIRMOWE{C::ORGANIZACJA};

QString u8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

const std::vector<Profile> PROFILES{
    {u8("pelny"), u8("Pełny (maksymalna ochrona)"),
     u8("Wszystkie dane identyfikujące osobę, łącznie z datami. Może dawać więcej fałszywych "
        "trafień — przejrzyj listę przed zapisem."),
     join({IDENT, KONTAKT, OSOBOWE, FIRMOWE, {C::DATA}})},
    {u8("standard"), u8("Standardowy"),
     u8("Dane osobowe, identyfikatory i dane kontaktowe. Zalecany domyślnie."),
     join({IDENT, KONTAKT, OSOBOWE})},
    {u8("sad"), u8("Sąd / kancelaria"), u8("Osoby, adresy, identyfikatory oraz podmioty."),
     join({IDENT, KONTAKT, OSOBOWE, FIRMOWE})},
    {u8("medyczny"), u8("Medyczny"), u8("Pacjent: imię i nazwisko, PESEL, adres, kontakt, daty."),
     join({{C::PESEL, C::DOWOD}, KONTAKT, OSOBOWE, {C::DATA}})},
    {u8("kadry"), u8("Kadry / HR"), u8("Pracownik: dane osobowe, PESEL, NIP, konto, kontakt."),
     join({{C::PESEL, C::NIP, C::IBAN}, KONTAKT, OSOBOWE})},
    {u8("umowa"), u8("Umowa"), u8("Strony umowy: osoby, podmioty, identyfikatory, konto."),
     join({IDENT, OSOBOWE, FIRMOWE, {C::ADRES, C::EMAIL}})},
    {u8("tylko_id"), u8("Tylko identyfikatory"),
     u8("Wyłącznie numery: PESEL, NIP, REGON, dowód, paszport, konto."), IDENT},
};

// Linear search by exact, case-sensitive key. An unknown or empty key falls back to PROFILES[1],
// which is "standard" only while the list keeps that order.
const Profile& get_profile(const QString& key) {
    for (const Profile& p : PROFILES)
        if (p.key == key) return p;
    return PROFILES[1];
}

}  // namespace core
