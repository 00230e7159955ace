/*
 * Turns tokenised text into hashed feature rows for an entity tagger. words_of computes per-token
 * hashes of forms, shapes, affixes and stems, plus word-list flags. rows_of then emits a varying
 * number of rows per token for each enabled group, and offsets marks where each token's rows
 * begin. The two-config overload builds the per-token data once when same_words allows it.
 * extract_document_features takes a first pass's tags and adds rows describing the other
 * occurrences of each word in the document. The exported helpers at the end reuse the same hashes,
 * so keys built elsewhere match these.
 */
#include "core/kwnlp_features.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace core::kwnlp {

namespace {

// The standard 64-bit FNV offset basis and prime.
constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

// Feeds v as four bytes, low byte first, xoring and then multiplying (FNV-1a style), so every code
// point costs four steps, ASCII included.
inline uint64_t fnv_add(uint64_t h, uint32_t v)
{
    for (int b = 0; b < 4; ++b) {
        h ^= (v >> (8 * b)) & 0xffu;
        h *= FNV_PRIME;
    }
    return h;
}

// The SplitMix64 finalizer. It makes the high bits, which rows_of keeps after shifting, depend on
// every input bit.
inline uint64_t mix64(uint64_t x)
{
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

// Joins two hashes into one. rows_of uses it both to join a template id with a value and to join
// two values.
inline uint64_t combine(uint64_t a, uint64_t b) { return mix64(a * 0x9E3779B97F4A7C15ULL + b + 0x632BE59BD9B4E019ULL); }

bool is_alnum_start(char32_t c) { return is_letter_cp(c) || is_digit_cp(c); }

// Classes enter row values multiplied by 16 and packed in 4-bit fields, so every class, including
// CAP_BOUNDARY + 1 for the pseudo-token after the text, must stay below 16.
enum CapClass : uint32_t {
    CAP_LOWER = 1,
    CAP_TITLE = 2,
    CAP_UPPER = 3,
    CAP_INITIAL = 4,
    CAP_DIGIT = 5,
    CAP_PUNCT = 6,
    CAP_MIXED = 7,
    CAP_BOUNDARY = 8,
};

// Per-token data read by rows_of. A hash or stem left at 0 means "not computed", and cap keeps
// CAP_BOUNDARY for the pseudo-token before the text.
struct TokInfo {
    uint64_t word = 0, lower = 0, shape = 0, short_shape = 0, digits = 0;
    uint64_t suf2 = 0, suf3 = 0;
    uint64_t stem[3] = {0, 0, 0};
    uint32_t cap = CAP_BOUNDARY;
    uint8_t gaz = 0;
    uint32_t len = 0;
    // Parts of a hyphenated compound: 1 before a hyphen, 2 after one, 3 both,
    // 4 the hyphen itself; `compound` is the hash of the whole compound.
    uint32_t part = 0;
    uint64_t compound = 0;
    // 256 | the word-list flags of its root for an adjective in "-ski"
    // (FG_PLACE_ADJECTIVE), 0 otherwise.
    uint32_t adjective = 0;
    uint32_t word_class = 0;  // FG_WORD_CLASS; 0: none known
};

// Accepts a plain hyphen or the non-breaking hyphen U+2011 as a whole token.
bool is_hyphen(std::u32string_view w) { return w.size() == 1 && (w[0] == U'-' || w[0] == U'\u2011'); }

// Marks runs "word-word(-word…)" written without spaces.
void mark_compounds(std::u32string_view text, const std::vector<Token>& tokens, std::vector<TokInfo>& info)
{
    const int n = static_cast<int>(tokens.size());
    // A word is a token whose first code point is a letter or digit; out-of-range indexes are not
    // words.
    auto word = [&](int k) {
        return k >= 0 && k < n && is_alnum_start(text[tokens[k].start]);
    };
    auto hyphen_between = [&](int k) {  // token k is a hyphen touching words on both sides
        return k > 0 && k + 1 < n && is_hyphen(text.substr(tokens[k].start, tokens[k].end - tokens[k].start))
               && tokens[k - 1].end == tokens[k].start && tokens[k].end == tokens[k + 1].start && word(k - 1)
               && word(k + 1);
    };
    // For "Nowak-Kowalska" (three tokens) i = 0 and j = 2, and the parts are 1, 4, 2. For "a-b-c"
    // the parts are 1, 4, 3, 4, 2.
    for (int i = 0; i < n;) {
        if (!hyphen_between(i + 1)) {
            ++i;
            continue;
        }
        int j = i;  // last word of the compound
        while (hyphen_between(j + 1))
            j += 2;
        // Hashes the lower-cased code points from the first word's start to the last word's end,
        // hyphens included. The added constant keeps it apart from the plain lower hash of the
        // same text.
        uint64_t h = FNV_OFFSET;
        for (int p = tokens[i].start; p < tokens[j].end; ++p)
            h = fnv_add(h, lower_cp(text[p]));
        h = mix64(h + 0x2d2d);
        for (int k = i; k <= j; ++k) {
            info[k].compound = h;
            info[k].part = (k - i) % 2 == 1 ? 4u : (k == i ? 1u : k == j ? 2u : 3u);
        }
        // Resumes after the compound, so no token is marked twice.
        i = j + 1;
    }
}

// Any digit decides first: "K2" is DIGIT. Then come: no letters gives PUNCT, "kot" LOWER, "A"
// INITIAL, "ONZ" UPPER, "Kowalski" TITLE, and "iPhone" MIXED.
uint32_t cap_class(std::u32string_view w)
{
    int letters = 0, upper = 0, digits = 0;
    bool first_upper = false;
    for (size_t i = 0; i < w.size(); ++i) {
        const char32_t c = w[i];
        if (is_letter_cp(c)) {
            ++letters;
            if (is_upper_cp(c)) {
                ++upper;
                if (letters == 1)
                    first_upper = true;
            }
        } else if (is_digit_cp(c)) {
            ++digits;
        }
    }
    if (digits > 0)
        return CAP_DIGIT;
    if (letters == 0)
        return CAP_PUNCT;
    if (upper == 0)
        return CAP_LOWER;
    if (letters == 1 && upper == 1)
        return CAP_INITIAL;
    if (upper == letters)
        return CAP_UPPER;
    if (first_upper && upper == 1)
        return CAP_TITLE;
    return CAP_MIXED;
}

// Handles lowercase letters only, so callers pass already lower-cased text.
char32_t plain_letter(char32_t c)
{
    switch (c) {
    case U'ą': return U'a';
    case U'ć': return U'c';
    case U'ę': return U'e';
    case U'ł': return U'l';
    case U'ń': return U'n';
    case U'ó': return U'o';
    case U'ś': return U's';
    case U'ź':
    case U'ż': return U'z';
    default: return c;
    }
}

bool ends_with(std::u32string_view w, std::u32string_view e)
{
    return w.size() >= e.size() && w.substr(w.size() - e.size()) == e;
}

// Other facts about words live in the word list beside the words, under
// the form marked by a code point no word has.
// (The key gazetteer_key gives the marker followed by the form.)
uint32_t marked_key(char32_t marker, std::u32string_view form)
{
    // The marker is hashed before the form. gazetteer_key hashes the bare form, so marked entries
    // share the table with plain words and meet them only by hash collision.
    uint64_t h = fnv_add(FNV_OFFSET, marker);
    for (char32_t c : form)
        h = fnv_add(h, c);
    return static_cast<uint32_t>(mix64(h) >> 32);
}

// Marker 1 is for place roots; word_class_key uses marker 2.
uint32_t place_root_key(std::u32string_view root) { return marked_key(U'\u0001', root); }

}  // namespace

uint32_t word_class_key(std::u32string_view lower_form) { return marked_key(U'\u0002', lower_form); }

// For example, "olkuskiego" matches "iego", its rest "olkusk" ends in "sk", cut is 6, and the stem
// is "olku". The result is empty when no ending plus core fits, when fewer than three characters
// would remain, or when a non-letter remains.
std::u32string adjective_stem(std::u32string_view w)
{
    static constexpr std::u32string_view PLURAL[] = {U"dzcy", U"scy", U"ccy"};
    static constexpr std::u32string_view CORES[] = {U"dzk", U"sk", U"ck"};
    // Longest first: the first that ends the word decides.
    static constexpr std::u32string_view ENDINGS[] = {U"iego", U"iemu", U"imi", U"ich", U"iej",
                                                      U"im",   U"ie",   U"i",   U"a",   U"ą"};
    size_t cut = 0;
    for (std::u32string_view e : PLURAL)
        if (ends_with(w, e)) {
            cut = e.size();
            break;
        }
    // Only the first ending that matches is tried. If its rest lacks a core, nothing is cut and
    // the result is empty.
    for (size_t k = 0; cut == 0 && k < std::size(ENDINGS); ++k) {
        if (!ends_with(w, ENDINGS[k]))
            continue;
        const std::u32string_view rest = w.substr(0, w.size() - ENDINGS[k].size());
        for (std::u32string_view core : CORES)
            if (ends_with(rest, core)) {
                cut = ENDINGS[k].size() + core.size();
                break;
            }
        break;
    }
    if (cut == 0 || w.size() < cut + 3)
        return {};
    std::u32string stem(w.substr(0, w.size() - cut));
    for (char32_t& c : stem) {
        if (!is_letter_cp(c))
            return {};
        c = plain_letter(c);
    }
    return stem;
}

// Adds the key of the adjective stem (when there is one), then keys of the diacritic-free name
// with 0 to max_cut trailing characters removed, each at least three long. For example, "kraków"
// with max_cut 2 gives keys for "krakow", "krako" and "krak".
std::vector<uint32_t> place_root_keys(std::u32string_view lower_name, size_t max_cut)
{
    std::vector<uint32_t> keys;
    const std::u32string adjective = adjective_stem(lower_name);
    if (!adjective.empty())
        keys.push_back(place_root_key(adjective));
    std::u32string plain(lower_name);
    for (char32_t& c : plain)
        c = plain_letter(c);
    for (size_t cut = 0; cut <= max_cut && plain.size() >= cut + 3; ++cut)
        keys.push_back(place_root_key(std::u32string_view(plain).substr(0, plain.size() - cut)));
    return keys;
}

// FG_JOINED also makes the tokenizer split capitalised compounds, so the same group setting must
// drive both steps.
TokenizerOptions tokenizer_options(const FeatureConfig& config)
{
    TokenizerOptions o;
    o.split_capitalised_compounds = (config.groups & FG_JOINED) != 0;
    return o;
}

uint32_t gazetteer_key(std::u32string_view lower_form)
{
    uint64_t h = FNV_OFFSET;
    for (char32_t c : lower_form)
        h = fnv_add(h, c);
    return static_cast<uint32_t>(mix64(h) >> 32);
}

// std::map iterates in ascending key order without duplicates, which lookup's binary search relies
// on.
Gazetteer Gazetteer::from(const std::map<uint32_t, uint8_t>& entries)
{
    Gazetteer g;
    g.keys.reserve(entries.size());
    g.flags.reserve(entries.size());
    for (const auto& [key, flag] : entries) {
        g.keys.push_back(key);
        g.flags.push_back(flag);
    }
    return g;
}

// Returns 0 both for an absent key and for a key stored with flag 0.
uint8_t Gazetteer::lookup(uint32_t key) const
{
    const auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key)
        return 0;
    return flags[static_cast<size_t>(it - keys.begin())];
}

