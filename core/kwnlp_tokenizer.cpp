/*
 * Turns a code-point string into consecutive token spans. The character tests use a fast path for
 * ASCII and Qt's Unicode tables above 0x80. At each token start, tokenize skips white space, then
 * tries in turn an e-mail address, a web address, a punctuation run, and finally a word or number.
 * A word or number is an alphanumeric run extended across inner separators, where joins_hyphen
 * decides each hyphen; it is then widened by a dotted short form or by an abbreviation's or
 * initial's full stop. Each matcher returns a length from the current position and the scan
 * resumes after it, so tokens come out in text order and never overlap.
 */
#include "core/kwnlp_tokenizer.h"

#include <QChar>

#include <algorithm>
#include <iterator>

namespace core::kwnlp {

// ASCII capitals move by 32, so 'K' (0x4B) becomes 'k' (0x6B); everything else goes through Qt's
// simple case mapping for a full code point.
char32_t lower_cp(char32_t c)
{
    if (c < 0x80)
        return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    return static_cast<char32_t>(QChar::toLower(static_cast<char32_t>(c)));
}

// Above ASCII any Unicode letter counts, so Polish letters with diacritics keep a word together.
bool is_letter_cp(char32_t c)
{
    if (c < 0x80)
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    if (QChar::isLetter(c))
        return true;
    // Combining marks belong to the letter before them.
    return QChar::isMark(c);
}

bool is_digit_cp(char32_t c)
{
    if (c < 0x80)
        return c >= U'0' && c <= U'9';
    return QChar::isDigit(c);
}

bool is_upper_cp(char32_t c)
{
    if (c < 0x80)
        return c >= U'A' && c <= U'Z';
    // Title-case letters count as capitals, so the initial and capitalised-compound checks accept
    // them too.
    return QChar::isUpper(c) || QChar::isTitleCase(c);
}

bool is_space_cp(char32_t c)
{
    if (c < 0x80)
        return c == U' ' || (c >= 0x09 && c <= 0x0d);
    // The ASCII range 0x09..0x0d covers tab, line feed, vertical tab, form feed and carriage
    // return; the byte order mark and zero-width space also count as space, so they separate
    // tokens and are skipped.
    return QChar::isSpace(c) || c == 0xFEFF || c == 0x200B;
}

namespace {

bool is_alnum(char32_t c) { return is_letter_cp(c) || is_digit_cp(c); }

// Lower-case abbreviations that keep their full stop.
constexpr std::u32string_view ABBREVIATIONS[] = {
    U"ul", U"al", U"pl", U"os", U"dr", U"prof", U"mgr", U"inż", U"hab", U"doc", U"ks", U"św",
    U"gen", U"płk", U"mjr", U"kpt", U"por", U"ppor", U"im", U"nr", U"tel", U"np", U"tzn",
    U"itd", U"itp", U"ok", U"r", U"tys", U"mln", U"mld", U"zł", U"gr", U"godz", U"min",
    U"ww", U"jw", U"ds", U"sp", U"wg", U"br", U"ub", U"tj", U"tzw", U"ang", U"łac", U"niem",
    U"fr", U"red", U"wyd", U"cz", U"rozdz", U"art", U"ust", U"pkt", U"poz", U"lit", U"zob",
    U"przyp", U"dz", U"st", U"sz", U"pt", U"ob", U"woj", U"pow", U"gm", U"m", U"kol", U"lek",
    U"med", U"adw", U"mec", U"o", U"bp", U"abp", U"kard", U"o.o", U"s.a", U"m.in", U"p.o",
    U"pn", U"wsch", U"zach", U"płd",
};

bool is_abbreviation(std::u32string_view text, int start, int end)
{
    const int n = end - start;
    // Forms longer than six code points are never in the list, and this bound also keeps the
    // writes within the eight-slot buffer.
    if (n <= 0 || n > 6)
        return false;
    char32_t buf[8];
    for (int i = 0; i < n; ++i)
        buf[i] = lower_cp(text[start + i]);
    std::u32string_view w(buf, n);
    return std::find(std::begin(ABBREVIATIONS), std::end(ABBREVIATIONS), w) != std::end(ABBREVIATIONS);
}

bool is_mail_local(char32_t c)
{
    // Only ASCII letters and digits are allowed, so a non-ASCII letter ends the address.
    return (c < 0x80 && is_alnum(c)) || c == U'.' || c == U'_' || c == U'%' || c == U'+' || c == U'-';
}
bool is_mail_domain(char32_t c) { return (c < 0x80 && is_alnum(c)) || c == U'.' || c == U'-'; }

// Length of an e-mail address starting at i, or 0.
int match_email(std::u32string_view t, int i, int n)
{
    int j = i;
    while (j < n && is_mail_local(t[j]))
        ++j;
    if (j == i || j >= n || t[j] != U'@')
        return 0;
    int k = j + 1;
    int dom = k;
    while (k < n && is_mail_domain(t[k]))
        ++k;
    // Trim a trailing dot or hyphen (sentence end), then require ".tld".
    while (k > dom && (t[k - 1] == U'.' || t[k - 1] == U'-'))
        --k;
    int dot = -1;
    // The search stops before the domain's first character, so a domain that starts with a dot has
    // no ending.
    for (int p = k - 1; p > dom; --p)
        if (t[p] == U'.') {
            dot = p;
            break;
        }
    if (dot < 0 || k - dot - 1 < 2)
        return 0;
    for (int p = dot + 1; p < k; ++p)
        if (!is_letter_cp(t[p]))
            return 0;
    return k - i;
}

// Length of a web address starting at i ("http://", "https://", "www."), or 0.
int match_url(std::u32string_view t, int i, int n)
{
    // Compares case-insensitively by lowering the text against lower-case prefixes.
    auto starts = [&](std::u32string_view p) {
        if (i + static_cast<int>(p.size()) > n)
            return false;
        for (size_t q = 0; q < p.size(); ++q)
            if (lower_cp(t[i + q]) != p[q])
                return false;
        return true;
    };
    if (!starts(U"http://") && !starts(U"https://") && !starts(U"www."))
        return 0;
    int k = i;
    // The address runs to white space, a straight or closing double quote, ')' or '>', so brackets
    // and quotes around it stay separate tokens.
    while (k < n && !is_space_cp(t[k]) && t[k] != U'"' && t[k] != U'\u201D' && t[k] != U')'
           && t[k] != U'>')
        ++k;
    while (k > i && (t[k - 1] == U'.' || t[k - 1] == U',' || t[k - 1] == U';' || t[k - 1] == U':'))
        --k;
    return k - i;
}

// Whether the hyphen at `h` joins the run [run_start, h) of a token that
// began at `start` with what follows. Postal codes and words with a
// lower-case ending ("SMS-a") stay whole; ranges ("1918-1939"), adjective
// compounds ("polsko-niemiecki") and, when asked, capitalised compounds
// ("Kowalska-Nowak") split, as the parts are separate words.
bool joins_hyphen(std::u32string_view t, int start, int run_start, int h, int n, bool split_capitalised)
{
    // The caller guarantees an alphanumeric at h + 1. The capital check comes first, so with the
    // option on even digit-letter pairs like "5-A" split.
    if (split_capitalised && is_upper_cp(t[h + 1]))
        return false;
    const bool left_digit = is_digit_cp(t[h - 1]);
    const bool right_digit = is_digit_cp(t[h + 1]);
    if (left_digit && right_digit) {
        int e = h + 1;
        while (e < n && is_digit_cp(t[e]))
            ++e;
        const bool followed = e < n && is_alnum(t[e]);
        // Only the postal-code shape joins: two digits at the token start, then exactly three
        // digits with nothing alphanumeric after. "00-950" gives h - start = 2 and three digits,
        // so it joins; "1918-1939" gives 4 and splits.
        return run_start == start && h - start == 2 && e - h - 1 == 3 && !followed;
    }
    // A lower-case run of three or more letters before the hyphen splits ("polsko-"). Shorter runs
    // ("e-mail") and runs with capitals ("SMS-a") join.
    if (h - run_start >= 3) {
        bool lower = true;
        for (int k = run_start; k < h && lower; ++k)
            lower = is_letter_cp(t[k]) && !is_upper_cp(t[k]);
        if (lower)
            return false;
    }
    return true;
}

}  // namespace

std::vector<Token> tokenize(std::u32string_view t, TokenizerOptions options)
{
    std::vector<Token> out;
    const int n = static_cast<int>(t.size());
    // The reserve only guesses about one token per five code points; the vector still grows as
    // needed.
    out.reserve(n / 5 + 1);
    int i = 0;
    while (i < n) {
        const char32_t c = t[i];
        if (is_space_cp(c)) {
            ++i;
            continue;
        }
        // E-mail matching starts only from an ASCII character that can open a local part.
        if (c < 0x80 && (is_alnum(c) || c == U'.' || c == U'_')) {
            if (const int m = match_email(t, i, n); m > 0) {
                out.push_back({i, i + m});
                i += m;
                continue;
            }
        }
        // Web addresses are tried only where "http" or "www" could begin.
        if (c == U'h' || c == U'H' || c == U'w' || c == U'W') {
            if (const int m = match_url(t, i, n); m > 0) {
                out.push_back({i, i + m});
                i += m;
                continue;
            }
        }
        if (!is_alnum(c)) {
            int j = i + 1;
            // Runs of the same mark ("...", "--", "!!") stay together.
            if (c == U'.' || c == U'-' || c == U'!' || c == U'?')
                while (j < n && t[j] == c)
                    ++j;
            out.push_back({i, j});
            i = j;
            continue;
        }
        // A word or number: alphanumeric runs joined by inner separators.
        int j = i;
        int run_start = i;
        for (;;) {
            run_start = j;
            while (j < n && is_alnum(t[j]))
                ++j;
            // A separator joins only when an alphanumeric follows it; otherwise the token ends at
            // the current run.
            if (j + 1 >= n || !is_alnum(t[j + 1]))
                break;
            const char32_t sep = t[j];
            const bool digits_both = is_digit_cp(t[j - 1]) && is_digit_cp(t[j + 1]);
            // Hyphens follow joins_hyphen; '.', ',' and ':' join only between digits ("3,5",
            // "12.03.2024"); apostrophes join only between letters. A slash never joins, so
            // "2007/2008" splits.
            if (((sep == U'-' || sep == U'\u2011') && joins_hyphen(t, i, run_start, j, n, options.split_capitalised_compounds))
                || ((sep == U'.' || sep == U',' || sep == U':') && digits_both)
                || ((sep == U'\'' || sep == U'\u2019') && is_letter_cp(t[j - 1])
                    && is_letter_cp(t[j + 1]))) {
                ++j;
                continue;
            }
            break;
        }
        // Dotted short forms: "m.in.", "o.o.", "S.A.", "U.S.A.".
        if (j < n && t[j] == U'.' && j - run_start <= 3 && is_letter_cp(t[j - 1])) {
            // Trace for "m.in.": the run "m" ends at 1; the group "in" ends at the dot at 4, so
            // chain = 1 and k = 4, giving the token [0, 5). Each further group must have at most
            // three letters and end in a dot.
            int k = j;
            int chain = 0;
            while (k + 1 < n && is_letter_cp(t[k + 1])) {
                int e = k + 1;
                while (e < n && is_letter_cp(t[e]))
                    ++e;
                if (e - (k + 1) > 3 || e >= n || t[e] != U'.')
                    break;
                k = e;
                ++chain;
            }
            // With no chain, a single "ul." falls through to the abbreviation test below.
            if (chain > 0) {
                out.push_back({i, k + 1});
                i = k + 1;
                continue;
            }
        }
        // Only a single-run token can take its dot: one capital letter as an initial, or a listed
        // abbreviation. Otherwise the dot becomes a punctuation token of its own.
        if (j < n && t[j] == U'.' && run_start == i) {
            const bool initial = j - i == 1 && is_upper_cp(t[i]);
            if (initial || is_abbreviation(t, i, j))
                ++j;
        }
        out.push_back({i, j});
        i = j;
    }
    return out;
}

}  // namespace core::kwnlp
