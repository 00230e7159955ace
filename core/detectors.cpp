#include "core/detectors.h"

#include "core/validators.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QStringView>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

namespace core {
namespace {

// ---- compiled patterns -------------------------------------------------

enum PatternId {
    P_EMAIL, P_KOD, P_PESEL, P_NIP, P_NIP_PLAIN, P_REGON, P_IBAN, P_TEL,
    P_DOWOD, P_PASZPORT, P_DATA, P_TABLICA, P_ULICA, P_DIGIT_RUN,
    P_OCR_EMAIL, P_NRB, P_PESEL_SPLIT, P_DOWOD_NR, P_PLACE_NUMBER, P_COUNT
};

constexpr std::array<const char*, P_COUNT> PATTERN_SOURCES{
    R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})",
    R"((?<!\d)\d{2}-\d{3}(?!\d))",
    R"((?<!\d)\d{11}(?!\d))",
    R"((?<![\w-])(?:PL[\s-]?)?\d{3}[\s-]?\d{2,3}[\s-]?\d{2,3}[\s-]?\d{2,3}(?![\w-]))",
    R"((?<!\d)\d{10}(?!\d))",
    R"((?<!\d)(?:\d{14}|\d{9})(?!\d))",
    R"((?<![A-Z0-9])PL[\s]?\d{2}(?:[\s]?\d{4}){6}(?![\d]))",
    R"((?<![\w+])(?:\+?48[\s-]?)?(?:\d{3}[\s-]?\d{3}[\s-]?\d{3}|\(\d{2}\)[\s-]?\d{3}[\s-]?\d{2}[\s-]?\d{2}|\d{2}[\s-]?\d{3}[\s-]?\d{2}[\s-]?\d{2}|\d{3}[\s-]?\d{2}[\s-]?\d{2}[\s-]?\d{2})(?![\d]))",
    R"((?<![A-Za-z])[A-Za-z]{3}[\s]?\d{6}(?![\d\w]))",
    R"((?<![A-Za-z0-9])[A-Za-z]{2}[\s]?\d{7}(?![\d\w]))",
    // Dates in figures (the year first too, "1985.03.12"), and with the month
    // as a word or a Roman numeral ("17 maja 2008", "17 V 2008", "12.III.1985"):
    // Polish deeds write birth dates so.
    R"((?<!\d)(?:\d{1,2}[.\-/]\d{1,2}[.\-/]\d{2,4}|\d{4}([.\-/])\d{2}\1\d{2}|\d{1,2}(?:\s+|\.)(?:(?i:stycznia|lutego|marca|kwietnia|maja|czerwca|lipca|sierpnia|września|października|listopada|grudnia)|(?:XII|XI|X|IX|VIII|VII|VI|V|IV|III|II|I)(?![A-Za-z]))(?:\s+|\.)\d{4})(?!\d))",
    R"((?<![A-Za-z0-9])[A-Z]{1,3}[\s]?[A-Z0-9]{4,5}(?![A-Za-z0-9]))",
    // Street names may begin with a day ("ul. 3 Maja 5", "al. 29 Listopada 12").
    // A postal code on the next line taken for the house number is taken
    // whole: half of it would stay, since the postal code loses to the address.
    R"((?i)\b(?:ul\.|ulica|al\.|aleja|pl\.|plac|os\.|osiedle)\s+(?:\d{1,2}\s+)?[A-ZŻŹĆĄŚĘŁÓŃ][\w.\-]*(?:\s+[\w.\-]+){0,3}\s*\d+[A-Za-z]?(?:/\d+[A-Za-z]?)?(?:-\d{3}(?!\d))?)",
    // A whole run of one-digit words, each separated from the next by one
    // blank or one line feed: a number printed one digit per box on a form.
    // The page text reads such boxes as "4 4 0 …", or as one digit per line
    // when the gap between the boxes is wide. Each digit
    // ends its word (or a ".", ",", ";" or ")" that ends the word follows
    // it); the run starts after white space, ":" or "(", and touches no other
    // digit across one separator on either side, so no part of a longer run
    // or of a row of figures is taken for a number.
    R"((?<![^\s:(])(?<!\d[ \n])\d(?:(?!\S)|(?=[.,;)](?!\S)))(?:[ \n]\d(?:(?!\S)|(?=[.,;)](?!\S))))*+(?![ \n]\d))",
    // An e-mail address read by OCR: Tesseract's Polish model has no "@" and
    // reads it as "Q©", "Q", "©" or "G", often with a blank after it
    // ("k.nowakQ©wp.pl", "biuroG marex.com.pl"). Without the "@" only a
    // common top-level domain tells an address from other text.
    R"((?<![A-Za-z0-9._%+\-])[A-Za-z0-9._%+\-]*[A-Za-z0-9](?:Q©|Q®|©|®|Q|G) ?[A-Za-z0-9][A-Za-z0-9\-]*(?:\.[A-Za-z0-9\-]+)*\.(?:pl|com|eu|net|org|info|biz|edu|gov|io|de|uk|co|me|tv|cz|sk|ua|fr|it|es|nl|at|ch|us)(?!\.?[A-Za-z0-9\-]))",
    // A Polish account number as most documents print it, without "PL"
    // ("61 1090 1014 0000 0712 1981 2874"); its check digits are the IBAN's.
    R"((?<!\w)\d{2}(?:\s?\d{4}){6}(?!\d))",
    // A PESEL written as its date part and the rest ("850101 12345").
    R"((?<!\d)\d{6}[ \x{00A0}]\d{5}(?!\d))",
    // An identity card's series and number with "nr" between them, as deeds
    // write it ("dowodem osobistym seria ABC nr 123456").
    R"((?<![A-Za-z])[A-Z]{3}\s+(?:[Nn][Rr]\.?|[Nn]umer|NUMER)\s*\d{6}(?![\d\w]))",
    // A street or a village and a house number right before a postal code
    // ("Baczyn 191, 34-211 Budzów", "Długa 5/3, 00-950 Warszawa"): an
    // address without "ul.". Its further words are capitalised or short
    // ("Plac na Groblach 7"), so "Kowalski zam. Kraków 12" gives only
    // "Kraków 12"; they stand on one line, the postal code may be on the next.
    R"((?<![\w.])[A-ZŻŹĆĄŚĘŁÓŃ][\w.\-]*(?:[^\S\n]+(?:[A-ZŻŹĆĄŚĘŁÓŃ0-9][\w.\-]*|[a-ząćęłńóśźż]{1,3})){0,2}[^\S\n]+\d+[A-Za-z]?(?:/\d+[A-Za-z]?)?(?=,?\s+\d{2}-\d{3}(?!\d)))",
};