namespace {

// What the rows of the words are made of, per word: hashes of its forms,
// what the word list says of it, its affixes (max_prefix and max_suffix per
// word), its word class, place root and compound (each only with its group).
struct Words {
    // prefixes and suffixes are flat arrays with max_prefix and max_suffix slots per token, token
    // i starting at i times that count.
    std::vector<TokInfo> info;
    std::vector<uint64_t> prefixes, suffixes;
};

void words_of(std::u32string_view text, const std::vector<Token>& tokens, const FeatureConfig& config,
              const Gazetteer& gazetteer, Words& words)
{
    const int n = static_cast<int>(tokens.size());
    const uint32_t groups = config.groups;
    std::vector<TokInfo>& info = words.info;
    std::vector<uint64_t>& prefixes = words.prefixes;
    std::vector<uint64_t>& suffixes = words.suffixes;
    // assign resets all three arrays, so a Words can be reused.
    info.assign(static_cast<size_t>(n), TokInfo{});
    prefixes.assign(static_cast<size_t>(n) * config.max_prefix, 0);
    suffixes.assign(static_cast<size_t>(n) * config.max_suffix, 0);
    std::u32string lower;
    for (int i = 0; i < n; ++i) {
        const std::u32string_view w = text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
        TokInfo& t = info[i];
        lower.assign(w.size(), U'\0');
        // Accumulators: hw exact form, hl lower case, hs shape of the first six characters, hss
        // shape with runs collapsed, hd lower case with digits mapped to '0'.
        uint64_t hw = FNV_OFFSET, hl = FNV_OFFSET, hs = FNV_OFFSET, hss = FNV_OFFSET, hd = FNV_OFFSET;
        char32_t last_class = 0;
        uint32_t shape_len = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            const char32_t c = w[k];
            const char32_t lc = lower_cp(c);
            lower[k] = lc;
            hw = fnv_add(hw, c);
            hl = fnv_add(hl, lc);
            char32_t cls;
            if (is_digit_cp(c))
                cls = U'd';
            else if (is_letter_cp(c))
                cls = is_upper_cp(c) ? U'X' : U'x';
            else
                cls = c;
            // Mapping every digit to '0' lets "12-05" and "31-12" share a digits hash.
            hd = fnv_add(hd, cls == U'd' ? U'0' : lc);
            // Only six shape classes are hashed; the word length, capped at 8, is added after the
            // loop. "Kowalski" hashes as "Xxxxxx" plus 8.
            if (shape_len < 6) {
                hs = fnv_add(hs, cls);
                ++shape_len;
            }
            // Collapsing runs gives "Kowalski" the short shape "Xx" and "AB-12" the short shape
            // "X-d".
            if (cls != last_class)
                hss = fnv_add(hss, cls);
            last_class = cls;
        }
        t.word = mix64(hw);
        t.lower = mix64(hl);
        t.shape = mix64(fnv_add(hs, std::min<uint32_t>(static_cast<uint32_t>(w.size()), 8)));
        t.short_shape = mix64(hss);
        t.digits = mix64(hd);
        t.cap = cap_class(w);
        t.len = static_cast<uint32_t>(w.size());
        const size_t L = lower.size();
        // Adding k keeps suffixes of different lengths apart.
        auto tail_hash = [&](size_t k) {
            uint64_t h = FNV_OFFSET;
            for (size_t p = L - k; p < L; ++p)
                h = fnv_add(h, lower[p]);
            return mix64(h + k);
        };
        for (uint32_t k = 1; k <= config.max_prefix; ++k) {
            uint64_t h = FNV_OFFSET;
            const size_t m = std::min<size_t>(k, L);
            for (size_t p = 0; p < m; ++p)
                h = fnv_add(h, lower[p]);
            // 0 marks a slot longer than the word, and rows_of skips zero slots.
            prefixes[i * config.max_prefix + k - 1] = k <= L ? mix64(h + k) : 0;
        }
        for (uint32_t k = 1; k <= config.max_suffix; ++k)
            suffixes[i * config.max_suffix + k - 1] = k <= L ? tail_hash(k) : 0;
        // Drops the last 1 to 3 characters while at least three remain. "nowak" (L 5) gets stems
        // "nowa" and "now" and stops before k = 3.
        for (size_t k = 1; k <= 3; ++k) {
            if (L < k + 3)
                break;
            uint64_t h = FNV_OFFSET;
            for (size_t p = 0; p < L - k; ++p)
                h = fnv_add(h, lower[p]);
            t.stem[k - 1] = mix64(h + 100 + k);
        }
        // Words shorter than the suffix use their whole lower hash.
        t.suf2 = L >= 2 ? tail_hash(2) : t.lower;
        t.suf3 = L >= 3 ? tail_hash(3) : t.lower;
        if (groups & FG_GAZETTEER) {
            t.gaz = gazetteer.lookup(gazetteer_key(lower));
            // A hyphenated word missing from the list takes the OR of its parts' flags:
            // "nowak-kowalska" gets the flags of "nowak" and of "kowalska".
            if (t.gaz == 0 && t.cap != CAP_DIGIT && lower.find(U'-') != std::u32string::npos) {
                // Double-barrelled names: what their parts are.
                const std::u32string_view lv(lower);
                size_t from = 0;
                for (size_t p = 0; p <= L; ++p)
                    if (p == L || lower[p] == U'-') {
                        if (p > from)
                            t.gaz |= gazetteer.lookup(gazetteer_key(lv.substr(from, p - from)));
                        from = p + 1;
                    }
            }
        }
        if (groups & FG_WORD_CLASS)
            t.word_class = gazetteer.lookup(word_class_key(lower));
        // Bit 256 marks "is a -ski adjective" even when its root has no flags.
        if (groups & FG_PLACE_ADJECTIVE) {
            const std::u32string stem = adjective_stem(lower);
            if (!stem.empty())
                t.adjective = 256u | gazetteer.lookup(place_root_key(stem));
        }
    }

