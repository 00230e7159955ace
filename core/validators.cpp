/*
 * Checks the check digits of Polish identifiers. PESEL, NIP and REGON work on the list of decimal
 * digits, so any non-digit separator is ignored. The IBAN and identity-card checks drop only plain
 * spaces, upper-case the text and then test each character in its position.
 */
#include "core/validators.h"

#include <QStringView>
#include <array>
#include <cstddef>

namespace core {
namespace {

// Code points of the text; unpaired surrogates come through as themselves.
std::u32string code_points(const QString& s) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(s.size()));
    const auto* u = s.utf16();
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            out.push_back(QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool is_digit(char32_t c) { return QChar::isDigit(c); }

// Space removal and upper-casing shared by the IBAN and identity-card checks.
std::u32string compact_upper(const QString& value) {
    QString s = value;
    s.remove(QLatin1Char(' '));
    return code_points(s.toUpper());
}

// Reads only the first N digits. Every caller checks the digit count first, so d always holds at
// least N entries.
template <std::size_t N>
int weighted_sum(const std::vector<int>& d, const std::array<int, N>& w) {
    int sum = 0;
    for (std::size_t i = 0; i < N; ++i) sum += d[i] * w[i];
    return sum;
}

}  // namespace

std::vector<int> _digits(const QString& value) {
    std::vector<int> out;
    for (char32_t c : code_points(value))
        if (is_digit(c)) out.push_back(QChar::digitValue(c));
    return out;
}

bool valid_pesel(const QString& value) {
    static constexpr std::array<int, 10> W{1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
    const std::vector<int> d = _digits(value);
    if (d.size() != 11) return false;
    // Example: a weighted sum of 101 gives (10 - 1) % 10 = 9. The outer % 10 turns a sum ending in
    // 0 into control 0 rather than 10.
    const int control = (10 - weighted_sum(d, W) % 10) % 10;
    if (control != d[10]) return false;
    const int month = 10 * d[2] + d[3];
    return (month >= 1 && month <= 12) || (month >= 21 && month <= 32) ||
           (month >= 41 && month <= 52) || (month >= 61 && month <= 72) ||
           (month >= 81 && month <= 92);
}

bool valid_nip(const QString& value) {
    static constexpr std::array<int, 9> W{6, 5, 7, 2, 3, 4, 5, 6, 7};
    const std::vector<int> d = _digits(value);
    if (d.size() != 10) return false;
    // Example: 123-456-32-18 gives digits 1234563218 and a weighted sum of 118; 118 % 11 = 8
    // matches the last digit. A remainder of 10 can never match and is rejected.
    const int r = weighted_sum(d, W) % 11;
    return r != 10 && r == d[9];
}

bool valid_regon(const QString& value) {
    static constexpr std::array<int, 8> W9{8, 9, 2, 3, 4, 5, 6, 7};
    static constexpr std::array<int, 13> W14{2, 4, 8, 5, 0, 9, 7, 3, 6, 1, 2, 4, 8};
    const std::vector<int> d = _digits(value);
    // Example: 123456785 gives a weighted sum of 192, and 192 % 11 = 5 equals the ninth digit. The
    // extra % 10 turns remainder 10 into check digit 0.
    if (d.size() == 9) return weighted_sum(d, W9) % 11 % 10 == d[8];
    if (d.size() == 14) return weighted_sum(d, W14) % 11 % 10 == d[13];
    return false;
}

bool valid_iban_pl(const QString& value) {
    std::u32string s = compact_upper(value);
    if (s.size() >= 2 && s[0] == U'P' && s[1] == U'L') s.erase(0, 2);
    if (s.size() != 26) return false;
    for (char32_t c : s)
        if (!is_digit(c)) return false;
    // Rearranged: BBAN (24 digits), then "PL" as 25 21, then the check digits.
    int r = 0;
    // Mod 97 is taken one digit at a time, so the 30-digit number never has to fit an int; r stays
    // below 97.
    auto feed = [&r](int digit) { r = (r * 10 + digit) % 97; };
    for (std::size_t i = 2; i < 26; ++i) feed(QChar::digitValue(s[i]));
    for (int digit : {2, 5, 2, 1}) feed(digit);
    feed(QChar::digitValue(s[0]));
    feed(QChar::digitValue(s[1]));
    return r == 1;
}

bool valid_dowod(const QString& value) {
    static constexpr std::array<int, 9> W{7, 3, 1, 9, 7, 3, 1, 7, 3};
    const std::u32string s = compact_upper(value);
    if (s.size() != 9) return false;
    int sum = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char32_t c = s[i];
        int v = 0;
        if (i < 3) {
            // Series letters are Latin capitals, A = 10 ... Z = 35.
            if (c < U'A' || c > U'Z') return false;
            // 'A' is 65, so subtracting 55 gives 10. Example: in ABA300000 the letters 10, 11, 10
            // weighted 7, 3, 1 give 113, the digits add 27, and 140 % 10 = 0.
            v = static_cast<int>(c) - 55;
        } else {
            if (!is_digit(c)) return false;
            v = QChar::digitValue(c);
        }
        sum += v * W[i];
    }
    return sum % 10 == 0;
}

}  // namespace core