class Patterns {
public:
    Patterns() {
        for (int i = 0; i < P_COUNT; ++i) {
            const QString src = QString::fromUtf8(PATTERN_SOURCES[i]);
            int err = 0;
            PCRE2_SIZE offset = 0;
            pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(src.utf16()),
                                             static_cast<PCRE2_SIZE>(src.size()),
                                             PCRE2_UTF | PCRE2_UCP, &err, &offset, nullptr);
            if (!code) {
                // The patterns are fixed; failing here is a build defect.
                std::fprintf(stderr, "pattern %d does not compile (error %d at %zu)\n", i, err,
                             static_cast<size_t>(offset));
                std::abort();
            }
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
            codes_[i] = code;
        }
    }
    ~Patterns() {
        for (pcre2_code* c : codes_) pcre2_code_free(c);
    }
    Patterns(const Patterns&) = delete;
    Patterns& operator=(const Patterns&) = delete;

    const pcre2_code* operator[](PatternId id) const { return codes_[id]; }

private:
    std::array<pcre2_code*, P_COUNT> codes_{};
};

const Patterns& patterns() {
    static const Patterns instance;
    return instance;
}

// Match data is per thread: the compiled patterns are shared read-only.
struct MatchData {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~MatchData() { pcre2_match_data_free(data); }
};

pcre2_match_data* thread_match_data() {
    thread_local MatchData md;
    return md.data;
}