    // Runs last because it needs every token's position and overwrites only part and compound.
    if (groups & FG_JOINED)
        mark_compounds(text, tokens, info);
}

// The rows of the words under `config` (whose word settings made `words`).
void rows_of(const Words& words, const FeatureConfig& config, FeatureRows& out)
{
    const std::vector<TokInfo>& info = words.info;
    const std::vector<uint64_t>& prefixes = words.prefixes;
    const std::vector<uint64_t>& suffixes = words.suffixes;
    const int n = static_cast<int>(info.size());
    out.rows.clear();
    out.offsets.assign(1, 0);
    out.rows.reserve(static_cast<size_t>(n) * 48);
    // Each row keeps the top hash_bits bits of a combined hash; hash_bits 20 gives shift 44 and
    // rows below 2^20.
    const uint32_t shift = 64 - config.hash_bits;
    const uint32_t groups = config.groups;

    // Pseudo-tokens for positions before the first and after the last token. They have fixed
    // hashes, distinct cap classes and word classes 250 and 251, outside the range 1 to 240 used
    // for real classes.
    static const TokInfo boundary_before = [] {
        TokInfo t;
        t.word = t.lower = t.shape = t.short_shape = t.suf2 = t.suf3 = t.digits = 0x5151;
        t.word_class = 250;
        return t;
    }();
    static const TokInfo boundary_after = [] {
        TokInfo t;
        t.word = t.lower = t.shape = t.short_shape = t.suf2 = t.suf3 = t.digits = 0x7373;
        t.cap = CAP_BOUNDARY + 1;
        t.word_class = 251;
        return t;
    }();
    auto at = [&](int j) -> const TokInfo& {
        if (j < 0)
            return boundary_before;
        if (j >= n)
            return boundary_after;
        return info[j];
    };

    // Token i's rows are rows[offsets[i]] up to rows[offsets[i+1]].
    for (int i = 0; i < n; ++i) {
        // tid is a per-template number that keeps equal values in different templates apart; each
        // tid below is used by one template only.
        auto add = [&](uint64_t tid, uint64_t v) {
            out.rows.push_back(static_cast<uint32_t>(combine(tid, v) >> shift));
        };
        const TokInfo& c = info[i];
        const TokInfo& p1 = at(i - 1);
        const TokInfo& n1 = at(i + 1);
        if (groups & FG_BASE) {
            add(1, 0);
            add(2, c.lower);
            add(3, c.word);
            add(4, c.shape);
            add(5, c.cap);
            // Length capped at 10, packed with the cap class.
            add(6, std::min<uint32_t>(c.len, 10) * 16 + c.cap);
            if (c.cap == CAP_DIGIT)
                add(7, c.digits);
        }
        if (groups & FG_STEM) {
            for (int k = 0; k < 3; ++k)
                if (c.stem[k])
                    add(100 + k, c.stem[k]);
            add(103, combine(p1.lower, c.cap));
            // The first token only: a capital there is weaker evidence of a name.
            if (i == 0)
                add(104, c.gaz * 16u + c.cap);
        }
        if (groups & FG_AFFIX) {
            for (uint32_t k = 0; k < config.max_prefix; ++k)
                if (const uint64_t h = prefixes[i * config.max_prefix + k])
                    add(10 + k, h);
            for (uint32_t k = 0; k < config.max_suffix; ++k)
                if (const uint64_t h = suffixes[i * config.max_suffix + k])
                    add(20 + k, h);
            add(30, combine(c.suf3, c.cap));
        }
        if (groups & FG_CONTEXT1) {
            add(40, p1.lower);
            add(41, n1.lower);
            add(42, p1.short_shape);
            add(43, n1.short_shape);
            // The three cap classes are packed in 4-bit fields: previous, own, next.
            add(44, (p1.cap * 16 + c.cap) * 16 + n1.cap);
            add(45, p1.suf3);
            add(46, n1.suf3);
        }
        if (groups & FG_CONTEXT2) {
            const TokInfo& p2 = at(i - 2);
            const TokInfo& n2 = at(i + 2);
            add(50, p2.lower);
            add(51, n2.lower);
            add(52, (p2.cap * 16 + p1.cap) * 16 + c.cap);
            add(53, (c.cap * 16 + n1.cap) * 16 + n2.cap);
        }
        if (groups & FG_BIGRAM) {
            add(60, combine(p1.lower, c.lower));
            add(61, combine(c.lower, n1.lower));
            add(62, combine(p1.lower, c.short_shape));
            add(63, combine(c.short_shape, n1.lower));
        }
        if (groups & FG_GAZETTEER) {
            add(70, c.gaz * 16u + c.cap);
            for (uint32_t b = 0; b < 8; ++b)
                if (c.gaz & (1u << b))
                    add(71 + b, c.cap);
            add(80, p1.gaz * 16u + p1.cap);
            add(81, n1.gaz * 16u + n1.cap);
            // Only the two lowest flag bits of each of the three tokens, packed base 4.
            add(82, ((p1.gaz & 3u) * 4u + (c.gaz & 3u)) * 4u + (n1.gaz & 3u));
        }
        if (groups & FG_CONTEXT3) {
            const TokInfo& p3 = at(i - 3);
            const TokInfo& n3 = at(i + 3);
            add(90, p3.lower);
            add(91, n3.lower);
            add(92, combine(p1.suf2, c.suf2));
            add(93, combine(c.suf2, n1.suf2));
            add(94, combine(combine(p1.lower, c.lower), n1.lower));
        }
        // The hyphen (part 4) describes the words on its two sides. A word looks two tokens away,
        // across the hyphen: backwards for a last part, forwards for a first or middle part.
        if ((groups & FG_JOINED) && c.part != 0) {
            add(110, c.compound);
            add(111, c.part * 16 + c.cap);
            if (c.part == 4) {
                add(112, (p1.cap * 16 + n1.cap) * 256 + p1.gaz * 16u + (n1.gaz & 15u));
                add(113, combine(p1.suf3, n1.suf3));
            } else {
                const TokInfo& other = c.part == 2 ? at(i - 2) : at(i + 2);
                add(114, (c.part * 256u + c.gaz) * 256u + other.gaz);
                add(115, combine(other.lower, c.part));
            }
        }
        if (groups & FG_WORD_CLASS) {
            // Classes 1 + 8 * coarse + fine.
            auto coarse = [](uint32_t k) { return k >= 1 && k <= 240 ? (k - 1) / 8 : k; };
            add(130, c.word_class);
            add(131, coarse(c.word_class) * 16 + c.cap);
            add(132, p1.word_class * 256 + c.word_class);
            add(133, c.word_class * 256 + n1.word_class);
            add(134, (coarse(p1.word_class) * 256 + coarse(n1.word_class)) * 16 + c.cap);
        }
        if (groups & FG_PLACE_ADJECTIVE) {
            // Also beside the adjective: "powiatu olkuskiego", "Puckiej Zatoki".
            if (c.adjective)
                add(120, (c.adjective & 255u) * 16 + c.cap);
            if (p1.adjective)
                add(121, (p1.adjective & 255u) * 16 + c.cap);
            if (n1.adjective)
                add(122, (n1.adjective & 255u) * 16 + c.cap);
        }
        out.offsets.push_back(static_cast<uint32_t>(out.rows.size()));
    }
}

