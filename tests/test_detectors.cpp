/*
 * Checks the pattern detector against tables of inputs and the exact spans it must return, then
 * checks the overlap resolver and the digit normaliser on their own. Most tables go through
 * check(), which builds a RegexDetector from a case's category set, runs detect with the case's
 * OCR flag, and compares every span in order: category, text, offsets, confidence, checksum
 * verdict and source. Separate tests cover the offset rules (offsets and the keyword window count
 * code points, not UTF-16 units), the enabled-set defaults, one page holding every pattern
 * category, long hostile inputs, and one detector shared by several threads. The dedupe tests also
 * compare _dedupe with a direct greedy transcription of its ordering rule.
 */
#include "core/detectors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

using namespace core;
using C = Category;

namespace {

// Literals are read as UTF-8, so Polish letters and the escaped multibyte sequences in the tables
// reach the detector as intended.
QString u(const char* s) { return QString::fromUtf8(s); }

// One expected span. valid is nullopt for categories with no checksum, such as phones, addresses
// and dates, and true or false where the detector checks one.
struct Hit {
    C category;
    const char* text;  // located in the input by its first occurrence
    double confidence;
    std::optional<bool> valid;
};

// An empty enabled set means the detector's default categories; read_by_ocr is passed straight to
// detect.
struct Case {
    const char* input;
    std::vector<Hit> hits;
    std::set<C> enabled = {};
    bool read_by_ocr = false;
};

// Renders spans as category, start-end, quoted text and confidence, for failure traces only.
std::string describe(const std::vector<Span>& spans) {
    std::string out;
    for (const Span& s : spans) {
        // Appended piece by piece: GCC 12 at -O2 warns falsely about "literal" + temporary string.
        out.append("[").append(category_value(s.category).toStdString()).append(" ");
        out.append(std::to_string(s.start)).append("-").append(std::to_string(s.end));
        out.append(" '").append(s.text.toStdString()).append("' ");
        out.append(std::to_string(s.confidence)).append("] ");
    }
    return out;
}

// Spans must come back sorted and match the hits one for one. The ASSERT on the size stops before
// indexing when the counts differ.
void check(const Case& c) {
    const QString input = u(c.input);
    const std::vector<Span> got = RegexDetector(c.enabled).detect(input, c.read_by_ocr);
    SCOPED_TRACE(std::string("input: ") + c.input + "\n got: " + describe(got));
    ASSERT_EQ(got.size(), c.hits.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Hit& h = c.hits[i];
        const QString text = u(h.text);
        EXPECT_EQ(got[i].category, h.category);
        EXPECT_EQ(got[i].text, text);
        // The expected start is a UTF-16 index from indexOf. It equals the detector's code-point
        // offset only while every character before the hit lies in the BMP, which holds for all
        // inputs sent through check(); non-BMP prefixes are tested separately below.
        EXPECT_EQ(got[i].start, input.indexOf(text));
        EXPECT_EQ(got[i].end, got[i].start + text.size());
        // Confidences are compared as doubles, to within a few units in the last place, so each
        // table value must be the detector's exact constant.
        EXPECT_DOUBLE_EQ(got[i].confidence, h.confidence);
        EXPECT_EQ(got[i].checksum_valid, h.valid);
        EXPECT_EQ(got[i].source, Source::REGEX);
    }
}

}  // namespace