// ---- text preparation --------------------------------------------------

// Unpaired surrogates become U+FFFD, keeping every offset where it was.
QString repair_surrogates(const QString& text) {
    QString out = text;
    const qsizetype n = out.size();
    QChar* d = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
        } else if (QChar::isSurrogate(c)) {
            if (!d) d = out.data();
            d[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return out;
}

// One searched text: UTF-16 units for the engine, code points for callers.
class PageText {
public:
    explicit PageText(const QString& text) : text_(repair_surrogates(text)) {
        const qsizetype n = text_.size();
        const char16_t* u = reinterpret_cast<const char16_t*>(text_.utf16());
        for (qsizetype i = 0; i < n; ++i) {
            if (QChar::isHighSurrogate(u[i])) {
                build_map();
                break;
            }
        }
        lower_ = text_.toLower();
    }

    const QString& text() const { return text_; }
    int code_point(qsizetype unit) const {
        return cp_of_unit_.empty() ? static_cast<int>(unit) : cp_of_unit_[static_cast<size_t>(unit)];
    }

    // Lower-cased text of at most `back` code points before `unit`.
    QString window_before(qsizetype unit, int back) const {
        qsizetype from = unit;
        for (int k = 0; k < back && from > 0; ++k) {
            --from;
            if (from > 0 && text_.at(from).isLowSurrogate() && text_.at(from - 1).isHighSurrogate())
                --from;
        }
        // Full case mapping may change lengths (İ -> i̇); then the window of the
        // whole lower-cased text would no longer line up, so lower it alone.
        if (lower_.size() == text_.size()) return lower_.mid(from, unit - from);
        return text_.mid(from, unit - from).toLower();
    }

private:
    void build_map() {
        const qsizetype n = text_.size();
        cp_of_unit_.resize(static_cast<size_t>(n) + 1);
        int cp = 0;
        for (qsizetype i = 0; i < n; ++i) {
            cp_of_unit_[static_cast<size_t>(i)] = cp;
            if (!(text_.at(i).isLowSurrogate() && i > 0 && text_.at(i - 1).isHighSurrogate())) ++cp;
        }
        cp_of_unit_[static_cast<size_t>(n)] = cp;
    }

    QString text_;
    QString lower_;
    std::vector<int> cp_of_unit_;  // empty when every character is one unit
};

struct Match {
    qsizetype start, end;  // UTF-16 units
};

// Every non-overlapping match, scanning left to right.
std::vector<Match> find_all(PatternId id, const QString& text) {
    std::vector<Match> out;
    const pcre2_code* code = patterns()[id];
    pcre2_match_data* md = thread_match_data();
    if (!md) throw std::bad_alloc();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.utf16());
    const auto length = static_cast<PCRE2_SIZE>(text.size());
    PCRE2_SIZE pos = 0;
    while (pos <= length) {
        const int rc = pcre2_match(code, subject, length, pos, PCRE2_NO_UTF_CHECK, md, nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) {
            // A resource limit at this start must not end the scan: a hit
            // further on would be silently lost. Step one character on.
            if (pos >= length) break;
            pos += (QChar::isHighSurrogate(text.at(static_cast<qsizetype>(pos)).unicode()) &&
                    pos + 1 < length) ? 2 : 1;
            continue;
        }
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        if (ov[1] <= ov[0]) break;  // no pattern matches empty text; guard the loop anyway
        out.push_back({static_cast<qsizetype>(ov[0]), static_cast<qsizetype>(ov[1])});
        pos = ov[1];
    }
    return out;
}

int digit_count(QStringView s) {
    int n = 0;
    for (char32_t c : s.toUcs4())
        if (QChar::isDigit(c)) ++n;
    return n;
}

bool has_keyword(const QString& window, std::initializer_list<const char*> keywords) {
    for (const char* k : keywords)
        if (window.contains(QString::fromUtf8(k))) return true;
    return false;
}

}  // namespace

// ---- detector -----------------------------------------------------------

