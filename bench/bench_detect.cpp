// Throughput of the pattern detector with all twelve categories on generated
// Polish page texts (about 500 words and 15 personal data items a page).
#include "core/detectors.h"

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

using core::Category;

// Vocabulary from which make_page draws each filler word uniformly at random; entries are UTF-8
// and are converted with fromUtf8 when used.
const char* const WORDS[] = {
    "umowa", "zlecenia", "zawarta", "dnia", "pomiędzy", "stronami", "zwanym", "dalej",
    "Zleceniodawcą", "Zleceniobiorcą", "przedmiotem", "jest", "wykonanie", "usługi", "w", "na",
    "oraz", "się", "do", "z", "przez", "który", "która", "zgodnie", "przepisami", "kodeksu",
    "cywilnego", "wynagrodzenie", "brutto", "płatne", "przelewem", "terminie", "czternastu", "dni",
    "od", "doręczenia", "rachunku", "strony", "zobowiązują", "zachowania", "poufności", "danych",
    "osobowych", "świadczenia", "ustalają", "że", "wszelkie", "zmiany", "wymagają", "formy",
    "pisemnej", "pod", "rygorem", "nieważności", "sąd", "właściwy", "dla", "siedziby", "powoda",
    "załącznik", "nr", "protokół", "odbioru", "prac", "Kraków", "Warszawa", "Gdańsk", "spółka",
    "akcyjna", "oświadcza", "posiada", "uprawnienia", "niezbędne", "należytego", "wykonania",
    "zadań", "okres", "obowiązywania", "miesięcy", "rozwiązanie", "wypowiedzenie", "kwota", "zł",
    "2024", "r.", "§", "1.", "2.", "3.", "art.", "ust.", "pkt", "lit.", "ze", "zm.", "Dz.", "U.",
};