// Settings whose rows can come from the same Words: the word list's flags
// are read by the rows of several groups and the affixes by their count, but
// a word's class, place root and compound only by their own group's rows.
bool same_words(const FeatureConfig& a, const FeatureConfig& b)
{
    // Other groups and hash_bits may differ, because words_of fills in class, place root and
    // compound for the union of both configs.
    return (a.groups & FG_GAZETTEER) == (b.groups & FG_GAZETTEER) && a.max_prefix == b.max_prefix
           && a.max_suffix == b.max_suffix;
}

}  // namespace

void extract_features(std::u32string_view text, const std::vector<Token>& tokens,
                      const FeatureConfig& config, const Gazetteer& gazetteer, FeatureRows& out)
{
    Words words;
    words_of(text, tokens, config, gazetteer, words);
    rows_of(words, config, out);
}

// When words can be shared, words_of runs once with the union of both groups, and each rows_of
// then emits only its own config's groups. Otherwise it simply falls back to two full extractions.
void extract_features(std::u32string_view text, const std::vector<Token>& tokens, const FeatureConfig& a,
                      const FeatureConfig& b, const Gazetteer& gazetteer, FeatureRows& out_a, FeatureRows& out_b)
{
    if (!same_words(a, b)) {
        extract_features(text, tokens, a, gazetteer, out_a);
        extract_features(text, tokens, b, gazetteer, out_b);
        return;
    }
    FeatureConfig both = a;
    both.groups = a.groups | b.groups;
    Words words;
    words_of(text, tokens, both, gazetteer, words);
    rows_of(words, a, out_a);
    rows_of(words, b, out_b);
}