// Shows how checksums and keywords decide. A number with a valid checksum is found alone at high
// confidence. One that fails its checksum is found only after a keyword, at lower confidence and
// marked invalid; a keyword after the number does not count.
TEST(RegexDetector, IdentifiersWithChecksumsAndKeywords) {
    // Worked pairs: 44051401458 alone gives a PESEL at 0.99, while 44051401450 gives nothing alone
    // and 0.55 with "PESEL" before it. A valid NIP needs no keyword, but an invalid one only
    // reaches 0.45 after "NIP". An extra trailing digit voids a NIP or an account number. An
    // account without "PL" and failing its check needs a banking keyword before it.
    const Case cases[] = {
        {"PESEL: 44051401458", {{C::PESEL, "44051401458", 0.99, true}}},
        {"44051401450", {}},
        {"PESEL 44051401450", {{C::PESEL, "44051401450", 0.55, false}}},
        {"pesel:44051401450", {{C::PESEL, "44051401450", 0.55, false}}},
        {"44051401450 pesel", {}},
        {"PESEL: 440514 01458", {{C::PESEL, "440514 01458", 0.99, true}}},
        {"pesel 440514 01450", {{C::PESEL, "440514 01450", 0.55, false}}},
        {"440514 01450", {}},
        {"NIP 123-456-32-18", {{C::NIP, "123-456-32-18", 0.97, true}}},
        {"1234563218", {{C::NIP, "1234563218", 0.97, true}}},
        {"PL1234563218", {{C::NIP, "PL1234563218", 0.97, true}}},
        {"PL 123 456 32 18", {{C::NIP, "PL 123 456 32 18", 0.97, true}}},
        {"NIP: 1234563219", {{C::NIP, "1234563219", 0.45, false}}},
        {"1234563219", {}},
        {"NIP 123-456-32-189", {}, {C::NIP}},
        {"123456785", {{C::REGON, "123456785", 0.9, true}}},
        {"tel. 123456785", {{C::REGON, "123456785", 0.9, true}}},
        {"REGON 123456784", {}},
        {"REGON 12345678512347", {{C::REGON, "12345678512347", 0.9, true}}},
        {"ABA300000", {{C::DOWOD, "ABA300000", 0.85, true}}},
        {"ABA\xC2\xA0" "300000", {{C::DOWOD, "ABA\xC2\xA0" "300000", 0.85, true}}},
        {"dowód osobisty seria ABC 123456", {{C::DOWOD, "ABC 123456", 0.5, false}}},
        {"DOWÓD OSOBISTY ABC123456", {{C::DOWOD, "ABC123456", 0.5, false}}},
        {"ABC123456", {}},
        {"legitymujący się dowodem osobistym seria ABA nr 300000", {{C::DOWOD, "ABA nr 300000", 0.85, true}}},
        {"dowód osobisty: ABC numer 123456", {{C::DOWOD, "ABC numer 123456", 0.5, false}}},
        {"faktura VAT nr 123456 z dnia", {}},
        {"ABA nr 300000", {}},
        {"paszport AB1234567", {{C::PASZPORT, "AB1234567", 0.75, std::nullopt}}},
        {"Passport: AB1234567", {{C::PASZPORT, "AB1234567", 0.75, std::nullopt}}},
        {"AB1234567", {}},
        {"Konto: PL61 1090 1014 0000 0712 1981 2874.",
         {{C::IBAN, "PL61 1090 1014 0000 0712 1981 2874", 0.98, true}}},
        {"PL61109010140000071219812874", {{C::IBAN, "PL61109010140000071219812874", 0.98, true}}},
        {"nr rachunku PL61 1090 1014 0000 0712 1981 2875",
         {{C::IBAN, "PL61 1090 1014 0000 0712 1981 2875", 0.6, false}}},
        // A number wrapped over two lines, or spaced with no-break spaces, is as valid.
        {"PL61 1090\n1014 0000 0712 1981 2874",
         {{C::IBAN, "PL61 1090\n1014 0000 0712 1981 2874", 0.98, true}}},
        {"61\xC2\xA0" "1090\xC2\xA0" "1014 0000 0712 1981 2874",
         {{C::IBAN, "61\xC2\xA0" "1090\xC2\xA0" "1014 0000 0712 1981 2874", 0.98, true}}},
        {"IBAN PL61 1090\n1014 0000 0712 1981 2875",
         {{C::IBAN, "PL61 1090\n1014 0000 0712 1981 2875", 0.6, false}}},
        // The same account without "PL", as most documents print it.
        {"Nr konta bankowego: 38 1240 3796 1111 0010 9768 0276",
         {{C::IBAN, "38 1240 3796 1111 0010 9768 0276", 0.98, true}}},
        {"61109010140000071219812874", {{C::IBAN, "61109010140000071219812874", 0.98, true}}},
        {"przelew na rachunek 61 1090 1014 0000 0712 1981 2875",
         {{C::IBAN, "61 1090 1014 0000 0712 1981 2875", 0.6, false}}},
        {"61 1090 1014 0000 0712 1981 2875", {}},
        {"Nr konta: 61 1090 1014 0000 0712 1981 2875", {{C::IBAN, "61 1090 1014 0000 0712 1981 2875", 0.6, false}}},
        {"do rachunku bankowego 61 1090 1014 0000 0712 1981 2875", {{C::IBAN, "61 1090 1014 0000 0712 1981 2875", 0.6, false}}},
        {"PL 61 1090 1014 0000 0712 1981 2874", {{C::IBAN, "PL 61 1090 1014 0000 0712 1981 2874", 0.98, true}}},
        {"61 1090 1014 0000 0712 1981 28740", {}, {C::IBAN}},
        // Digits of other scripts are digits to the patterns and the checks alike.
        {"PESEL \xD9\xA4\xD9\xA4\xD9\xA0\xD9\xA5\xD9\xA1\xD9\xA4\xD9\xA0\xD9\xA1\xD9\xA4\xD9\xA5\xD9\xA8",
         {{C::PESEL, "\xD9\xA4\xD9\xA4\xD9\xA0\xD9\xA5\xD9\xA1\xD9\xA4\xD9\xA0\xD9\xA1\xD9\xA4\xD9\xA5\xD9\xA8",
           0.99, true}}},
    };
    // Each case is checked on its own; the first failing expectation prints the input and the
    // spans found.
    for (const Case& c : cases) check(c);
}

