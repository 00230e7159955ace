/*
 * Tests Pseudonymizer::label_for and _norm. label_for maps a category and a text to a bracketed
 * label made of a per-category prefix and a counter, and _norm decides when two texts count as one
 * datum. An instance keeps its numbering across calls until reset() clears it, so tests that need
 * a label numbered 1 build a fresh Pseudonymizer.
 */
#include "core/pseudonymizer.h"

#include <gtest/gtest.h>

using namespace core;
using C = Category;

namespace {
// Short helper so that UTF-8 literals with Polish letters and escaped bytes convert in place.
QString u(const char* s) { return QString::fromUtf8(s); }
}  // namespace

TEST(Pseudonymizer, SameDatumSameLabelAcrossSpellings) {
    Pseudonymizer p;
    struct Step { C category; const char* text; const char* label; };
    // Steps run in order against one instance, so each expected number depends on the steps before
    // it. Texts that normalise alike reuse a label. The same digits under PESEL and NIP get
    // separate counters. Kowalsky differs from Kowalski by one letter and so becomes OSOBA 4.
    const Step steps[] = {
        {C::IMIE_NAZWISKO, "Jan Kowalski", "[OSOBA 1]"},
        {C::IMIE_NAZWISKO, "JAN KOWALSKI", "[OSOBA 1]"},
        {C::IMIE_NAZWISKO, "Jan  Kowalski", "[OSOBA 1]"},
        {C::IMIE_NAZWISKO, "Jan\nKowalski", "[OSOBA 1]"},
        {C::IMIE_NAZWISKO, " Jan\t\xC2\xA0Kowalski  ", "[OSOBA 1]"},
        {C::IMIE_NAZWISKO, "Anna Nowak", "[OSOBA 2]"},
        {C::IMIE_NAZWISKO, "ŁUKASZ ŻÓŁW", "[OSOBA 3]"},
        {C::IMIE_NAZWISKO, "łukasz żółw", "[OSOBA 3]"},
        {C::PESEL, "44051401458", "[PESEL 1]"},
        {C::NIP, "44051401458", "[NIP 1]"},
        {C::IBAN, "PL61 1090 1014 0000 0712 1981 2874", "[KONTO 1]"},
        {C::DOWOD, "ABA300000", "[DOWÓD 1]"},
        {C::REJESTRACJA, "KR 1234A", "[POJAZD 1]"},
        {C::KOD_POCZTOWY, "00-950", "[KOD 1]"},
        {C::ORGANIZACJA, "Bank S.A.", "[PODMIOT 1]"},
        {C::EMAIL, "a@b.pl", "[E-MAIL 1]"},
        {C::INNE, "tajne", "[DANE 1]"},
        {C::IMIE_NAZWISKO, "Anna Nowak", "[OSOBA 2]"},
        {C::IMIE_NAZWISKO, "Jan Kowalsky", "[OSOBA 4]"},
    };
    // The text is streamed so a failure names its step.
    for (const Step& s : steps) EXPECT_EQ(p.label_for(s.category, u(s.text)), u(s.label)) << s.text;
}

TEST(Pseudonymizer, PrefixesOfEveryCategory) {
    struct Row { C category; const char* prefix; };
    const Row rows[] = {
        {C::IMIE_NAZWISKO, "OSOBA"}, {C::ADRES, "ADRES"},      {C::ORGANIZACJA, "PODMIOT"},
        {C::PESEL, "PESEL"},         {C::NIP, "NIP"},          {C::REGON, "REGON"},
        {C::DOWOD, "DOWÓD"},         {C::PASZPORT, "PASZPORT"}, {C::IBAN, "KONTO"},
        {C::EMAIL, "E-MAIL"},        {C::TELEFON, "TELEFON"},  {C::KOD_POCZTOWY, "KOD"},
        {C::DATA, "DATA"},           {C::REJESTRACJA, "POJAZD"}, {C::INNE, "DANE"},
    };
    for (const Row& r : rows) {
        // A new instance per row makes every label number 1, whatever earlier rows did.
        Pseudonymizer p;
        EXPECT_EQ(p.label_for(r.category, QStringLiteral("x")), u("[") + u(r.prefix) + u(" 1]"));
    }
}

TEST(Pseudonymizer, NumbersGrowWithoutPaddingAndRestartAfterReset) {
    Pseudonymizer p;
    // Twelve distinct numbers give labels 1 to 12 with no zero padding, so 10 to 12 have two
    // digits.
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(p.label_for(C::TELEFON, QString::number(600000000 + i)),
                  QStringLiteral("[TELEFON %1]").arg(i));
    // Repeating the first number returns its old label instead of a new number 13.
    EXPECT_EQ(p.label_for(C::TELEFON, QString::number(600000001)), QStringLiteral("[TELEFON 1]"));
    // After reset() the OSOBA and TELEFON counters both start again at 1, even for a text seen
    // before the reset.
    p.reset();
    EXPECT_EQ(p.label_for(C::IMIE_NAZWISKO, QStringLiteral("Jan")), QStringLiteral("[OSOBA 1]"));
    EXPECT_EQ(p.label_for(C::TELEFON, QString::number(600000012)), QStringLiteral("[TELEFON 1]"));
}

TEST(Pseudonymizer, NormFoldsWhitespaceAndCase) {
    struct Row { const char* in; const char* out; };
    const Row rows[] = {
        {"  Jan \t Kowalski\n", "jan kowalski"},
        {"ŻÓŁĆ\xC2\xA0\xE2\x80\x83Gęś", "żółć gęś"},  // no-break and em spaces
        {"", ""},
        {" \n ", ""},
    };
    // _norm is static. The rows show leading and trailing whitespace dropped, inner runs of tabs,
    // newlines, no-break and em spaces folded to one space, and capitals lowered, Polish ones
    // included, while blank input yields an empty string.
    for (const Row& r : rows) EXPECT_EQ(Pseudonymizer::_norm(u(r.in)), u(r.out)) << r.in;
}