RegexDetector::RegexDetector(const std::set<Category>& enabled_set)
    : enabled(enabled_set.empty() ? DEFAULT_ENABLED : enabled_set) {
    patterns();  // compile on first construction rather than on the first page
}

std::vector<Span> RegexDetector::detect(const QString& input, bool read_by_ocr) const {
    std::vector<Span> spans;
    try {
        const PageText page(input);
        const QString& text = page.text();
        constexpr int LOOK_BACK = 40;

        auto ctx = [&](const Match& m, std::initializer_list<const char*> keywords) {
            return has_keyword(page.window_before(m.start, LOOK_BACK), keywords);
        };
        auto add = [&](const Match& m, Category c, double conf, std::optional<bool> valid) {
            spans.emplace_back(page.code_point(m.start), page.code_point(m.end),
                               text.mid(m.start, m.end - m.start), c, Source::REGEX, conf, valid);
        };
        auto matched = [&](const Match& m) { return text.mid(m.start, m.end - m.start); };

        if (_on(Category::EMAIL)) {
            for (const Match& m : find_all(P_EMAIL, text)) add(m, Category::EMAIL, 0.99, std::nullopt);
            if (read_by_ocr)
                for (const Match& m : find_all(P_OCR_EMAIL, text)) add(m, Category::EMAIL, 0.9, std::nullopt);
        }

        if (_on(Category::IBAN))
            for (PatternId id : {P_IBAN, P_NRB})
                for (const Match& m : find_all(id, text)) {
                    // The groups may stand apart by any blank the pattern allows: a
                    // line break where the number wraps, a no-break space from a
                    // word processor. The check digits do not change with them.
                    const bool ok = valid_iban_pl(matched(m).simplified().remove(QLatin1Char(' ')));
                    // Declined too: "nr konta", "rachunku bankowego".
                    if (ok || ctx(m, {"konto", "konta", "rachunek", "rachunk", "iban", "nr rach"}))
                        add(m, Category::IBAN, ok ? 0.98 : 0.6, ok);
                }

        if (_on(Category::PESEL))
            for (PatternId id : {P_PESEL, P_PESEL_SPLIT})
                for (const Match& m : find_all(id, text)) {
                    const bool ok = valid_pesel(matched(m));
                    if (ok || ctx(m, {"pesel"})) add(m, Category::PESEL, ok ? 0.99 : 0.55, ok);
                }

        if (_on(Category::NIP))
            for (PatternId id : {P_NIP, P_NIP_PLAIN})
                for (const Match& m : find_all(id, text)) {
                    const QString digits = _normalize_digits(matched(m));
                    // Digits outside the BMP take two UTF-16 units each: count code points.
                    if (digit_count(digits) != 10) continue;
                    const bool ok = valid_nip(digits);
                    if (ok || ctx(m, {"nip"})) add(m, Category::NIP, ok ? 0.97 : 0.45, ok);
                }

        if (_on(Category::REGON))
            for (const Match& m : find_all(P_REGON, text))
                if (valid_regon(matched(m))) add(m, Category::REGON, 0.9, true);

        // A number printed one digit per box. Only a valid check digit tells
        // it from a row of figures, so no keyword stands in for one here.
        if (_on(Category::PESEL) || _on(Category::NIP) || _on(Category::REGON) || _on(Category::IBAN))
            for (const Match& m : find_all(P_DIGIT_RUN, text)) {
                const QString t = matched(m);
                const int n = digit_count(t);
                if (n == 11 && _on(Category::PESEL) && valid_pesel(t))
                    add(m, Category::PESEL, 0.99, true);
                else if (n == 10 && _on(Category::NIP) && valid_nip(t))
                    add(m, Category::NIP, 0.97, true);
                else if ((n == 9 || n == 14) && _on(Category::REGON) && valid_regon(t))
                    add(m, Category::REGON, 0.9, true);
                // An account number in boxes (a "PL" before them is boxed letters, not part of the run).
                else if (n == 26 && _on(Category::IBAN) && valid_iban_pl(_normalize_digits(t)))
                    add(m, Category::IBAN, 0.98, true);
            }

        if (_on(Category::DOWOD)) {
            for (const Match& m : find_all(P_DOWOD, text)) {
                const bool ok = valid_dowod(matched(m).simplified().remove(QLatin1Char(' ')));
                if (ok || ctx(m, {"dowód", "dowod", "dow. os", "seria"}))
                    add(m, Category::DOWOD, ok ? 0.85 : 0.5, ok);
            }
            // Three capitals and "nr" before six digits are common outside
            // identity cards too (an invoice "VAT nr 123456"), so this form
            // always needs the card named before it.
            for (const Match& m : find_all(P_DOWOD_NR, text)) {
                if (!ctx(m, {"dowód", "dowod", "dow. os", "seria"})) continue;
                const QString t = matched(m);
                const bool ok = valid_dowod(t.left(3) + t.right(6));
                add(m, Category::DOWOD, ok ? 0.85 : 0.5, ok);
            }
        }

        if (_on(Category::PASZPORT))
            for (const Match& m : find_all(P_PASZPORT, text))
                if (ctx(m, {"paszport", "passport"})) add(m, Category::PASZPORT, 0.75, std::nullopt);

        if (_on(Category::TELEFON))
            for (const Match& m : find_all(P_TEL, text)) {
                const QString t = matched(m);
                if (digit_count(t) < 9) continue;
                const bool strong = t.trimmed().startsWith(QLatin1Char('+')) || t.contains(QLatin1Char('('));
                // "zgłaszać pod numerem 16 233 65 18": the phrase speaks of a telephone.
                if (strong || ctx(m, {"tel", "telefon", "kom", "fax", "komórk", "kontakt", "pod numer", "pod nr"}))
                    add(m, Category::TELEFON, 0.8, std::nullopt);
            }

        if (_on(Category::KOD_POCZTOWY))
            for (const Match& m : find_all(P_KOD, text)) add(m, Category::KOD_POCZTOWY, 0.8, std::nullopt);

        if (_on(Category::ADRES))
            for (PatternId id : {P_ULICA, P_PLACE_NUMBER})
                for (const Match& m : find_all(id, text)) add(m, Category::ADRES, 0.8, std::nullopt);

        if (_on(Category::DATA))
            for (const Match& m : find_all(P_DATA, text)) add(m, Category::DATA, 0.5, std::nullopt);

        if (_on(Category::REJESTRACJA))
            for (const Match& m : find_all(P_TABLICA, text))
                if (ctx(m, {"rejestracyj", "tablic", "pojazd", "samoch"}))
                    add(m, Category::REJESTRACJA, 0.6, std::nullopt);

        return _dedupe(std::move(spans));
    } catch (const std::bad_alloc&) {
        // Only an allocation failure can get here; report what was found.
        return _dedupe(std::move(spans));
    }
}