TEST(RegexDetector, ContactDataAddressesAndOptionalCategories) {
    // DATA and REJESTRACJA are off by default, so cases for them pass these sets explicitly. The
    // same input without the set must give nothing.
    const std::set<C> dates{C::DATA};
    const std::set<C> plates{C::REJESTRACJA};
    // Phones need a "+48" or area-code form, or a keyword before them; a bare "601 234 567" is
    // nothing. Under "tel." a digit run that passes the PESEL check becomes a PESEL, while one
    // that fails it stays a phone. Addresses without a street prefix are taken only when a postal
    // code follows directly.
    const Case cases[] = {
        {"pisz na jan.kowalski@example.com.pl", {{C::EMAIL, "jan.kowalski@example.com.pl", 0.99, std::nullopt}}},
        {"+48 601 234 567", {{C::TELEFON, "+48 601 234 567", 0.8, std::nullopt}}},
        {"(22) 123 45 67", {{C::TELEFON, "(22) 123 45 67", 0.8, std::nullopt}}},
        {"601 234 567", {}},
        {"48 601 234 567", {}},
        {"tel. 601 234 567", {{C::TELEFON, "601 234 567", 0.8, std::nullopt}}},
        {"hotel 601-234-567", {{C::TELEFON, "601-234-567", 0.8, std::nullopt}}},
        {"kontakt: 48 601 234 567", {{C::TELEFON, "48 601 234 567", 0.8, std::nullopt}}},
        {"tel.\xC2\xA0" "601\xC2\xA0" "234\xC2\xA0" "567", {{C::TELEFON, "601\xC2\xA0" "234\xC2\xA0" "567", 0.8, std::nullopt}}},
        {"tel. 48010101230", {{C::PESEL, "48010101230", 0.99, true}}},
        {"tel. 48010101231", {{C::TELEFON, "48010101231", 0.8, std::nullopt}}},
        {"tel. 12 345 67", {}},
        {"tel. 601 23 45 67", {{C::TELEFON, "601 23 45 67", 0.8, std::nullopt}}},
        {"telefon 601-23-45-67", {{C::TELEFON, "601-23-45-67", 0.8, std::nullopt}}},
        {"601 23 45 67", {}},
        {"Reklamacje można zgłaszać pod numerem 16 233 65 18 lub", {{C::TELEFON, "16 233 65 18", 0.8, std::nullopt}}},
        {"dzwoń pod nr 601 234 567", {{C::TELEFON, "601 234 567", 0.8, std::nullopt}}},
        {"numerem 16 233 65 18", {}},
        {"ul. Długa 5/3, 00-950 Warszawa",
         {{C::ADRES, "ul. Długa 5/3", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "00-950", 0.8, std::nullopt}}},
        {"ul. długa 5", {{C::ADRES, "ul. długa 5", 0.8, std::nullopt}}},
        {"ul. Długa 12-345 Kraków", {{C::ADRES, "ul. Długa 12-345", 0.8, std::nullopt}}},
        {"ULICA Łąkowa 3", {{C::ADRES, "ULICA Łąkowa 3", 0.8, std::nullopt}}},
        {"Al. żeromskiego 12a", {{C::ADRES, "Al. żeromskiego 12a", 0.8, std::nullopt}}},
        {"os. Kościuszkowskie 4B/12", {{C::ADRES, "os. Kościuszkowskie 4B/12", 0.8, std::nullopt}}},
        {"Skul. Długa 5", {}},
        {"ul. 3 Maja 5/2, 31-147 Kraków",
         {{C::ADRES, "ul. 3 Maja 5/2", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "31-147", 0.8, std::nullopt}}},
        {"al. 29 Listopada 12", {{C::ADRES, "al. 29 Listopada 12", 0.8, std::nullopt}}},
        // Without "ul.": a place and a house number just before a postal code.
        {"z siedzibą w Baczyn 191, 34-211 Budzów",
         {{C::ADRES, "Baczyn 191", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "34-211", 0.8, std::nullopt}}},
        {"Nowa Wieś 12/4 00-950 Warszawa",
         {{C::ADRES, "Nowa Wieś 12/4", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "00-950", 0.8, std::nullopt}}},
        {"Baczyn 191, Budzów", {}},
        {"Test itp\nKacza 11/2\n91-504 Łódź",
         {{C::ADRES, "Kacza 11/2", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "91-504", 0.8, std::nullopt}}},
        {"ul. Żwirki i Wigury 16\n02-092 Warszawa", {{C::ADRES, "ul. Żwirki i Wigury 16\n02-092", 0.8, std::nullopt}}},
        {"Jan Kowalski zam. Kraków 12, 30-001 Kraków",
         {{C::ADRES, "Kraków 12", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "30-001", 0.8, std::nullopt}}},
        {"Plac na Groblach 7, 31-101 Kraków",
         {{C::ADRES, "Plac na Groblach 7", 0.8, std::nullopt}, {C::KOD_POCZTOWY, "31-101", 0.8, std::nullopt}}},
        {"strona 191, 34-211 Budzów", {{C::KOD_POCZTOWY, "34-211", 0.8, std::nullopt}}},
        {"12.03.2024 i 2024-03-12", {}},
        {"12.03.2024 i 2024-03-12",
         {{C::DATA, "12.03.2024", 0.5, std::nullopt}, {C::DATA, "2024-03-12", 0.5, std::nullopt}},
         dates},
        {"1/2/24", {{C::DATA, "1/2/24", 0.5, std::nullopt}}, dates},
        {"ur. 1985.03.12 i 1985/03/12", {{C::DATA, "1985.03.12", 0.5, std::nullopt}, {C::DATA, "1985/03/12", 0.5, std::nullopt}}, dates},
        {"1985.03-12", {}, dates},
        {"urodz. 12.III.1985 r.", {{C::DATA, "12.III.1985", 0.5, std::nullopt}}, dates},
        {"urodzony 17 maja 2008 r. w Gdańsku", {{C::DATA, "17 maja 2008", 0.5, std::nullopt}}, dates},
        {"dnia 4 Października 2015", {{C::DATA, "4 Października 2015", 0.5, std::nullopt}}, dates},
        {"ur. 17 V 2008 r., zm. 3 XII 2020", {{C::DATA, "17 V 2008", 0.5, std::nullopt}, {C::DATA, "3 XII 2020", 0.5, std::nullopt}}, dates},
        {"17 maja 2008", {}},
        {"w maju 2008, 12 maja, 3 Vitamin 2020, 5 marcami 2020", {}, dates},
        {"nr rejestracyjny WA 12345", {}},
        {"nr rejestracyjny WA 12345", {{C::REJESTRACJA, "WA 12345", 0.6, std::nullopt}}, plates},
        {"Pojazd KR1234A", {{C::REJESTRACJA, "KR1234A", 0.6, std::nullopt}}, plates},
        {"stoi WA 12345", {}, plates},
    };
    // Cases run in table order; the trace in check() names the failing input.
    for (const Case& c : cases) check(c);
}