namespace {

// 0, 1 and 2 stay as they are, 3 to 4 become 3, and 5 or more become 4.
uint32_t count_bucket(uint32_t c) { return c <= 2 ? c : c <= 4 ? 3 : 4; }

// Inflection endings stripped for the stem key ("Kowalskiego", "Kowalskim"
// -> "kowalsk"; "Nowakiem" -> "nowak"; "Warszawie" -> "warszaw"), longest
// first.
constexpr std::u32string_view ENDINGS[] = {
    U"iego", U"iemu", U"ach", U"ami", U"imi", U"ymi", U"owi", U"iem", U"ego", U"emu", U"ów", U"em",
    U"om", U"ie", U"im", U"ym", U"ej", U"ą", U"ę", U"a", U"e", U"i", U"o", U"u", U"y",
};

// Expects lower-case input and strips only the first listed ending that leaves at least three
// characters. The added constant keeps stem keys apart from form hashes of the same text.
uint64_t stem_key(std::u32string_view w)
{
    for (std::u32string_view e : ENDINGS)
        if (w.size() >= e.size() + 3 && w.substr(w.size() - e.size()) == e) {
            w = w.substr(0, w.size() - e.size());
            break;
        }
    uint64_t h = FNV_OFFSET;
    for (char32_t c : w)
        h = fnv_add(h, c);
    return mix64(h + 0x5354);
}

}  // namespace

