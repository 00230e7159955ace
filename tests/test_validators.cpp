/*
 * Tests the checksum validators for Polish identifiers, and the digit extraction they use. Each
 * validator is given a table of strings with the expected verdict and a reason. check_all turns
 * each UTF-8 literal into a QString, calls the validator and prints the value and reason on a
 * mismatch. The cases fix which separators each validator skips, which lengths it accepts, and the
 * edge values of each check computation.
 */
#include "core/validators.h"

#include <gtest/gtest.h>
#include <functional>

using namespace core;

namespace {

// One table row. why explains the expected verdict and is printed when a check fails.
struct Case {
    const char* value;  // UTF-8
    bool valid;
    const char* why;
};

// Takes a std::function so each free validator can be passed by name. EXPECT does not stop the
// loop, so every row is checked even after a failure.
void check_all(const std::function<bool(const QString&)>& fn, std::initializer_list<Case> cases) {
    for (const Case& c : cases)
        EXPECT_EQ(fn(QString::fromUtf8(c.value)), c.valid) << c.value << " — " << c.why;
}

}  // namespace

TEST(Validators, DigitsTakeEveryDecimalDigitOfAnyScript) {
    // Letters, spaces and dashes are dropped, and the digits keep their order.
    EXPECT_EQ(_digits(QString::fromUtf8("PL 12-3a4")), (std::vector<int>{1, 2, 3, 4}));
    // An empty string gives no digits.
    EXPECT_TRUE(_digits(QString()).empty());
    // Arabic-Indic seven and nine; MATHEMATICAL BOLD DIGIT FIVE lies outside the BMP.
    EXPECT_EQ(_digits(QString::fromUtf8("\xD9\xA7x\xD9\xA9\xF0\x9D\x9F\x93")), (std::vector<int>{7, 9, 5}));
    // A lone surrogate is skipped, not misread.
    QString lone = QStringLiteral("1");
    lone += QChar(0xD800);
    lone += QStringLiteral("2");
    EXPECT_EQ(_digits(lone), (std::vector<int>{1, 2}));
}

// PESEL weights are 1,3,7,9,1,3,7,9,1,3 over the first ten digits, and the eleventh must equal (10
// − sum mod 10) mod 10. The month cases pair each accepted edge of 1–12, 21–32, 41–52, 61–72 and
// 81–92 with the rejected value just past it.
TEST(Validators, Pesel) {
    // 44051401359 is the widely published sample PESEL:
    // 4·1+4·3+0·7+5·9+1·1+4·3+0·7+1·9+3·1+5·3 = 101, (10 − 1) mod 10 = 9.
    check_all(valid_pesel, {
        {"44051401458", true, "weighted sum 102, control 8"},
        {"44051401359", true, "published sample"},
        {"02270803624", true, "month 27: born in the 2000s"},
        {"44051401450", false, "wrong control digit"},
        {"44051401459", false, "wrong control digit"},
        {"00000000000", false, "control fits but month 0"},
        {"44 051 401 458", true, "spaces ignored"},
        {"440-514-014-58", true, "dashes ignored"},
        {"4405140145", false, "ten digits"},
        {"440514014580", false, "twelve digits"},
        {"", false, "empty"},
        {"abcdefghijk", false, "no digits"},
        // Month fields at the edges of the valid ranges, each with a correct control digit.
        {"99120100006", true, "month 12"},
        {"99130100007", false, "month 13"},
        {"99200100007", false, "month 20"},
        {"99210100008", true, "month 21"},
        {"99320100002", true, "month 32"},
        {"99330100003", false, "month 33"},
        {"99400100003", false, "month 40"},
        {"99410100004", true, "month 41"},
        {"99520100008", true, "month 52"},
        {"99530100009", false, "month 53"},
        {"99600100009", false, "month 60"},
        {"99610100000", true, "month 61"},
        {"99720100004", true, "month 72"},
        {"99730100005", false, "month 73"},
        {"99800100005", false, "month 80"},
        {"99810100006", true, "month 81"},
        {"99920100000", true, "month 92"},
        {"99930100001", false, "month 93"},
    });
}

// Weights 6,5,7,2,3,4,5,6,7 apply to the first nine digits, and the tenth must equal the sum mod
// 11. For 1234563218 the sum is 6+10+21+8+15+24+15+12+7 = 118, and 118 mod 11 = 8. Letters and
// dashes are skipped, so only the number of digits decides the length.
TEST(Validators, Nip) {
    // Published NIPs: PKN Orlen 774-00-01-454 (sum 169, 169 mod 11 = 4),
    // PKO BP 525-000-77-38 (sum 173, mod 11 = 8), ZUS 521-301-72-28 (sum 118, mod 11 = 8).
    check_all(valid_nip, {
        {"1234563218", true, "sample"},
        {"123-456-32-18", true, "dashes"},
        {"PL1234563218", true, "letters ignored"},
        {"PL 123-456-32-18", true, "prefix and dashes"},
        {"7740001454", true, "PKN Orlen"},
        {"5250007738", true, "PKO BP"},
        {"521-301-72-28", true, "ZUS"},
        {"1234563219", false, "wrong check digit"},
        // 1,0,0,0,0,0,0,0,6: 6 + 42 = 48, 48 mod 11 = 4 -> valid with 4, not with others.
        {"1000000064", true, "remainder 4"},
        {"123456321", false, "nine digits"},
        {"12345632180", false, "eleven digits"},
    });
    // 0,0,0,0,0,0,0,0,3: 3·7 = 21, remainder 10: no last digit makes it valid.
    for (int last = 0; last <= 9; ++last)
        EXPECT_FALSE(valid_nip(QStringLiteral("000000003") + QString::number(last))) << last;
}