// Tesseract's Polish model has no "@": on a scan an address comes out as
// below (each read so from a scanned contract). Only text read by OCR is
// searched for them; a text layer that says so is not an address.
TEST(RegexDetector, EmailsWhoseAtSignOcrMisread) {
    // Only EMAIL is enabled, so OCR-shaped rows cannot produce spans of other categories.
    const std::set<C> email{C::EMAIL};
    struct Row {
        const char* input;
        const char* found;  // nullptr: no address
    };
    const Row rows[] = {
        {"e-mail: k.malinowskiQ©wp.pl, tel.", "k.malinowskiQ©wp.pl"},
        {"adres wroblewska.elzbietaQ outlook.com. Wynagrodzenie", "wroblewska.elzbietaQ outlook.com"},
        {"na adres e-mail pawlak.irenaQonet.pl lub", "pawlak.irenaQonet.pl"},
        {"kamilolszewski53Q© gmail.com.", "kamilolszewski53Q© gmail.com"},
        {"k.nowak©vp.pl. Op", "k.nowak©vp.pl"},
        {"na adres biuroG marex.com.pl. Z", "biuroG marex.com.pl"},
        {"krystyna.pawlowskaQoz2.pl, tel.", "krystyna.pawlowskaQoz2.pl"},
        {"jan.kowalski@example.com.pl", "jan.kowalski@example.com.pl"},
        // Ordinary text near a domain or a capital Q or G is left alone.
        {"zakupy na allegro.pl i www.onet.pl", nullptr},
        {"sklep GOG.com oraz ING.pl", nullptr},
        {"test IQ wynosi 120", nullptr},
        {"Copyright © 2020 Wirtualna Polska", nullptr},
        {"firma Q outlook", nullptr},
        {"biuroGmarex.com.xyz", nullptr},
    };
    // Each row runs twice. With read_by_ocr set, a misread address is found at 0.9 and a real "@"
    // at 0.99; with it clear, only the row with a real "@" yields a span.
    for (const Row& r : rows) {
        // r.found is tested first because strchr must not receive a null pointer.
        const bool plain_at = r.found && std::strchr(r.found, '@');
        const std::vector<Hit> found =
            r.found ? std::vector<Hit>{{C::EMAIL, r.found, plain_at ? 0.99 : 0.9, std::nullopt}} : std::vector<Hit>{};
        check({r.input, found, email, true});
        // In a text layer only a real "@" makes an address.
        check({r.input, plain_at ? found : std::vector<Hit>{}, email, false});
    }
}

