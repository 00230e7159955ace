/*
 * Checks the fixed PROFILES table and get_profile: the key, category set, name and description of
 * each entry in table order, how lookup by key falls back, and that a RegexDetector built from a
 * profile's set reports only spans of those categories. Lookup is exact and case-sensitive, and
 * any key not in the table, including the empty one, resolves to the entry at index 1, whose key
 * is "standard".
 */
#include "core/profiles.h"

#include "core/detectors.h"

#include <gtest/gtest.h>

using namespace core;
using C = Category;

// Rows follow the table's order, so rows[i] is compared with PROFILES[i]; reordering either side
// breaks the test even when the sets still match.
TEST(Profiles, KeysOrderAndCategorySets) {
    struct Row { const char* key; std::set<C> categories; };
    const Row rows[] = {
        {"pelny", {C::PESEL, C::NIP, C::REGON, C::DOWOD, C::PASZPORT, C::IBAN, C::EMAIL, C::TELEFON,
                   C::KOD_POCZTOWY, C::DATA, C::IMIE_NAZWISKO, C::ADRES, C::ORGANIZACJA}},
        {"standard", {C::PESEL, C::NIP, C::REGON, C::DOWOD, C::PASZPORT, C::IBAN, C::EMAIL, C::TELEFON,
                      C::KOD_POCZTOWY, C::IMIE_NAZWISKO, C::ADRES}},
        {"sad", {C::PESEL, C::NIP, C::REGON, C::DOWOD, C::PASZPORT, C::IBAN, C::EMAIL, C::TELEFON,
                 C::KOD_POCZTOWY, C::IMIE_NAZWISKO, C::ADRES, C::ORGANIZACJA}},
        {"medyczny", {C::PESEL, C::DOWOD, C::EMAIL, C::TELEFON, C::KOD_POCZTOWY, C::DATA,
                      C::IMIE_NAZWISKO, C::ADRES}},
        {"kadry", {C::PESEL, C::NIP, C::IBAN, C::EMAIL, C::TELEFON, C::KOD_POCZTOWY, C::IMIE_NAZWISKO,
                   C::ADRES}},
        {"umowa", {C::PESEL, C::NIP, C::REGON, C::DOWOD, C::PASZPORT, C::IBAN, C::EMAIL, C::IMIE_NAZWISKO,
                   C::ADRES, C::ORGANIZACJA}},
        {"tylko_id", {C::PESEL, C::NIP, C::REGON, C::DOWOD, C::PASZPORT, C::IBAN}},
    };
    // Checked with ASSERT first so the indexed loop below cannot read past either array.
    ASSERT_EQ(PROFILES.size(), std::size(rows));
    for (size_t i = 0; i < PROFILES.size(); ++i) {
        EXPECT_EQ(PROFILES[i].key, QString::fromUtf8(rows[i].key));
        // The key is streamed so a failure names the profile whose set differs.
        EXPECT_EQ(PROFILES[i].categories, rows[i].categories) << rows[i].key;
        EXPECT_FALSE(PROFILES[i].name.isEmpty());
        EXPECT_FALSE(PROFILES[i].description.isEmpty());
        // Plates and the catch-all never come from a profile.
        EXPECT_FALSE(PROFILES[i].categories.count(C::REJESTRACJA) || PROFILES[i].categories.count(C::INNE));
    }
    EXPECT_EQ(PROFILES[0].name, QString::fromUtf8("Pełny (maksymalna ochrona)"));
    EXPECT_EQ(PROFILES[2].name, QString::fromUtf8("Sąd / kancelaria"));
    EXPECT_EQ(PROFILES[3].description,
              QString::fromUtf8("Pacjent: imię i nazwisko, PESEL, adres, kontakt, daty."));
}

// Covers exact hits, the empty key, a change of case and an unknown key; only the first two rows
// match a table key.
TEST(Profiles, LookupFallsBackToStandard) {
    struct Row { const char* key; const char* expected; };
    const Row rows[] = {{"kadry", "kadry"}, {"tylko_id", "tylko_id"}, {"", "standard"},
                        {"Standard", "standard"}, {"KADRY", "standard"}, {"nieznany", "standard"}};
    for (const Row& r : rows)
        EXPECT_EQ(get_profile(QString::fromUtf8(r.key)).key, QString::fromUtf8(r.expected)) << r.key;
    // The 8 is the size of the kadry row in the first test.
    EXPECT_EQ(get_profile(QStringLiteral("kadry")).categories.size(), 8u);
    // Comparing addresses shows that get_profile returns a reference into PROFILES itself and that
    // the fallback is the entry at index 1.
    EXPECT_EQ(&get_profile(QStringLiteral("x")), &PROFILES[1]);
}

TEST(Profiles, IdentifierProfileFindsNoPlatesNorContactData) {
    // The detector given a profile's set looks only for what the set names.
    const RegexDetector det(get_profile(QStringLiteral("tylko_id")).categories);
    // Of the PESEL, phone number, street address and plate in this text, only PESEL is in the
    // tylko_id set, so exactly one span is expected.
    const auto spans = det.detect(QString::fromUtf8(
        "PESEL 44051401458, tel. +48 601 234 567, ul. Długa 5, nr rejestracyjny WA 12345"));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].category, C::PESEL);
}