// Uniform integer in [0, n-1] from the shared engine, so n must be at least 1; pick(rng, 10) gives
// 0 to 9.
int pick(std::mt19937& rng, int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

// Builds each digit by adding a random value 0..9 to '0'; n of zero gives an empty string.
QString digits(std::mt19937& rng, int n) {
    QString s;
    for (int i = 0; i < n; ++i) s += QChar(u'0' + pick(rng, 10));
    return s;
}

// Eleven digits: a year part 50..98, a zero-padded month 01..12 and day 01..28, four random
// digits, then a check digit from the weighted sum of the first ten digits.
QString pesel(std::mt19937& rng) {
    static const int W[] = {1, 3, 7, 9, 1, 3, 7, 9, 1, 3};
    QString s = QString::number(50 + pick(rng, 49)) + QStringLiteral("%1").arg(1 + pick(rng, 12), 2, 10, QLatin1Char('0')) +
                QStringLiteral("%1").arg(1 + pick(rng, 28), 2, 10, QLatin1Char('0')) + digits(rng, 4);
    int sum = 0;
    for (int i = 0; i < 10; ++i) sum += (s[i].unicode() - u'0') * W[i];
    // The outer % 10 keeps the check digit single: a sum of 127 gives (10 - 7) % 10 = 3, and a sum
    // of 120 gives 0 rather than 10.
    return s + QChar(u'0' + (10 - sum % 10) % 10);
}

// Nine random digits, then a tenth equal to their weighted sum modulo 11, returned with hyphens in
// 3-3-2-2 groups.
QString nip(std::mt19937& rng) {
    static const int W[] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
    for (;;) {
        QString s = digits(rng, 9);
        int sum = 0;
        for (int i = 0; i < 9; ++i) sum += (s[i].unicode() - u'0') * W[i];
        // A remainder of 10 cannot be one digit, so that draw is thrown away and the loop draws
        // nine fresh digits.
        if (sum % 11 == 10) continue;
        s += QChar(u'0' + sum % 11);
        // For example "1234567890" becomes "123-456-78-90".
        return s.left(3) + u'-' + s.mid(3, 3) + u'-' + s.mid(6, 2) + u'-' + s.mid(8);
    }
}

// Chooses the item kind by k % 12, so any k maps to one of the twelve cases; cases 2, 3 and 9
// return fixed text and the others draw random parts.
QString item(std::mt19937& rng, int k) {
    static const char* const NAMES[] = {"Nowak", "Kowalski", "Wiśniewska", "Wójcik", "Kamińska"};
    static const char* const STREETS[] = {"Długa", "Łąkowa", "Piłsudskiego", "Żeromskiego", "Mickiewicza"};
    switch (k % 12) {
    case 0: return QStringLiteral("PESEL: ") + pesel(rng);
    case 1: return QStringLiteral("NIP ") + nip(rng);
    case 2: return QStringLiteral("REGON 610188201");
    case 3: return QStringLiteral("nr rachunku PL61 1090 1014 0000 0712 1981 2874");
    case 4: return QStringLiteral("tel. ") + QString::number(500 + pick(rng, 300)) + u' ' + digits(rng, 3) + u' ' + digits(rng, 3);
    case 5: return QString::fromUtf8(NAMES[pick(rng, 5)]).toLower() + QStringLiteral("@example.pl");
    case 6: return digits(rng, 2) + u'-' + digits(rng, 3) + QStringLiteral(" Kraków");
    case 7: return QStringLiteral("ul. ") + QString::fromUtf8(STREETS[pick(rng, 5)]) + u' ' + QString::number(1 + pick(rng, 120)) + u'/' + QString::number(1 + pick(rng, 40));
    // Day 1..28 unpadded, month padded to two digits, year 2010..2024, e.g. "7.03.2015".
    case 8: return QStringLiteral("%1.%2.20%3").arg(1 + pick(rng, 28)).arg(1 + pick(rng, 12), 2, 10, QLatin1Char('0')).arg(10 + pick(rng, 15));
    case 9: return QString::fromUtf8("dowód osobisty ABA300000");
    case 10: return QStringLiteral("paszport EA") + digits(rng, 7);
    default: return QString::fromUtf8("nr rejestracyjny pojazdu KR ") + digits(rng, 4) + u'A';
    }
}

// Words joined by spaces, about twelve to a line, with the items spread through.
QString make_page(std::mt19937& rng) {
    QStringList lines;
    QString line;
    int in_line = 0;
    for (int w = 0; w < 500; ++w) {
        // An item is placed before word w when w % 33 == 17, i.e. at w = 17, 50, ..., 479, which
        // gives fifteen items a page; the random offset added to w / 33 lets any of the twelve
        // kinds appear at each slot.
        if (w % 33 == 17) line += item(rng, w / 33 + pick(rng, 12)) + u' ';
        line += QString::fromUtf8(WORDS[pick(rng, int(std::size(WORDS)))]);
        // A line is flushed after twelve words without a trailing space; 500 words give 41 full
        // lines and eight words left over.
        if (++in_line == 12) {
            lines << line;
            line.clear();
            in_line = 0;
        } else {
            line += u' ';
        }
    }
    // The leftover line is appended after the loop; with 500 words it holds eight words and ends
    // with the separating space.
    lines << line;
    return lines.join(u'\n');
}

}  // namespace

int main() {
    // A fixed seed makes every run generate and measure the same 200 pages.
    std::mt19937 rng(20241217);
    QStringList pages;
    for (int i = 0; i < 200; ++i) pages << make_page(rng);
    qint64 bytes = 0;
    qint64 chars = 0;
    for (const QString& p : pages) {
        // bytes is the UTF-8 size and chars the count of UTF-16 units; they differ because Polish
        // letters with diacritics take two bytes in UTF-8.
        bytes += p.toUtf8().size();
        chars += p.size();
    }

    const std::set<Category> all(core::REGEX_CATEGORIES.begin(), core::REGEX_CATEGORIES.end());
    const core::RegexDetector det(all);
    size_t hits = 0;
    // Untimed pass over all pages; its hits still go into the total used for the average.
    for (const QString& p : pages) hits += det.detect(p).size();  // warm-up

    const int rounds = 10;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r)
        for (const QString& p : pages) hits += det.detect(p).size();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    const double n = double(rounds) * pages.size();
    std::printf("pages: %lld, average page %.0f bytes UTF-8 (%.0f characters), %.1f hits a page\n",
                static_cast<long long>(pages.size()), double(bytes) / pages.size(),
                double(chars) / pages.size(), double(hits) / (n + pages.size()));
    std::printf("detect, all twelve categories, one thread: %.1f us per page, %.2f MB/s\n",
                secs * 1e6 / n, double(bytes) * rounds / secs / 1e6);
    return 0;
}