// Forms print a PESEL, NIP or REGON one digit per box; the page text reads
// the boxes as one-digit words, one blank apart on a line or one per line
// when the boxes stand wide apart. A whole run of them with the number's
// digit count and a valid check digit is the number; nothing else is.
TEST(RegexDetector, NumbersPrintedOneDigitPerBox) {
    // Box-printed numbers must match the exact digit count and pass the checksum, with single
    // blanks or single newlines between digits. A keyword never rescues a bad check digit here,
    // unlike the plain forms above. "P L" before an account or a NIP is not part of the span.
    const Case cases[] = {
        // Found.
        {"PESEL: 4 4 0 5 1 4 0 1 4 5 8", {{C::PESEL, "4 4 0 5 1 4 0 1 4 5 8", 0.99, true}}},
        {"0 2 2 7 0 8 0 3 6 2 4", {{C::PESEL, "0 2 2 7 0 8 0 3 6 2 4", 0.99, true}}},
        {"PESEL:\n4\n4\n0\n5\n1\n4\n0\n1\n4\n5\n8\nPodpis: Kowalska",
         {{C::PESEL, "4\n4\n0\n5\n1\n4\n0\n1\n4\n5\n8", 0.99, true}}},
        {"4 4 0\n5 1 4\n0 1\n4 5 8", {{C::PESEL, "4 4 0\n5 1 4\n0 1\n4 5 8", 0.99, true}}},
        {"(4 4 0 5 1 4 0 1 4 5 8)", {{C::PESEL, "4 4 0 5 1 4 0 1 4 5 8", 0.99, true}}},
        {"NIP 1 2 3 4 5 6 3 2 1 8, tel. 601 234 567",
         {{C::NIP, "1 2 3 4 5 6 3 2 1 8", 0.97, true}, {C::TELEFON, "601 234 567", 0.8, std::nullopt}}},
        {"P L 1 2 3 4 5 6 3 2 1 8", {{C::NIP, "1 2 3 4 5 6 3 2 1 8", 0.97, true}}},
        {"REGON:1 2 3 4 5 6 7 8 5.", {{C::REGON, "1 2 3 4 5 6 7 8 5", 0.9, true}}},
        {"1\n2\n3\n4\n5\n6\n7\n8\n5\n1\n2\n3\n4\n7", {{C::REGON, "1\n2\n3\n4\n5\n6\n7\n8\n5\n1\n2\n3\n4\n7", 0.9, true}}},
        {"Nr rachunku: P L 6 1 1 0 9 0 1 0 1 4 0 0 0 0 0 7 1 2 1 9 8 1 2 8 7 4",
         {{C::IBAN, "6 1 1 0 9 0 1 0 1 4 0 0 0 0 0 7 1 2 1 9 8 1 2 8 7 4", 0.98, true}}},
        {"6\n1\n1\n0\n9\n0\n1\n0\n1\n4\n0\n0\n0\n0\n0\n7\n1\n2\n1\n9\n8\n1\n2\n8\n7\n4",
         {{C::IBAN, "6\n1\n1\n0\n9\n0\n1\n0\n1\n4\n0\n0\n0\n0\n0\n7\n1\n2\n1\n9\n8\n1\n2\n8\n7\n4", 0.98, true}}},
        // A wrong check digit, which no keyword makes up for.
        {"PESEL: 4 4 0 5 1 4 0 1 4 5 0", {}},
        {"NIP: 1 2 3 4 5 6 3 2 1 9", {}},
        {"REGON 1 2 3 4 5 6 7 8 4", {}},
        {"1 2 3 4 5 6 7 8 9", {}},
        {"Nr rachunku: 6 1 1 0 9 0 1 0 1 4 0 0 0 0 0 7 1 2 1 9 8 1 2 8 7 5", {}},
        {"Lp.\n1\n2\n3\n4\n5\n6\n7\n8\n9", {}},
        // Only a number's own digit count.
        {"1 2 3 4 5 6 7 8", {}},
        {"4 4 0 5 1 4 0 1 4 5 8 5 1 2", {}},
        // Part of a longer run, or touching other digits: the valid number
        // inside is not taken out of it.
        {"1 4 4 0 5 1 4 0 1 4 5 8", {}},
        {"4 4 0 5 1 4 0 1 4 5 8 3", {}},
        {"1 2 3 4 5 6 7 8 5 1 2 3 4 7 0", {}},
        {"12 4 4 0 5 1 4 0 1 4 5 8", {}},
        {"4 4 0 5 1 4 0 1 4 5 8 12", {}},
        {"4 4 0 5 1 4 0 1 4 5 8.5", {}},
        // Other separators, or letters among the digits.
        {"4 4 0 5 1  4 0 1 4 5 8", {}},
        {"4 4 0 5 1\n\n4 0 1 4 5 8", {}},
        {"4\t4\t0\t5\t1\t4\t0\t1\t4\t5\t8", {}},
        {"4-4-0-5-1-4-0-1-4-5-8", {}},
        {"4 4 0 5 1 4 O 1 4 5 8", {}},
        {"x4 4 0 5 1 4 0 1 4 5 8", {}},
        {"4 4 0 5 1 4 0 1 4 5 8a", {}},
        // Only for the categories asked for.
        {"4 4 0 5 1 4 0 1 4 5 8", {}, {C::NIP, C::REGON}},
        {"1 2 3 4 5 6 3 2 1 8", {{C::NIP, "1 2 3 4 5 6 3 2 1 8", 0.97, true}}, {C::NIP}},
    };
    // Each case is checked on its own, as in the tables above.
    for (const Case& c : cases) check(c);

    // A page-long run is scanned once and yields nothing.
    QString run;
    // A run of 100000 one-digit words is longer than any number's digit count. Since a valid
    // number is never cut out of a longer run, nothing is found.
    for (int i = 0; i < 100000; ++i) run += QStringLiteral("7 ");
    EXPECT_TRUE(RegexDetector().detect(run).empty());
}