// Expects a tags vector as long as its tokens in every text. Tag 0 is outside; tag t > 0 has label
// (t-1)/2, and odd tags begin an entity.
void extract_document_features(const std::vector<TaggedText>& texts, uint32_t groups, uint32_t hash_bits,
                               int num_labels, std::vector<FeatureRows>& out)
{
    const uint32_t shift = 64 - hash_bits;
    // outside is both the "no entity" label and the clamp for higher labels. With num_labels 3,
    // tag 5 becomes label 2, while tags 0 and 7 become 3.
    const int outside = std::clamp(num_labels, 0, 7);
    using Counts = std::array<uint32_t, 8>;  // per label, then outside
    struct Word {
        uint64_t form = 0, stem = 0;  // 0: not a word
        uint32_t cap = 0;
        int label = 0;
        int writing = 0;  // 0 capitalised inside a sentence, 1 lower case, 2 capitalised after a boundary
    };
    // form 0 marks punctuation and digit tokens, which keep cap and label but are left out of
    // every count.
    std::vector<std::vector<Word>> words(texts.size());
    std::unordered_map<uint64_t, Counts> form_counts, stem_counts;
    using Writings = std::array<uint32_t, 3>;
    std::unordered_map<uint64_t, Writings> form_writing, stem_writing;
    std::u32string lower;
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::vector<Token>& tokens = *texts[k].tokens;
        const std::vector<int>& tags = *texts[k].tags;
        words[k].resize(tokens.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            const std::u32string_view w = texts[k].text.substr(tokens[i].start, tokens[i].end - tokens[i].start);
            Word& d = words[k][i];
            d.cap = cap_class(w);
            const int tag = tags[i];
            d.label = tag > 0 ? std::min((tag - 1) / 2, outside) : outside;
            if (d.cap == CAP_PUNCT || d.cap == CAP_DIGIT)
                continue;
            lower.clear();
            uint64_t h = FNV_OFFSET;
            for (char32_t c : w) {
                lower.push_back(lower_cp(c));
                h = fnv_add(h, lower.back());
            }
            d.form = mix64(h + 0x464f);
            ++form_counts[d.form][d.label];
            // A capital inside a sentence (after a word or a comma) marks a
            // name; after a full stop, a quote or a dash it may not.
            bool inside = false;
            if (i > 0) {
                const char32_t p = texts[k].text[tokens[i - 1].start];
                inside = is_alnum_start(p) || p == U',';
            }
            // 1 for lower case, 0 for a capital after a word or comma, 2 for a capital at the
            // start or after other punctuation.
            d.writing = d.cap == CAP_LOWER ? 1 : inside ? 0 : 2;
            if (groups & DG_CASE)
                ++form_writing[d.form][d.writing];
            // Stems are only taken for words of at least four characters.
            if (lower.size() >= 4) {
                d.stem = stem_key(lower);
                ++stem_counts[d.stem][d.label];
                if (groups & DG_CASE)
                    ++stem_writing[d.stem][d.writing];
            }
        }
    }

    // Entities per label in the whole document (first tokens).
    Counts topic{};
    // Counts entity starts (odd tags) per label over all texts.
    if (groups & DG_TOPIC)
        for (size_t k = 0; k < texts.size(); ++k)
            for (const int tag : *texts[k].tags)
                if (tag > 0 && tag % 2 == 1)
                    ++topic[std::min((tag - 1) / 2, outside)];

    out.resize(texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        FeatureRows& fr = out[k];
        fr.rows.clear();
        fr.offsets.assign(1, 0);
        const std::vector<int>& tags = *texts[k].tags;
        const int n = static_cast<int>(tags.size());
        for (int i = 0; i < n; ++i) {
            auto add = [&](uint64_t tid, uint64_t v) {
                fr.rows.push_back(static_cast<uint32_t>(combine(tid, v) >> shift));
            };
            const Word& d = words[k][i];
            // What the first pass made of the other occurrences.
            auto elsewhere = [&](uint64_t base, const Counts& all) {
                Counts c = all;
                --c[d.label];
                uint32_t total = 0;
                int best = 0;
                for (int l = 0; l <= outside; ++l) {
                    total += c[l];
                    // Ties go to the lower label, so outside wins only with a strictly larger
                    // count.
                    if (c[l] > c[best])
                        best = l;
                    if (l < outside && c[l] > 0)
                        add(base + l, count_bucket(c[l]) * 16 + d.cap);
                }
                // With no other occurrence, one row carrying only the cap class is emitted.
                if (total == 0) {
                    add(base + 8, d.cap);
                    return;
                }
                add(base + 9, (best * 8u + count_bucket(c[best])) * 16 + d.cap);
                add(base + 10, count_bucket(c[outside]) * 16 + d.cap);
            };
            if ((groups & DG_SAME_FORM) && d.form)
                elsewhere(200, form_counts[d.form]);
            // Stem rows only for tokens that are not all lower case.
            if ((groups & DG_SAME_STEM) && d.stem && d.cap != CAP_LOWER)
                elsewhere(220, stem_counts[d.stem]);
            if ((groups & DG_CASE) && d.form) {
                auto writing = [&](uint64_t tid, Writings w) {
                    // Removes this token's own writing, so the three buckets describe the other
                    // occurrences.
                    --w[d.writing];
                    add(tid, ((count_bucket(w[0]) * 8 + count_bucket(w[1])) * 8 + count_bucket(w[2])) * 64
                                 + d.cap * 4 + static_cast<uint32_t>(d.writing));
                };
                writing(250, form_writing[d.form]);
                if (d.stem)
                    writing(251, stem_writing[d.stem]);
            }
            if ((groups & DG_TOPIC) && (d.cap == CAP_TITLE || d.cap == CAP_UPPER)) {
                for (int l = 0; l < outside; ++l)
                    if (topic[l] > 0)
                        add(260 + l, (topic[l] <= 2 ? topic[l] : topic[l] <= 5 ? 3u : topic[l] <= 12 ? 4u : 5u) * 16
                                         + d.cap);
            }
            if (groups & DG_FIRST_PASS) {
                // 15 marks a text edge in place of a neighbour's tag.
                const uint32_t prev = i > 0 ? static_cast<uint32_t>(tags[i - 1]) : 15u;
                const uint32_t next = i + 1 < n ? static_cast<uint32_t>(tags[i + 1]) : 15u;
                const uint32_t own = static_cast<uint32_t>(tags[i]);
                add(240, own * 16 + d.cap);
                add(241, prev * 16 + own);
                add(242, own * 16 + next);
            }
            fr.offsets.push_back(static_cast<uint32_t>(fr.rows.size()));
        }
    }
}

// Exposed so that code outside this file combines hashes exactly as rows_of does.
uint64_t feature_combine(uint64_t a, uint64_t b) { return combine(a, b); }

uint64_t form_hash(std::u32string_view lower_form)
{
    uint64_t h = FNV_OFFSET;
    for (char32_t c : lower_form)
        h = fnv_add(h, c);
    // Same hash as d.form in extract_document_features, for a form already in lower case.
    return mix64(h + 0x464f);
}

uint64_t stem_hash(std::u32string_view lower_form) { return stem_key(lower_form); }

// Same classes as the CapClass values above.
uint32_t capitalisation(std::u32string_view word) { return cap_class(word); }

}  // namespace core::kwnlp