std::vector<Span> _dedupe(std::vector<Span> spans) {
    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Span& x = spans[a];
        const Span& y = spans[b];
        if (x.confidence != y.confidence) return x.confidence > y.confidence;
        if (x.length() != y.length()) return x.length() > y.length();
        return x.start < y.start;
    });
    // Kept spans never overlap, so ordered by (start, end) their ends rise too:
    // only the last kept span starting before a candidate's end can overlap it.
    std::set<std::pair<int, int>> kept_ranges;
    std::vector<size_t> kept;
    for (size_t i : order) {
        const Span& s = spans[i];
        auto it = kept_ranges.lower_bound({s.end, INT_MIN});
        if (it != kept_ranges.begin() && std::prev(it)->second > s.start) continue;
        kept_ranges.emplace(s.start, s.end);
        kept.push_back(i);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [&](size_t a, size_t b) { return spans[a].start < spans[b].start; });
    std::vector<Span> out;
    out.reserve(kept.size());
    for (size_t i : kept) out.push_back(std::move(spans[i]));
    return out;
}

QString _normalize_digits(const QString& text) {
    QString out;
    const QString repaired = repair_surrogates(text);
    for (char32_t c : repaired.toUcs4())
        if (QChar::isDigit(c)) out += QString::fromUcs4(&c, 1);
    return out;
}

}  // namespace core