TEST(RegexDetector, KeywordMustLieWhollyInTheFortyCharactersBefore) {
    // The checksum fails, so only a keyword inside the window can make this a hit, and the span
    // count measures the window alone.
    const QString number = QStringLiteral("44051401450");  // fails its checksum
    // The keyword must lie wholly in the 40 characters before the match: 5 + filler <= 40. Filler
    // 35 gives one span and filler 36 gives none.
    for (int filler = 30; filler <= 40; ++filler) {
        const QString text = QStringLiteral("pesel") + QString(filler, QLatin1Char('x')) + number;
        const auto spans = RegexDetector().detect(text);
        // The keyword ends filler characters before the match; it fits when 5 + filler <= 40.
        EXPECT_EQ(spans.size(), 5 + filler <= 40 ? 1u : 0u) << filler;
    }
    // A character outside the BMP in the window counts once.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // One emoji is two UTF-16 units but one code point: 5 + 34 + 1 = 40 fits, while two emoji make
    // 41 and miss. Counting units would already miss with one emoji, at 41.
    QString text = QStringLiteral("pesel") + QString(34, QLatin1Char('x')) + emoji + number;
    EXPECT_EQ(RegexDetector().detect(text).size(), 1u);
    text = QStringLiteral("pesel") + QString(34, QLatin1Char('x')) + emoji + emoji + number;
    EXPECT_TRUE(RegexDetector().detect(text).empty());
}

// Span offsets are code-point indices. For example, an emoji followed by " PESEL " puts the number
// at 1 + 7 = 8. Unpaired surrogates also count as one code point each.
TEST(RegexDetector, OffsetsCountCodePoints) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");     // two UTF-16 units
    const QString math = QString::fromUtf8("\xF0\x9D\x90\x80");      // MATHEMATICAL BOLD CAPITAL A
    const QString lone(QChar(0xDC00));                               // unpaired low surrogate
    struct Row { QString prefix; int code_points; };
    const Row rows[] = {
        {emoji + QStringLiteral(" PESEL "), 8},
        {emoji + math + emoji + QStringLiteral(" "), 4},
        {lone + QStringLiteral(" PESEL "), 8},
        {QString(QChar(0xD83D)) + QStringLiteral("x "), 3},  // unpaired high surrogate
        {QString(), 0},
    };
    for (const Row& r : rows) {
        const QString text = r.prefix + QStringLiteral("44051401458 jan@example.com");
        const auto spans = RegexDetector().detect(text);
        // Both spans must be present, the PESEL and the address, before they are indexed below.
        ASSERT_EQ(spans.size(), 2u) << r.code_points;
        EXPECT_EQ(spans[0].start, r.code_points);
        EXPECT_EQ(spans[0].end, r.code_points + 11);
        EXPECT_EQ(spans[0].text, QStringLiteral("44051401458"));
        // The address starts after the 11 digits and one blank (+12) and is 15 code points long,
        // so it ends at +27.
        EXPECT_EQ(spans[1].start, r.code_points + 12);
        EXPECT_EQ(spans[1].end, r.code_points + 27);
    }
}

// Digits outside the BMP (MATHEMATICAL BOLD DIGIT ZERO to NINE, two UTF-16
// units each) are digits to every pass; the digit counts are counts of digits.
TEST(RegexDetector, DigitsOutsideTheBmpCountOnceEach) {
    // Maps each ASCII digit d to U+1D7CE + d and leaves every other character as it is, so
    // prefixes and separators stay ASCII.
    auto bold = [](const char* ascii) {
        QString out;
        for (const char* p = ascii; *p; ++p) {
            if (*p >= '0' && *p <= '9') {
                const char32_t c = U'\U0001D7CE' + static_cast<char32_t>(*p - '0');
                out += QString::fromUcs4(&c, 1);
            } else {
                out += QLatin1Char(*p);
            }
        }
        return out;
    };
    struct Row { const char* prefix; const char* number; C category; double confidence; std::optional<bool> valid; };
    const Row rows[] = {
        {"PESEL ", "44051401458", C::PESEL, 0.99, true},
        {"", "1234563218", C::NIP, 0.97, true},
        {"NIP ", "123-456-32-18", C::NIP, 0.97, true},
        {"NIP ", "1234563219", C::NIP, 0.45, false},
        {"", "123456785", C::REGON, 0.9, true},
        {"tel. ", "601 234 567", C::TELEFON, 0.8, std::nullopt},
        {"", "PL61109010140000071219812874", C::IBAN, 0.98, true},
    };
    for (const Row& r : rows) {
        const QString number = bold(r.number);
        const auto spans = RegexDetector().detect(QString::fromUtf8(r.prefix) + number);
        SCOPED_TRACE(std::string(r.prefix) + r.number + "\n got: " + describe(spans));
        ASSERT_EQ(spans.size(), 1u);
        // Prefixes are ASCII, so their byte length is their code-point length. Each bold digit
        // counts once: "PESEL " plus 11 digits ends at 6 + 11 = 17, though the QString is 22 units
        // long after the prefix.
        const int start = static_cast<int>(std::strlen(r.prefix));
        EXPECT_EQ(spans[0].category, r.category);
        EXPECT_EQ(spans[0].text, number);
        EXPECT_EQ(spans[0].start, start);
        EXPECT_EQ(spans[0].end, start + static_cast<int>(std::strlen(r.number)));
        EXPECT_DOUBLE_EQ(spans[0].confidence, r.confidence);
        EXPECT_EQ(spans[0].checksum_valid, r.valid);
    }
}