// Nine-digit numbers use weights 8,9,2,3,4,5,6,7. For 123456785 the sum is 8+18+6+12+20+30+42+56 =
// 192, and 192 mod 11 = 5 is its last digit. All lengths from ten to thirteen are rejected.
TEST(Validators, Regon) {
    // PKO BP 000010205: 1·4 + 2·6 = 16, 16 mod 11 = 5. PKN Orlen 610188201:
    // 48+9+0+3+32+40+12+0 = 144, 144 mod 11 = 1.
    // 12345678512347: 2+8+24+20+0+54+49+24+30+1+4+12+32 = 260, 260 mod 11 = 7;
    // 12345678412341: 260 − 6 = 254, 254 mod 11 = 1.
    check_all(valid_regon, {
        {"123456785", true, "nine digits"},
        {"000010205", true, "PKO BP"},
        {"610188201", true, "PKN Orlen"},
        {"123456784", false, "wrong check digit"},
        {"12345678512347", true, "fourteen digits"},
        {"12345678512346", false, "fourteen, wrong check digit"},
        {"12345678412341", true, "the first nine (check 5, not 4) need not be a REGON"},
        {"1234567851", false, "ten"},
        {"12345678512", false, "eleven"},
        {"123456785123", false, "twelve"},
        {"1234567851234", false, "thirteen"},
        {"12345678", false, "eight"},
        {"123 456 785", true, "separators ignored"},
    });
    // Sum mod 11 = 10 gives check value 0: 0,0,0,0,0,0,0,5 -> 35 mod 11 = 2; 0,0,0,0,0,2,0,0 -> 10.
    EXPECT_TRUE(valid_regon(QStringLiteral("000002000")));
    // With the sum mod 11 at 10, only a last digit of 0 passes.
    EXPECT_FALSE(valid_regon(QStringLiteral("000002001")));
}

// Spaces and a PL prefix in either case are accepted. Line breaks, tabs, no-break spaces and
// dashes are not, and anything other than 26 digits fails.
TEST(Validators, IbanPl) {
    // Check digits computed separately as 98 − (BBAN·10^6 + 252100) mod 97:
    // 109010140000071219812874 -> 61 (the published sample),
    // 114020040000300201355387 -> 27 (a bank's published sample),
    // 102010260000042270201111 -> 60.
    check_all(valid_iban_pl, {
        {"PL61109010140000071219812874", true, "one piece"},
        {"PL61 1090 1014 0000 0712 1981 2874", true, "groups of four"},
        {"pl61 1090 1014 0000 0712 1981 2874", true, "lower case"},
        {"61109010140000071219812874", true, "without the country code"},
        {"PL27114020040000300201355387", true, "second sample"},
        {"PL60102010260000042270201111", true, "computed sample"},
        {"PL61109010140000071219812875", false, "last digit changed"},
        {"PL16109010140000071219812874", false, "check digits swapped"},
        {"PL61 1090\n1014 0000 0712 1981 2874", false, "line break not removed"},
        {"PL61 1090\t1014 0000 0712 1981 2874", false, "tab not removed"},
        {"PL61\xC2\xA0" "1090 1014 0000 0712 1981 2874", false, "no-break space not removed"},
        {"DE61109010140000071219812874", false, "other country"},
        {"PL6110901014000007121981287", false, "25 digits"},
        {"PL611090101400000712198128745", false, "27 digits"},
        {"PL61-1090-1014-0000-0712-1981-2874", false, "dashes not removed"},
        {"", false, "empty"},
    });
}

// Letters count from A = 10 (B = 11, S = 28), and the weights 7,3,1,9,7,3,1,7,3 include the check
// digit in fourth place. ABA300000 gives 70+33+10+27 = 140, a multiple of ten; ABA300001 adds 3
// and fails.
TEST(Validators, Dowod) {
    // ABS123456: 10·7 + 11·3 + 28·1 + 1·9 + 2·7 + 3·3 + 4·1 + 5·7 + 6·3 = 220.
    check_all(valid_dowod, {
        {"ABA300000", true, "sample"},
        {"ABA 300000", true, "space after the series"},
        {"aba300000", true, "lower case"},
        {"ABS123456", true, "published sample"},
        {"ABA300001", false, "sum not divisible by 10"},
        {"ABA\n300000", false, "line break not removed"},
        {"AB1300000", false, "digit in the series"},
        {"ABAB00000", false, "letter in the number"},
        {"ABA30000", false, "eight characters"},
        {"ABA3000000", false, "ten characters"},
        {"\xC4\x84" "BA300000", false, "non-Latin series letter"},
        {"", false, "empty"},
    });
}