TEST(RegexDetector, EnabledSetDefaultsAndRestricts) {
    // An empty set is treated like no argument, and falls back to DEFAULT_ENABLED.
    EXPECT_EQ(RegexDetector().enabled, DEFAULT_ENABLED);
    EXPECT_EQ(RegexDetector(std::set<C>{}).enabled, DEFAULT_ENABLED);
    EXPECT_FALSE(DEFAULT_ENABLED.count(C::DATA) || DEFAULT_ENABLED.count(C::REJESTRACJA));
    const RegexDetector only_email({C::EMAIL});
    // _on reports whether a category is in the enabled set; detection outside it is suppressed
    // even for a valid PESEL.
    EXPECT_TRUE(only_email._on(C::EMAIL));
    EXPECT_FALSE(only_email._on(C::PESEL));
    const auto spans = only_email.detect(QStringLiteral("PESEL 44051401458, a@b.pl"));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].category, C::EMAIL);
    // Categories the patterns cannot find are harmless.
    EXPECT_TRUE(RegexDetector({C::IMIE_NAZWISKO}).detect(QStringLiteral("Jan Kowalski 44051401458")).empty());
}

TEST(RegexDetector, AllTwelveCategoriesOnOnePageSortedWithoutOverlaps) {
    // Enables every category in REGEX_CATEGORIES, including the two that are off by default.
    const std::set<C> all(REGEX_CATEGORIES.begin(), REGEX_CATEGORIES.end());
    const QString page = u(
        "Umowa z dnia 12.03.2024 zawarta w Krakowie.\n"
        "Pan Jan Nowak, PESEL 44051401458, dowód osobisty ABA300000, paszport EA1234567,\n"
        "zam. ul. Długa 5/3, 31-147 Kraków, tel. 601 234 567, e-mail jan.nowak@example.pl.\n"
        "Firma NIP 774-00-01-454, REGON 610188201, konto PL61 1090 1014 0000 0712 1981 2874.\n"
        "Samochód o numerze rejestracyjnym KR 1234A.");
    // The page is BMP-only, so code-point offsets equal QString indices, and mid() must give back
    // each span's text.
    const auto spans = RegexDetector(all).detect(page);
    std::set<C> seen;
    for (size_t i = 0; i < spans.size(); ++i) {
        seen.insert(spans[i].category);
        EXPECT_EQ(page.mid(spans[i].start, spans[i].end - spans[i].start), spans[i].text);
        if (i > 0) {
            // Spans must be sorted and disjoint; touching spans (end equal to the next start) are
            // allowed.
            EXPECT_LE(spans[i - 1].end, spans[i].start) << describe(spans);
        }
    }
    EXPECT_EQ(seen, all) << describe(spans);
}

// No input may fail or hang; each returns a list, possibly empty.
TEST(RegexDetector, AnyInputYieldsAList) {
    const RegexDetector det(std::set<C>(REGEX_CATEGORIES.begin(), REGEX_CATEGORIES.end()));
    EXPECT_TRUE(det.detect(QString()).empty());
    EXPECT_TRUE(det.detect(QStringLiteral(" \n\t")).empty());

    // Long runs that keep every pattern busy: digits, letters, separators, lone surrogates.
    QString digits(200000, QLatin1Char('7'));
    EXPECT_TRUE(det.detect(digits).empty());
    QString mixed;
    for (int i = 0; i < 20000; ++i)
        mixed += QStringLiteral("ul. A 1-") + QChar(0xD800 + (i % 3)) + QStringLiteral("@@.x PL ");
    const auto spans = det.detect(mixed);
    // No span text may hold U+FFFD, so spans must be cut from the input as it is rather than
    // re-encoded. The list must also be non-empty.
    for (const Span& s : spans) EXPECT_FALSE(s.text.contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_FALSE(spans.empty());
    // One word of 100k letters without "@" must not take quadratic time (the test
    // runner's timeout guards this); nothing is found.
    EXPECT_TRUE(det.detect(QString(100000, QLatin1Char('a'))).empty());
}

TEST(RegexDetector, ConcurrentCallsGiveTheSameResults) {
    // One const detector is shared by four threads. Results computed on one thread first are the
    // reference for every concurrent call.
    const RegexDetector det;
    QStringList pages;
    for (int i = 0; i < 64; ++i)
        pages << QStringLiteral("PESEL 44051401458 tel. 601 234 %1 ul. Długa %2, a%3@b.pl")
                     .arg(100 + i).arg(i + 1).arg(i);
    std::vector<std::vector<Span>> expected;
    for (const QString& p : pages) expected.push_back(det.detect(p));
    std::vector<std::thread> threads;
    // An atomic counter, since all four threads may increment it at once.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (int i = 0; i < pages.size(); ++i)
                    if (det.detect(pages[i]) != expected[static_cast<size_t>(i)]) ++mismatches;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    // Page 3 must yield four spans, so the comparison cannot pass on empty results.
    EXPECT_EQ(expected[3].size(), 4u) << describe(expected[3]);
}

// _dedupe keeps, among overlapping spans, the one with higher confidence, then the longer one,
// then the earlier start, then the one given first. Overlap means start < other.end and
// other.start < end, so spans [0,5) and [5,9) touch and both stay.
TEST(Dedupe, ConfidenceThenLengthThenStartThenInputOrder) {
    struct In { int start, end; double conf; C cat; };
    struct Row { std::vector<In> in; std::vector<int> kept; const char* why; };
    // Worked row: [25,28) at 0.9 is kept first, then [10,20) at 0.5, which misses it. [0,30) at
    // 0.4 overlaps both and is dropped whole, leaving indices 0 and 2 sorted by start.
    const Row rows[] = {
        {{{0, 5, 0.8, C::TELEFON}, {2, 9, 0.9, C::REGON}}, {1}, "higher confidence wins"},
        {{{0, 5, 0.8, C::KOD_POCZTOWY}, {2, 12, 0.8, C::ADRES}}, {1}, "longer wins at equal confidence"},
        {{{3, 8, 0.8, C::TELEFON}, {0, 5, 0.8, C::KOD_POCZTOWY}}, {1}, "earlier start wins"},
        {{{0, 5, 0.8, C::TELEFON}, {0, 5, 0.8, C::KOD_POCZTOWY}}, {0}, "first given wins"},
        {{{0, 5, 0.8, C::TELEFON}, {5, 9, 0.5, C::DATA}}, {0, 1}, "touching spans both stay"},
        {{{10, 20, 0.5, C::DATA}, {0, 30, 0.4, C::NIP}, {25, 28, 0.9, C::PESEL}}, {0, 2},
         "a loser is dropped whole, never cut"},
        {{{20, 25, 0.9, C::PESEL}, {0, 4, 0.9, C::NIP}, {3, 21, 0.1, C::INNE}}, {1, 0},
         "output sorted by start"},
        {{{0, 10, 0.9, C::PESEL}, {12, 20, 0.9, C::NIP}, {9, 13, 0.95, C::EMAIL}}, {2},
         "one strong span suppresses both neighbours"},
        {{}, {}, "empty"},
    };
    for (const Row& r : rows) {
        std::vector<Span> in;
        // Spans are built with empty text, so equality rests on offsets, category, source and
        // confidence.
        for (const In& i : r.in) in.emplace_back(i.start, i.end, QString(), i.cat, Source::REGEX, i.conf);
        std::vector<Span> expected;
        for (int k : r.kept) expected.push_back(in[static_cast<size_t>(k)]);
        // Expected spans are copies of the inputs, so _dedupe must return the kept spans
        // unchanged, not trimmed or merged.
        EXPECT_EQ(_dedupe(in), expected) << r.why;
    }
}

TEST(Dedupe, ManySpansStayDisjointAndMatchTheSimpleRule) {
    // Pseudo-random spans checked against a direct transcription of the rule.
    std::vector<Span> in;
    // A fixed seed makes the 400 spans the same on every run, so a failure can be reproduced.
    unsigned seed = 12345;
    // Each call advances the recurrence and returns 16 bits taken from bit 8 upward.
    auto next = [&seed] { seed = seed * 1103515245u + 12345u; return (seed >> 8) & 0xffff; };
    for (int i = 0; i < 400; ++i) {
        const int start = static_cast<int>(next() % 2000);
        // Starts lie in 0..1999 and lengths in 1..30. Confidence is one of 0, 0.25, 0.5, 0.75 and
        // 1, which gives many ties. The text is the index, so spans with equal offsets still
        // compare unequal.
        in.emplace_back(start, start + 1 + static_cast<int>(next() % 30), QString::number(i), C::INNE,
                        Source::REGEX, (next() % 5) / 4.0);
    }
    // stable_sort keeps input order as the last tiebreak, matching the "first given wins" rule.
    std::vector<Span> order = in;
    std::stable_sort(order.begin(), order.end(), [](const Span& a, const Span& b) {
        if (a.confidence != b.confidence) return a.confidence > b.confidence;
        if (a.length() != b.length()) return a.length() > b.length();
        return a.start < b.start;
    });
    std::vector<Span> kept;
    // Greedy pass: a span is kept unless it overlaps one already kept. This is quadratic, but fine
    // for 400 spans.
    for (const Span& s : order) {
        bool clash = false;
        for (const Span& k : kept) clash = clash || (s.start < k.end && k.start < s.end);
        if (!clash) kept.push_back(s);
    }
    // _dedupe returns spans sorted by start, so the reference is sorted the same way before
    // comparing.
    std::stable_sort(kept.begin(), kept.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    EXPECT_EQ(_dedupe(in), kept);
}

TEST(Detectors, NormalizeDigits) {
    struct Row { const char* in; const char* out; };
    // Only digits survive: "PL", hyphens and blanks are dropped, and text without digits gives an
    // empty string. A digit of another script is kept as it is, not turned into an ASCII digit.
    const Row rows[] = {{"PL 123-456-32-18", "1234563218"}, {"", ""}, {"abc", ""},
                        {"\xD9\xA1x2", "\xD9\xA1" "2"}};
    for (const Row& r : rows) EXPECT_EQ(_normalize_digits(u(r.in)), u(r.out)) << r.in;
}
