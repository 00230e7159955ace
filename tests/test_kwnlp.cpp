// The kwnlp language layer: tokenizer offsets, the tagger on a tiny model
// built here, and the model file reader on damaged and foreign files.

#include "core/kwnlp.h"
#include "core/kwnlp_features.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_spans.h"
#include "core/kwnlp_tokenizer.h"
#include "core/kwnlp_word_classes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <zlib.h>

using namespace core::kwnlp;

namespace {

// Maps each token back to the original QString. Tokens carry code-point offsets into cp.text, and
// cp.utf16_index turns a code-point position into a UTF-16 position, so a character outside the
// basic plane still yields its full two-unit substring. The index has one entry past the last code
// point, which lets t.end equal the text length.
QStringList token_texts(const QString& text)
{
    const CodePoints cp = to_code_points(text);
    QStringList out;
    for (const Token& t : tokenize(cp.text))
        out << text.mid(cp.utf16_index[t.start], cp.utf16_index[t.end] - cp.utf16_index[t.start]);
    return out;
}

// Decodes the UTF-8 literals of these tests, so Polish letters and emoji reach the code as single
// characters.
QString u8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(KwnlpTokenizer, SplitsPolishTextIntoExpectedTokens)
{
    // One input text and the exact token strings it must split into, in order. An empty list means
    // no tokens at all.
    struct Case {
        const char* text;
        std::vector<const char*> tokens;
    };
    const std::vector<Case> cases = {
        {"ul. Długa 5", {"ul.", "Długa", "5"}},
        {"prof. dr hab. Jan Nowak", {"prof.", "dr", "hab.", "Jan", "Nowak"}},
        {"ABC Sp. z o.o. w Krakowie.", {"ABC", "Sp.", "z", "o.o.", "w", "Krakowie", "."}},
        // Capitalised compounds split: the parts may be one name or two.
        {"Anna Kowalska-Nowak przyszła", {"Anna", "Kowalska", "-", "Nowak", "przyszła"}},
        {"Myszkina-Cezary Kosiński", {"Myszkina", "-", "Cezary", "Kosiński"}},
        {"trasa Berlin-Praga-Wiedeń", {"trasa", "Berlin", "-", "Praga", "-", "Wiedeń"}},
        {"U2-Bono", {"U2", "-", "Bono"}},
        // A lower-case part keeps the word whole.
        {"SMS-a i e-mail", {"SMS-a", "i", "e-mail"}},
        {"„Gazeta Wyborcza” pisze", {"„", "Gazeta", "Wyborcza", "”", "pisze"}},
        {"3,5 mln zł", {"3,5", "mln", "zł"}},
        {"dnia 12.03.2024 r. o 18.30", {"dnia", "12.03.2024", "r.", "o", "18.30"}},
        {"00-950 Warszawa", {"00-950", "Warszawa"}},
        {"w latach 1918-1939", {"w", "latach", "1918", "-", "1939"}},
        {"sezon 2007/2008", {"sezon", "2007", "/", "2008"}},
        {"stosunki polsko-niemieckie", {"stosunki", "polsko", "-", "niemieckie"}},
        {"pisz: jan.kowalski@example.com.", {"pisz", ":", "jan.kowalski@example.com", "."}},
        {"(biuro@firma.com.pl)", {"(", "biuro@firma.com.pl", ")"}},
        {"J. Kowalski", {"J.", "Kowalski"}},
        {"Koniec zdania. Nowe", {"Koniec", "zdania", ".", "Nowe"}},
        {"m.in. Polska", {"m.in.", "Polska"}},
        {"Co?! Nie...", {"Co", "?", "!", "Nie", "..."}},
        {"O'Brien i d'Artagnan", {"O'Brien", "i", "d'Artagnan"}},
        {"zob. www.gov.pl, dalej", {"zob.", "www.gov.pl", ",", "dalej"}},
        {"", {}},
        {" \n\t ", {}},
    };
    // Every case runs even when an earlier one fails, and the streamed text names the failing
    // input.
    for (const Case& c : cases) {
        QStringList expected;
        for (const char* t : c.tokens)
            expected << u8(t);
        EXPECT_EQ(token_texts(u8(c.text)), expected) << c.text;
    }
}

TEST(KwnlpTokenizer, ModelsTrainedOnWholeCompoundsKeepThemWhole)
{
    // A model file without the split features was trained on whole compounds
    // and must see them so.
    FeatureConfig before_split;
    before_split.groups = FG_BASE | FG_CONTEXT1;
    // Copying the config first keeps every other setting equal, so FG_JOINED is the only
    // difference between the two tokenizations.
    FeatureConfig with_split = before_split;
    with_split.groups |= FG_JOINED;
    // All ranges count code points. The first name is 0..4 and the compound is 5..19 (8 letters, a
    // hyphen and 5 letters). The comma is 19..20 and the postal code 21..27. Only the config with
    // FG_JOINED cuts the compound at 13 and 14, and the digit compound stays whole under both
    // configs.
    const CodePoints cp = to_code_points(u8("Anna Kowalska-Nowak, 00-950"));
    EXPECT_EQ(tokenize(cp.text, tokenizer_options(before_split)),
              (std::vector<Token>{{0, 4}, {5, 19}, {19, 20}, {21, 27}}));
    EXPECT_EQ(tokenize(cp.text, tokenizer_options(with_split)),
              (std::vector<Token>{{0, 4}, {5, 13}, {13, 14}, {14, 19}, {19, 20}, {21, 27}}));
}

TEST(KwnlpFeatures, JoinedHyphenIsToldFromASpacedDash)
{
    // "Kowalska-Nowak" and "Kowalska - Nowak" tokenize alike; only the
    // joined-compound features tell the tagger that the first is one word.
    FeatureConfig fc;
    fc.groups = FG_BASE | FG_CONTEXT1 | FG_JOINED;
    fc.hash_bits = 20;
    const Gazetteer none;
    // Splits the feature rows into one set per token. fr.offsets has one entry more than there are
    // tokens, and token i owns rows[offsets[i], offsets[i+1]). Sets drop order and duplicates, so
    // the comparisons below only ask which rows exist.
    auto rows_per_token = [&](const char* text) {
        const CodePoints cp = to_code_points(u8(text));
        const std::vector<Token> tokens = tokenize(cp.text, tokenizer_options(fc));
        FeatureRows fr;
        extract_features(cp.text, tokens, fc, none, fr);
        std::vector<std::set<uint32_t>> out;
        for (size_t i = 0; i < tokens.size(); ++i)
            out.emplace_back(fr.rows.begin() + fr.offsets[i], fr.rows.begin() + fr.offsets[i + 1]);
        return out;
    };
    const auto joined = rows_per_token("Anna Kowalska-Nowak przyszła");
    const auto spaced = rows_per_token("Anna Kowalska - Nowak przyszła");
    const auto other = rows_per_token("Anna Kowalska-Wiśniewska przyszła");
    // Both forms give five tokens: first name, part, hyphen, part, verb. So indexes 1 to 3 are the
    // two parts and the dash in either text.
    ASSERT_EQ(joined.size(), 5u);
    ASSERT_EQ(spaced.size(), 5u);
    for (size_t i = 1; i <= 3; ++i) {
        // Each part of the joined compound, the hyphen included, must carry rows that the spaced
        // form lacks.
        EXPECT_NE(joined[i], spaced[i]) << "token " << i;
        // Everything the spaced form has, the joined one has too.
        EXPECT_TRUE(std::includes(joined[i].begin(), joined[i].end(), spaced[i].begin(), spaced[i].end()))
            << "token " << i;
    }
    // The first and last words are not part of the compound.
    EXPECT_EQ(joined[0], spaced[0]);
    // The whole compound is a feature of its parts: "Kowalska" in another
    // compound does not have it.
    EXPECT_NE(joined[1], other[1]);
}

// Each word is paired with the stem adjective_stem must return. The "-ski" family ending goes
// (olkuskiej to olku, mazowieckie to mazowie) and diacritics fold (wiedeńskich to wieden). A word
// that is not such an adjective, that is only the ending, holds a digit, or lacks a whole ending
// gives an empty stem.
TEST(KwnlpFeatures, AdjectiveStemsLoseTheirEndingAndDiacritics)
{
    const struct {
        const char* word;
        const char* stem;  // "" for no adjective in "-ski"
    } cases[] = {
        {"olkuskiej", "olku"},        {"wyszkowskiego", "wyszkow"}, {"wiedeńskich", "wieden"},
        {"mieszkowickim", "mieszkowi"}, {"mazowieckie", "mazowie"}, {"polscy", "pol"},
        {"zgorzeleccy", "zgorzele"},  {"kujawską", "kujaw"},        {"kaznodziejski", "kaznodziej"},
        {"warszawie", ""},            {"łódzkie", ""},              {"ski", ""},
        {"abc2skiej", ""},             {"kowalsk", ""},
    };
    for (const auto& c : cases) {
        const std::u32string word = to_code_points(u8(c.word)).text;
        // Both sides go through to_code_points, so the expected stem is compared as the same
        // u32string type the function returns.
        EXPECT_EQ(adjective_stem(word), to_code_points(u8(c.stem)).text) << c.word;
    }
}

TEST(KwnlpFeatures, PlaceAdjectivesAreToldByTheirPlaceInTheWordList)
{
    // Only the adjective and its neighbours get rows from the place roots,
    // and only when the model has the group: older models see no change.
    FeatureConfig fc;
    fc.groups = FG_BASE | FG_CONTEXT1 | FG_GAZETTEER | FG_PLACE_ADJECTIVE;
    fc.hash_bits = 20;
    // Builds a word list holding only the root keys that place_root_keys derives from one place
    // name with the given cut. operator[] starts a missing key at zero, so |= both inserts a key
    // and merges flags when a key repeats.
    auto word_list = [](const char* place, size_t cut) {
        std::map<uint32_t, uint8_t> m;
        for (uint32_t k : place_root_keys(to_code_points(u8(place)).text, cut))
            m[k] |= GAZ_TOWN;
        return Gazetteer::from(m);
    };
    // Tokenizes with the config's own tokenizer options, so the tokens match what the tagger sees
    // under that config. Token i then owns the rows between offsets i and i + 1.
    auto rows = [&](const char* text, const Gazetteer& g, const FeatureConfig& config) {
        const CodePoints cp = to_code_points(u8(text));
        FeatureRows fr;
        extract_features(cp.text, tokenize(cp.text, tokenizer_options(config)), config, g, fr);
        std::vector<std::set<uint32_t>> out;
        for (size_t i = 0; i + 1 < fr.offsets.size(); ++i)
            out.emplace_back(fr.rows.begin() + fr.offsets[i], fr.rows.begin() + fr.offsets[i + 1]);
        return out;
    };
    const Gazetteer none;
    // The cases show that the cut matters. For "bydgoszcz", a cut of 4 lets "bydgoskiego" match
    // and a cut of 3 does not. A noun form such as "olkuszem" never matches, and neither does an
    // adjective built on another root.
    const struct {
        const char* place;
        size_t cut;
        const char* text;  // the adjective is the third word
        bool found;
    } cases[] = {
        {"olkusz", 4, "w powiecie olkuskim leży", true},
        {"wiedeń", 0, "do kongresu wiedeńskiego przyszli", true},
        {"bydgoszcz", 4, "z powiatu bydgoskiego przyszli", true},
        {"bydgoszcz", 3, "z powiatu bydgoskiego przyszli", false},
        {"mazowieckie", 0, "województwa jest mazowieckiego herb", true},
        {"olkusz", 4, "w powiecie kaznodziejskim leży", false},
        {"olkusz", 4, "w powiecie olkuszem leży", false},
    };
    // For each case, the word list may change only the adjective at index 2 and its two
    // neighbours, and only when the case is marked found. The first word never changes.
    for (const auto& c : cases) {
        const Gazetteer g = word_list(c.place, c.cut);
        const auto with = rows(c.text, g, fc);
        const auto without = rows(c.text, none, fc);
        ASSERT_EQ(with.size(), 4u) << c.text;
        EXPECT_EQ(with[2] != without[2], c.found) << c.text;
        EXPECT_EQ(with[1] != without[1], c.found) << c.text;
        EXPECT_EQ(with[3] != without[3], c.found) << c.text;
        EXPECT_EQ(with[0], without[0]) << c.text;
        // Clearing only FG_PLACE_ADJECTIVE leaves FG_GAZETTEER on. This checks that the root keys
        // are not picked up by ordinary word-list lookups either.
        FeatureConfig old = fc;
        old.groups &= ~uint32_t{FG_PLACE_ADJECTIVE};
        EXPECT_EQ(rows(c.text, g, old), rows(c.text, none, old)) << c.text;
    }
    // An adjective is an adjective with or without a known place.
    FeatureConfig old = fc;
    old.groups &= ~uint32_t{FG_PLACE_ADJECTIVE};
    // The word list is empty on both sides here, so any difference comes from the adjective's form
    // alone once the group is on.
    EXPECT_NE(rows("w powiecie kaznodziejskim leży", none, fc)[2], rows("w powiecie kaznodziejskim leży", none, old)[2]);
}

TEST(KwnlpWordClasses, WordsSeenInOtherPlacesFallIntoOtherClasses)
{
    // Forty towns only ever follow "w" and precede "mieszka"; forty first
    // names only follow "mieszka" and end the sentence. More words than
    // coarse classes, so classes must be shared, but never across the two.
    std::vector<std::u32string> towns, names;
    // The two suffix letters 'a' + i % 26 and 'a' + i / 26 give 40 distinct forms. For example, i
    // = 0 gives "aa", i = 27 gives "bb" and i = 39 gives "nb".
    for (int i = 0; i < 40; ++i) {
        towns.push_back(U"miasto" + std::u32string(1, U'a' + i % 26) + std::u32string(1, U'a' + i / 26));
        names.push_back(U"imię" + std::u32string(1, U'a' + i % 26) + std::u32string(1, U'a' + i / 26));
    }
    std::vector<std::vector<std::u32string>> text;
    // 7 and 13 share no factor with 40, so (k * 7) % 40 and (k * 13) % 40 each visit all 40
    // indexes once per 40 sentences. The 400 sentences therefore give every town and every name
    // exactly ten sightings.
    for (int k = 0; k < 400; ++k)
        text.push_back({U"w", towns[(k * 7) % 40], U"mieszka", names[(k * 13) % 40], U"."});
    // A one-off sentence whose words appear once each, used to check that rare words get no class.
    text.push_back({U"rzadkie", U"słowo"});
    const std::map<std::u32string, uint8_t> classes = word_classes(text);
    std::set<int> town_classes, name_classes;
    for (const auto& t : towns) {
        ASSERT_TRUE(classes.count(t)) << "every town is seen ten times";
        // Classes run from 1 to 240, and (c - 1) / 8 groups them eight at a time into 30 coarse
        // classes. For example, class 17 falls in coarse class 2.
        town_classes.insert((classes.at(t) - 1) / 8);
    }
    for (const auto& n : names) {
        ASSERT_TRUE(classes.count(n));
        name_classes.insert((classes.at(n) - 1) / 8);
    }
    for (int c : town_classes)
        EXPECT_EQ(name_classes.count(c), 0u) << "coarse class " << c << " holds towns and names";
    for (const auto& [form, c] : classes)
        EXPECT_TRUE(c >= 1 && c <= 240);
    EXPECT_EQ(classes.count(U"."), 0u) << "no letter";
    EXPECT_EQ(classes.count(U"rzadkie"), 0u) << "seen once";
    // The map must be reproducible: a second run on the same text has to give an identical result.
    EXPECT_EQ(word_classes(text), classes) << "the same text gives the same classes";
}

// Word classes reach the features through the word list. Two towns in one class must share more
// rows than when their classes differ.
TEST(KwnlpFeatures, WordsOfOneClassShareTheirClassRows)
{
    FeatureConfig fc;
    fc.groups = FG_BASE | FG_WORD_CLASS;
    fc.hash_bits = 20;
    // Builds a word list that maps word_class_key(form) to a class number. Classes are assigned
    // with =, not ORed, because a class is a number and not a set of flags.
    auto word_list = [](std::vector<std::pair<const char32_t*, uint8_t>> entries) {
        std::map<uint32_t, uint8_t> m;
        for (const auto& [form, c] : entries)
            m[word_class_key(form)] = c;
        return Gazetteer::from(m);
    };
    auto rows = [&](const char* word, const Gazetteer& g, const FeatureConfig& config) {
        const CodePoints cp = to_code_points(u8(word));
        FeatureRows fr;
        extract_features(cp.text, tokenize(cp.text), config, g, fr);
        return std::set<uint32_t>(fr.rows.begin(), fr.rows.end());
    };
    // Counts the rows two sets have in common. Both sets are sorted, as std::set_intersection
    // requires.
    auto shared = [](const std::set<uint32_t>& a, const std::set<uint32_t>& b) {
        std::vector<uint32_t> both;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
        return both.size();
    };
    // The two lists differ only in the class of the second town (17 and 17 against 17 and 42). Any
    // drop in shared rows therefore comes from the class rows.
    const Gazetteer same = word_list({{U"olsztyn", 17}, {U"opole", 17}});
    const Gazetteer other = word_list({{U"olsztyn", 17}, {U"opole", 42}});
    const Gazetteer none;
    EXPECT_GT(shared(rows("Olsztyn", same, fc), rows("Opole", same, fc)),
              shared(rows("Olsztyn", other, fc), rows("Opole", other, fc)));
    // Case does not matter: classes are of lower-cased forms.
    EXPECT_GT(shared(rows("Olsztyn", same, fc), rows("OPOLE", same, fc)),
              shared(rows("Olsztyn", other, fc), rows("OPOLE", other, fc)));
    // Without the group the classes are not read.
    FeatureConfig old = fc;
    // FG_WORD_CLASS is dropped here. A word list that holds classes must then leave the rows
    // exactly as no word list does.
    old.groups = FG_BASE;
    EXPECT_EQ(rows("Olsztyn", same, old), rows("Olsztyn", none, old));
}

TEST(KwnlpFeatures, TwoSettingsAtOnceGiveTheRowsOfTwoCalls)
{
    // A word list that names the first word, the parts of a double-barrelled
    // name, a word class and the root of a place adjective, so that every
    // per-word lookup matters somewhere.
    std::map<uint32_t, uint8_t> m;
    m[gazetteer_key(U"jan")] |= GAZ_FIRST_NAME;
    m[gazetteer_key(U"kowalska")] |= GAZ_SURNAME;
    m[gazetteer_key(U"nowak")] |= GAZ_SURNAME;
    m[gazetteer_key(U"olsztyn")] |= GAZ_TOWN;
    // A class is stored as a plain number, so it is assigned rather than ORed in like the name and
    // town flags.
    m[word_class_key(U"pojechała")] = 33;
    // Adds the root keys of the town cut at 3 as town entries, so the adjective in the sentence
    // has place roots to look up.
    for (uint32_t k : place_root_keys(U"olsztyn", 3))
        m[k] |= GAZ_TOWN;
    const Gazetteer g = Gazetteer::from(m);
    // The sentence touches each entry: a first name, a hyphenated pair of surnames, a word with a
    // class, the town in an inflected form, an adjective built on its root, digits and a closing
    // period.
    const CodePoints cp = to_code_points(u8("Jan Kowalska-Nowak pojechała z Olsztyna do olsztyńskiej wsi 12 maja."));
    const std::vector<Token> tokens = tokenize(cp.text);
    // Defaults of 3 and 4 for the prefix and suffix lengths let most cases vary only groups and
    // hash bits. The last case passes other lengths.
    auto config = [](uint32_t groups, uint32_t bits, uint32_t prefix = 3, uint32_t suffix = 4) {
        FeatureConfig c;
        c.groups = groups;
        c.hash_bits = bits;
        c.max_prefix = prefix;
        c.max_suffix = suffix;
        return c;
    };
    const uint32_t net = FG_BASE | FG_AFFIX | FG_GAZETTEER | FG_STEM | FG_JOINED;
    const uint32_t words = FG_WORD_CLASS | FG_PLACE_ADJECTIVE;
    struct Case {
        const char* what;
        FeatureConfig a, b;
    };
    // Each pair differs in groups, hash width or affix lengths. The combined call must still give
    // each config exactly what it gets alone.
    const std::vector<Case> cases = {
        {"a network and its companion", config(net, 17), config(net | FG_CONTEXT1 | FG_CONTEXT2 | FG_BIGRAM, 20)},
        {"both with word classes and places", config(net | words, 18), config(net | words | FG_CONTEXT3, 20)},
        // The first word's stem row and the compound's rows read the word
        // list only in settings that look words up there.
        {"one without the word list", config(net & ~FG_GAZETTEER, 17), config(net, 20)},
        // Word classes, place roots and compounds are read only by their
        // own groups' rows.
        {"one with word classes only", config(net, 17), config(net | FG_WORD_CLASS, 17)},
        {"one with places only", config(net | FG_PLACE_ADJECTIVE, 18), config(net, 20)},
        {"one without compounds", config(net & ~FG_JOINED, 17), config(net | words, 20)},
        {"other affix lengths", config(net, 17, 2, 4), config(net, 17, 3, 5)},
    };
    for (const Case& c : cases) {
        FeatureRows a1, b1, a2, b2;
        extract_features(cp.text, tokens, c.a, g, a1);
        extract_features(cp.text, tokens, c.b, g, b1);
        // The overload that takes two configs fills a2 and b2 in one pass. Rows and offsets must
        // equal the single-config results element for element, order included.
        extract_features(cp.text, tokens, c.a, c.b, g, a2, b2);
        EXPECT_EQ(a2.rows, a1.rows) << c.what;
        EXPECT_EQ(a2.offsets, a1.offsets) << c.what;
        EXPECT_EQ(b2.rows, b1.rows) << c.what;
        EXPECT_EQ(b2.offsets, b1.offsets) << c.what;
    }
    // No words: one offset each, as from two calls.
    FeatureRows a, b;
    // Braces pass an empty token list. Offsets still hold the leading 0, so offsets.size() stays
    // one more than the token count even with no tokens.
    extract_features(cp.text, {}, cases[0].a, cases[0].b, g, a, b);
    EXPECT_TRUE(a.rows.empty() && b.rows.empty());
    EXPECT_EQ(a.offsets, std::vector<uint32_t>{0});
    EXPECT_EQ(b.offsets, std::vector<uint32_t>{0});
}

TEST(KwnlpTokenizer, OffsetsCountCodePointsOutsideTheBasicPlane)
{
    // Ranges here are in code points, so an emoji or a mathematical letter counts 1 even though it
    // takes two UTF-16 units.
    struct Case {
        const char* text;
        std::vector<Token> tokens;
    };
    // In "Ala😀ma" the emoji splits the word: "Ala" is 0..3, the emoji 3..4 and "ma" 4..6.
    const std::vector<Case> cases = {
        // Emoji (not a letter) stands alone and counts one.
        {"😀 Jan Kowalski", {{0, 1}, {2, 5}, {6, 14}}},
        // Mathematical bold letters are letters: one word of two code points.
        {"𝐀𝐁 Jan", {{0, 2}, {3, 6}}},
        {"Ala😀ma", {{0, 3}, {3, 4}, {4, 6}}},
        {"ąę 𝐀", {{0, 2}, {3, 4}}},
    };
    for (const Case& c : cases) {
        const CodePoints cp = to_code_points(u8(c.text));
        EXPECT_EQ(tokenize(cp.text), c.tokens) << c.text;
    }
}

TEST(KwnlpTokenizer, LoneSurrogatesCountAsOneCharacter)
{
    // QString indexes UTF-16 units, so inserting at 1 puts a high surrogate between 'A' and the
    // space, with no low surrogate after it.
    QString text = QStringLiteral("A B");
    text.insert(1, QChar(0xD800));
    const CodePoints cp = to_code_points(text);
    // The unpaired surrogate becomes one code point of its own. Four UTF-16 units therefore give
    // four code points, and utf16_index is the identity plus the end entry 4.
    ASSERT_EQ(cp.text.size(), 4u);
    EXPECT_EQ(cp.utf16_index, (std::vector<int>{0, 1, 2, 3, 4}));
    // Whatever the tokenizer makes of the stray unit, no token may end past the text.
    for (const Token& t : tokenize(cp.text))
        EXPECT_LE(t.end, 4);
}

namespace {

// Label indexes in the order of tiny_model's labels.
constexpr int PERS = 0;
constexpr int PLACE = 1;
// Tag numbering: 0 is outside, and label k has begin tag 1 + 2k and inside tag 2 + 2k. So persName
// uses tags 1 and 2, and placeName uses 3 and 4.
int b_tag(int label) { return 1 + 2 * label; }
int i_tag(int label) { return 2 + 2 * label; }

// Returns the rows one word yields when tokenized alone with the model's feature config and word
// list. tiny_model uses it both to count shared rows and to place weights.
std::set<uint32_t> rows_of(const QString& word, const TaggerData& d)
{
    const CodePoints cp = to_code_points(word);
    FeatureRows fr;
    extract_features(cp.text, tokenize(cp.text), d.features, d.gazetteer, fr);
    return {fr.rows.begin(), fr.rows.end()};
}

// A model that knows a few words: each taught word scores a tag through the
// feature rows no other word of the tests shares.
TaggerData tiny_model()
{
    TaggerData d;
    d.labels = {QStringLiteral("persName"), QStringLiteral("placeName")};
    // Base features only, 2^10 hash rows and no prefix or suffix features keep the table small and
    // the rows per word few.
    d.features.groups = FG_BASE;
    d.features.hash_bits = 10;
    d.features.max_prefix = 0;
    d.features.max_suffix = 0;
    d.scale = 0.01f;
    // Weights form a row-major table of 2^hash_bits rows by T tags, so row r and tag t sit at r *
    // T + t. Transitions take (T + 1) * T floats, all zero, which leaves the choice of tags to the
    // weights.
    const int T = d.num_tags();
    d.weights.assign((size_t{1} << d.features.hash_bits) * T, 0);
    d.transitions.assign((T + 1) * T, 0.f);
    // The keys are sorted after insertion. Flags stay parallel to keys only because both flags are
    // the same, so sorting the keys alone cannot mispair them.
    d.gazetteer.keys = {gazetteer_key(U"kowalski"), gazetteer_key(U"nowak")};
    std::sort(d.gazetteer.keys.begin(), d.gazetteer.keys.end());
    d.gazetteer.flags = {GAZ_SURNAME, GAZ_SURNAME};

    // The plain words are taught as outside. The list "all" adds the entity words and the emoji
    // and period that occur in the test texts, so rows those words share with others are counted
    // too.
    const std::vector<const char*> plain = {"Ala", "ma", "i", "kota", "w", "Ola", "mieszka"};
    std::vector<const char*> all = plain;
    for (const char* w : {"Jan", "Kowalski", "Krakowie", "😀", "."})
        all.push_back(w);
    // users[r] counts how many of these words produce row r. teach only touches rows with a count
    // of 1, so weighting one word never moves another word's score.
    std::map<uint32_t, int> users;
    for (const char* w : all)
        for (uint32_t r : rows_of(u8(w), d))
            ++users[r];
    // Only rows of this word alone: bias, shape and the like stay zero.
    auto teach = [&](const char* word, int tag, int16_t value) {
        for (uint32_t r : rows_of(u8(word), d))
            if (users[r] == 1)
                d.weights[static_cast<size_t>(r) * T + tag] += value;
    };
    for (const char* w : plain)
        teach(w, 0, 300);
    teach("Jan", b_tag(PERS), 300);
    // The surname gets two weights: begin 200 and inside 400. After the first name, inside wins
    // and the two words form one person. Alone, inside may not follow outside, so begin still
    // makes it a one-word person.
    teach("Kowalski", b_tag(PERS), 200);
    teach("Kowalski", i_tag(PERS), 400);
    teach("Krakowie", b_tag(PLACE), 300);
    return d;
}

}  // namespace

TEST(KwnlpTagger, ReturnsEntitiesInTextOrderWithExactTextAndCodePointOffsets)
{
    // Builds the runtime tagger from the table data.
    const TaggerModel model(tiny_model());
    struct Expected {
        QString label;
        QString text;
        int offset;
    };
    struct Case {
        const char* text;
        std::vector<Expected> entities;
    };
    // Offsets count code points of the input. In the second text the place starts at 23 (3 + 1 + 8
    // + 1 + 7 + 1 + 1 + 1). After the emoji and a space the surname starts at 8, where UTF-16
    // would give 9. An entity's text keeps the newline and space between its words.
    const std::vector<Case> cases = {
        {"Ala ma kota", {}},
        {"Jan Kowalski mieszka w Krakowie.",
         {{u8("persName"), u8("Jan Kowalski"), 0}, {u8("placeName"), u8("Krakowie"), 23}}},
        {"😀 Ala i Kowalski", {{u8("persName"), u8("Kowalski"), 8}}},
        {"Ola i Jan\n Kowalski", {{u8("persName"), u8("Jan\n Kowalski"), 6}}},
    };
    for (const Case& c : cases) {
        const std::vector<core::NlpEntity> got = model.analyse(u8(c.text));
        // ASSERT ends the case on a count mismatch before got is indexed past its end.
        ASSERT_EQ(got.size(), c.entities.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, c.entities[i].label) << c.text;
            EXPECT_EQ(got[i].text, c.entities[i].text) << c.text;
            EXPECT_EQ(got[i].offset, c.entities[i].offset) << c.text;
        }
    }
}

TEST(KwnlpTagger, ViterbiNeverStartsAnEntityInsideIt)
{
    // Inside tags score highest everywhere, but may not follow "outside".
    const int T = 3;
    // Three tags: 0 outside, 1 begin, 2 inside.
    std::vector<float> trans((T + 1) * T, 0.f);
    // Emission scores for three tokens, row-major by token then tag, and every token scores 0, 1,
    // 5. Inside everywhere would total 15, but the path has to begin with tag 1, so 1 + 5 + 5 = 11
    // is the best path allowed.
    std::vector<float> em = {0, 1, 5, 0, 1, 5, 0, 1, 5};
    EXPECT_EQ(viterbi(T, trans, em, 3), (std::vector<int>{1, 2, 2}));
    // Zero tokens give an empty path.
    EXPECT_TRUE(viterbi(T, trans, {}, 0).empty());
}

namespace {

// Texts with the tags a pass gave their words, as the document stages read them.
struct TaggedDocument {
    std::vector<std::u32string> cps;
    std::vector<std::vector<Token>> tokens;
    std::vector<TaggedText> tagged;  // views of the members above

    // All texts are converted and tokenized before any view is taken, because push_back may move
    // the vectors' elements and leave earlier views dangling. tags is not copied, so the caller's
    // tag lists must outlive the object.
    TaggedDocument(const std::vector<const char*>& texts, const std::vector<std::vector<int>>& tags)
    {
        for (const char* t : texts) {
            cps.push_back(to_code_points(u8(t)).text);
            tokens.push_back(tokenize(cps.back()));
        }
        for (size_t k = 0; k < texts.size(); ++k) {
            // A tag list of the wrong length is reported, and the view is still built.
            EXPECT_EQ(tokens[k].size(), tags[k].size()) << texts[k];
            tagged.push_back({cps[k], &tokens[k], &tags[k]});
        }
    }
    // A copy's views would point into the original's members, so copying is forbidden.
    TaggedDocument(const TaggedDocument&) = delete;
    TaggedDocument& operator=(const TaggedDocument&) = delete;
};

// Runs the document-stage extraction on a tagged document and flattens the per-token row sets over
// all texts in order. Index i counts tokens from the first text on: with two texts of three words
// each, the last word of the second text is index 5.
std::vector<std::set<uint32_t>> document_rows(const std::vector<const char*>& texts,
                                              const std::vector<std::vector<int>>& tags, uint32_t groups,
                                              uint32_t bits)
{
    const TaggedDocument doc(texts, tags);
    const std::vector<TaggedText>& tagged = doc.tagged;
    const std::vector<std::vector<Token>>& tokens = doc.tokens;
    std::vector<FeatureRows> rows;
    extract_document_features(tagged, groups, bits, 2, rows);
    std::vector<std::set<uint32_t>> out;
    for (size_t k = 0; k < texts.size(); ++k)
        for (size_t i = 0; i < tokens[k].size(); ++i)
            out.emplace_back(rows[k].rows.begin() + rows[k].offsets[i], rows[k].rows.begin() + rows[k].offsets[i + 1]);
    return out;
}

// The tiny model with a second pass: "SOSO" is a person to the first pass,
// "Soso" is not, but the second pass makes a title-case word a person when
// the first pass tagged the same word a person elsewhere in the document.
TaggerData tiny_document_model()
{
    TaggerData d = tiny_model();
    const int T = d.num_tags();
    std::set<uint32_t> others;
    // others holds every row of the words the model already knows, plus the title-case form.
    // Weights added for the upper-case form therefore stay on rows that only it produces.
    for (const char* w : {"Ala", "ma", "i", "kota", "w", "Ola", "mieszka", "Jan", "Kowalski", "Krakowie", "Soso"})
        for (uint32_t r : rows_of(u8(w), d))
            others.insert(r);
    // The upper-case form gets begin-person 300 only on rows that none of the other words produce,
    // so the title-case form gains nothing from this.
    for (uint32_t r : rows_of(u8("SOSO"), d))
        if (!others.count(r))
            d.weights[static_cast<size_t>(r) * T + b_tag(PERS)] += 300;
    // The document stage starts from a copy of the first pass's weights and transitions, with the
    // same hash width and scale. Both tables therefore share the layout r * T + tag.
    DocumentStage ds;
    ds.groups = DG_SAME_FORM;
    ds.hash_bits = d.features.hash_bits;
    ds.scale = d.scale;
    ds.weights = d.weights;
    ds.transitions = d.transitions;
    const int P = b_tag(PERS);
    // seen tags the upper-case form as begin-person in text 0, and its title-case form is index 5
    // (three tokens per text, last of the second). alone holds only the second text, where that
    // word is index 2.
    const auto seen = document_rows({"SOSO ma kota", "Ola i Soso"}, {{P, 0, 0}, {0, 0, 0}}, ds.groups, ds.hash_bits);
    const auto alone = document_rows({"Ola i Soso"}, {{0, 0, 0}}, ds.groups, ds.hash_bits);
    // 600 toward begin-person goes only on rows that appear because of the other sighting and that
    // no known word produces.
    for (uint32_t r : seen[5])  // "Soso" where "SOSO" was a person
        if (!alone[2].count(r) && !others.count(r))
            ds.weights[static_cast<size_t>(r) * T + P] += 600;
    d.document = std::move(ds);
    return d;
}

using Found = std::vector<std::vector<std::pair<QString, int>>>;  // per text: (entity text, offset)

// Runs the document analysis and reduces each text's entities to (text, offset) pairs. The
// documents given here hold only persons, so any other label fails the test.
Found found_in(const core::NlpModel& model, const std::vector<const char*>& texts)
{
    std::vector<QString> qs;
    for (const char* t : texts)
        qs.push_back(u8(t));
    Found out;
    for (const std::vector<core::NlpEntity>& list : model.analyse_document(qs)) {
        out.emplace_back();
        for (const core::NlpEntity& e : list) {
            EXPECT_EQ(e.label, u8("persName"));
            out.back().emplace_back(e.text, e.offset);
        }
    }
    return out;
}

}  // namespace

TEST(KwnlpDocument, SecondPassLendsALabelToOtherOccurrencesOfTheSameWord)
{
    const TaggerData d = tiny_document_model();
    // A copy without the document stage shows what the first pass alone finds.
    TaggerData first_only = d;
    first_only.document.reset();
    const TaggerModel one_pass(first_only);
    // The fixture: the first pass finds "SOSO" only.
    ASSERT_EQ(found_in(one_pass, {"SOSO ma kota", "Ola i Soso"}), (Found{{{u8("SOSO"), 0}}, {}}));

    QString error;
    // The document stage must survive serialization. Both the in-memory model and the reparsed one
    // run the same checks.
    const std::optional<TaggerData> back = parse_model(serialize_model(d), &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    for (const TaggerModel& model : {TaggerModel(d), TaggerModel(*back)}) {
        // Offsets count within each text.
        EXPECT_EQ(found_in(model, {"SOSO ma kota", "Ola i Soso"}), (Found{{{u8("SOSO"), 0}}, {{u8("Soso"), 6}}}));
        // In reversed order the label is still lent, so the person need not occur in an earlier
        // text.
        EXPECT_EQ(found_in(model, {"Ola i Soso", "SOSO ma kota"}), (Found{{{u8("Soso"), 6}}, {{u8("SOSO"), 0}}}));
        // Nothing elsewhere, nothing lent.
        EXPECT_EQ(found_in(model, {"Ola i Soso"}), (Found{{}}));
        EXPECT_EQ(found_in(model, {"Ola i Soso", "Ala ma kota"}), (Found{{}, {}}));
        // No texts give no result lists at all.
        EXPECT_EQ(found_in(model, {}), Found{});
        // One text is a document of its own.
        const std::vector<core::NlpEntity> single = model.analyse(u8("SOSO i Soso"));
        ASSERT_EQ(single.size(), 2u);
        EXPECT_EQ(single[1].text, u8("Soso"));
        EXPECT_EQ(single[1].offset, 7);
    }
}

TEST(KwnlpDocument, TwoThreadsGetTheResultsOfOne)
{
    // The tagger keeps no scratch between calls: both passes run from two
    // threads at once give what one thread gets.
    const TaggerModel model(tiny_document_model());
    const std::vector<const char*> document = {"SOSO ma kota", "Ola i Soso", "Jan Kowalski i Ola."};
    const Found expected = found_in(model, document);
    ASSERT_EQ(expected[1], (std::vector<std::pair<QString, int>>{{u8("Soso"), 6}}));
    // Each thread writes only its own slot, so the counters need no lock. join happens before they
    // are read.
    std::vector<int> mismatches(2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::vector<QString> texts;
                for (const char* d : document)
                    texts.push_back(u8(d));
                const auto got = model.analyse_document(texts);
                Found found;
                for (const auto& list : got) {
                    found.emplace_back();
                    for (const core::NlpEntity& e : list)
                        found.back().emplace_back(e.text, e.offset);
                }
                // Each round builds fresh QStrings and counts as one mismatch if any text's
                // entities differ.
                mismatches[t] += found != expected;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));
}

TEST(KwnlpDocument, FeaturesCountWhatTheFirstPassFoundElsewhere)
{
    const uint32_t bits = 20;
    const int P = b_tag(PERS), L = b_tag(PLACE);
    // "Kowalskiego" shares its stem with "Kowalski", not its form.
    const auto person = document_rows({"Kowalski spał", "Kowalskiego nie"}, {{P, 0}, {0, 0}}, DG_SAME_STEM, bits);
    const auto place = document_rows({"Kowalski spał", "Kowalskiego nie"}, {{L, 0}, {0, 0}}, DG_SAME_STEM, bits);
    const auto nothing = document_rows({"Kowalski spał", "Kowalskiego nie"}, {{0, 0}, {0, 0}}, DG_SAME_STEM, bits);
    EXPECT_NE(person[2], place[2]);
    EXPECT_NE(person[2], nothing[2]);
    // The same form only counts the same word.
    const auto form = document_rows({"Kowalski spał", "Kowalskiego nie"}, {{P, 0}, {0, 0}}, DG_SAME_FORM, bits);
    const auto form_nothing = document_rows({"Kowalski spał", "Kowalskiego nie"}, {{0, 0}, {0, 0}}, DG_SAME_FORM, bits);
    EXPECT_EQ(form[2], form_nothing[2]);
    // A word's own tag is not evidence from elsewhere.
    const auto own = document_rows({"Soso spał"}, {{P, 0}}, DG_SAME_FORM, bits);
    const auto own_outside = document_rows({"Soso spał"}, {{0, 0}}, DG_SAME_FORM, bits);
    EXPECT_EQ(own[0], own_outside[0]);
    // Two other sightings weigh more than one.
    const auto twice = document_rows({"Soso", "Soso", "Soso"}, {{P}, {P}, {0}}, DG_SAME_FORM, bits);
    const auto once = document_rows({"Soso", "Soso", "Soso"}, {{P}, {0}, {0}}, DG_SAME_FORM, bits);
    EXPECT_NE(twice[2], once[2]);
}

TEST(KwnlpDocument, FeaturesSeeHowTheWordIsWrittenElsewhere)
{
    const uint32_t bits = 20;
    // "Hunt" opening a sentence: written with a capital inside a sentence
    // elsewhere (a name) or in lower case elsewhere (a common word).
    const auto name = document_rows({"Hunt spał", "Widział Hunta"}, {{0, 0}, {0, 0}}, DG_CASE, bits);
    const auto common = document_rows({"Hunt spał", "widział hunta"}, {{0, 0}, {0, 0}}, DG_CASE, bits);
    const auto opening = document_rows({"Hunt spał", "Hunta widział"}, {{0, 0}, {0, 0}}, DG_CASE, bits);
    EXPECT_NE(name[0], common[0]);
    EXPECT_NE(name[0], opening[0]);
    EXPECT_NE(common[0], opening[0]);
}

TEST(KwnlpDocument, FeaturesCountTheDocumentsEntitiesPerLabel)
{
    const uint32_t bits = 20;
    const int P = b_tag(PERS), L = b_tag(PLACE), I = i_tag(PLACE);
    // "Soso" (text 0, token 0) in a document whose other texts hold places,
    // persons or nothing; a two-word place is one entity, not two.
    const auto places = document_rows({"Soso spał", "Ala w Krakowie", "Nowy Sącz"}, {{0, 0}, {0, 0, L}, {L, I}},
                                      DG_TOPIC, bits);
    const auto persons = document_rows({"Soso spał", "Ala w Krakowie", "Nowy Sącz"}, {{0, 0}, {P, 0, 0}, {P, 0}},
                                       DG_TOPIC, bits);
    const auto one_place = document_rows({"Soso spał", "Ala w Krakowie", "Nowy Sącz"}, {{0, 0}, {0, 0, L}, {0, 0}},
                                         DG_TOPIC, bits);
    const auto none = document_rows({"Soso spał", "Ala w Krakowie", "Nowy Sącz"}, {{0, 0}, {0, 0, 0}, {0, 0}},
                                    DG_TOPIC, bits);
    EXPECT_NE(places[0], persons[0]);
    EXPECT_NE(places[0], none[0]);
    EXPECT_NE(places[0], one_place[0]);
    const auto split = document_rows({"Soso spał", "Ala w Krakowie", "Nowy Sącz"}, {{0, 0}, {0, 0, L}, {L, L}},
                                     DG_TOPIC, bits);
    EXPECT_NE(places[0], split[0]);
    // Words in lower case get no such rows.
    EXPECT_EQ(places[1], none[1]);
    EXPECT_TRUE(places[1].empty());
}

// Serializes the tiny model and parses it back. Every table and setting the tagger uses must
// return unchanged, and the file must stay under 100 KiB.
TEST(KwnlpModelFile, RoundTripKeepsEveryTable)
{
    const TaggerData d = tiny_model();
    const QByteArray bytes = serialize_model(d);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_LT(bytes.size(), 100 * 1024);
    QString error;
    const std::optional<TaggerData> back = parse_model(bytes, &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    EXPECT_EQ(back->labels, d.labels);
    EXPECT_EQ(back->weights, d.weights);
    EXPECT_EQ(back->transitions, d.transitions);
    EXPECT_EQ(back->gazetteer.keys, d.gazetteer.keys);
    EXPECT_EQ(back->gazetteer.flags, d.gazetteer.flags);
    EXPECT_EQ(back->features.groups, d.features.groups);
    EXPECT_EQ(back->features.hash_bits, d.features.hash_bits);
    EXPECT_FLOAT_EQ(back->scale, d.scale);
}

namespace {

// Overwrites four bytes at `at` with v in the host's byte order. There is no bounds check, so at +
// 4 must not pass the end.
void put_u32(QByteArray& b, qsizetype at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A header with a correct checksum around stored bytes.
QByteArray wrap_stored(const QByteArray& stored, uint64_t psize, uint32_t version = MODEL_VERSION,
                       uint32_t reserved = MODEL_KIND_LINEAR)
{
    // Header layout, 36 bytes in all: an eight-byte magic, u32 version at 8, u32 kind at 12, u64
    // payload size at 16, u64 stored size at 24 and u32 CRC-32 at 32. The stored bytes follow from
    // 36.
    QByteArray f("KWNLPMOD");
    const uint64_t ssize = static_cast<uint64_t>(stored.size());
    // zlib's crc32 with a null buffer returns the starting value. The second call then runs over
    // the stored bytes, not the payload they inflate to.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(stored.constData()), static_cast<uInt>(stored.size())));
    f.append(reinterpret_cast<const char*>(&version), 4);
    f.append(reinterpret_cast<const char*>(&reserved), 4);
    // psize is written as given, so a caller can claim a size that does not match what the stored
    // bytes inflate to.
    f.append(reinterpret_cast<const char*>(&psize), 8);
    f.append(reinterpret_cast<const char*>(&ssize), 8);
    f.append(reinterpret_cast<const char*>(&crc), 4);
    f.append(stored);
    return f;
}

// A file with a correct header and checksum around the given payload.
QByteArray wrap(const QByteArray& payload, uint32_t version = MODEL_VERSION, uint32_t kind = MODEL_KIND_LINEAR)
{
    // compressBound gives the largest output compress2 may need. Compression runs at level 6, and
    // the buffer is then cut to the length compress2 reports.
    uLongf len = compressBound(static_cast<uLong>(payload.size()));
    QByteArray stored(static_cast<qsizetype>(len), '\0');
    compress2(reinterpret_cast<Bytef*>(stored.data()), &len, reinterpret_cast<const Bytef*>(payload.constData()),
              static_cast<uLong>(payload.size()), 6);
    stored.resize(static_cast<qsizetype>(len));
    return wrap_stored(stored, static_cast<uint64_t>(payload.size()), version, kind);
}

// The payload of a valid model (the inverse of wrap).
QByteArray payload_of(const QByteArray& file)
{
    // Reads the payload size at offset 16 and inflates everything after the 36-byte header into a
    // buffer of that size. It expects a well-formed file and checks no result.
    uint64_t psize = 0;
    std::memcpy(&psize, file.constData() + 16, 8);
    QByteArray out(static_cast<qsizetype>(psize), '\0');
    uLongf len = static_cast<uLongf>(psize);
    uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(file.constData() + 36),
               static_cast<uLong>(file.size() - 36));
    return out;
}

}  // namespace

TEST(KwnlpModelFile, DamagedOrForeignFilesFailWithAClearReason)
{
    const QByteArray good = serialize_model(tiny_model());
    // The rewrapped payload must parse, so these helpers write the format the reader expects. The
    // cases below then differ from a valid file only in their damage.
    ASSERT_EQ(wrap(payload_of(good)).size() > 36, true);
    ASSERT_TRUE(parse_model(wrap(payload_of(good)), nullptr).has_value());

    QByteArray flipped = good;
    // Flips bit 0x40 of the middle byte and leaves the header's sizes as they were, so the case is
    // expected to stop at the CRC.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    QByteArray version = good;
    // The u32 version sits at offset 8, right after the magic.
    put_u32(version, 8, 99);
    // Two extra bytes make the file longer than the header plus the stored size it declares.
    QByteArray padded = good + QByteArray("xx");
    QByteArray labels = payload_of(good);
    // The payload opens with the label count as a u32, here set to 1000.
    put_u32(labels, 0, 1000);
    // Three bytes short, then compressed and wrapped with a correct CRC and sizes, so only the
    // table readers can notice.
    const QByteArray cut_payload = payload_of(good).left(payload_of(good).size() - 3);
    // The hash-bits field lies at byte 29 of the payload (4 + 10 + 11 + 4). A width of 40 would
    // mean 2^40 weight rows.
    QByteArray bits = payload_of(good);
    // After the count and two labels (u16 + 8 bytes, u16 + 9 bytes): groups, then hash bits.
    put_u32(bits, 4 + 10 + 11 + 4, 40);
    // A feature group this program does not know (a newer model).
    QByteArray groups = payload_of(good);
    // The groups field lies at byte 25, just before the hash bits. It is set so that FG_BASE is
    // kept alongside the value KNOWN_FEATURE_GROUPS + 1.
    put_u32(groups, 4 + 10 + 11, FG_BASE | (KNOWN_FEATURE_GROUPS + 1));

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // Each case gives bytes and a phrase the error must contain. Matching a phrase lets the full
    // message carry detail such as the version number.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), "not a kwnlp model file"},
        {"pdf", QByteArray("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj"), "not a kwnlp model file"},
        {"header cut", good.left(20), "truncated in its header"},
        {"body cut", good.left(good.size() - 10), "truncated or padded"},
        {"padded", padded, "truncated or padded"},
        {"flipped byte", flipped, "checksum mismatch"},
        {"newer version", version, "unsupported model version 99"},
        {"label count", wrap(labels), "bad label count"},
        {"short payload", wrap(cut_payload), "damaged"},
        {"hash bits", wrap(bits), "bad tagger settings"},
        {"unknown features", wrap(groups), "bad tagger settings"},
        {"not zlib", wrap_stored(QByteArray("garbage!"), 100), "cannot decompress"},
        {"size lies", wrap_stored(payload_of(good).left(0) + QByteArray(wrap(payload_of(good)).mid(36)), 5),
         "cannot decompress"},
    };
    for (const Case& c : cases) {
        QString error;
        // A failed parse returns no value and writes its reason into error.
        EXPECT_FALSE(parse_model(c.bytes, &error).has_value()) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << error.toStdString();
    }
}

TEST(KwnlpModelFile, DocumentPassKeepsItsTablesAndItsDamageIsReported)
{
    const TaggerData d = tiny_document_model();
    const QByteArray good = serialize_model(d);
    QString error;
    const std::optional<TaggerData> back = parse_model(good, &error);
    // The document stage must come back with all its tables and settings, and the first pass's
    // weights must be unchanged.
    ASSERT_TRUE(back.has_value() && back->document.has_value()) << error.toStdString();
    EXPECT_EQ(back->document->weights, d.document->weights);
    EXPECT_EQ(back->document->transitions, d.document->transitions);
    EXPECT_EQ(back->document->groups, d.document->groups);
    EXPECT_EQ(back->document->hash_bits, d.document->hash_bits);
    EXPECT_FLOAT_EQ(back->document->scale, d.document->scale);
    EXPECT_EQ(back->weights, d.weights);
    // A single-pass model stays in the older layout, which older programs read.
    uint32_t version = 0;
    // Bytes 8 to 11 hold the version.
    std::memcpy(&version, serialize_model(tiny_model()).constData() + 8, 4);
    EXPECT_EQ(version, MODEL_VERSION);

    const QByteArray payload = payload_of(good);
    // linear_payload(d) is the first pass's payload alone. The document layout appends to it, so
    // the full payload must start with those bytes.
    const QByteArray first_pass = linear_payload(d);
    ASSERT_TRUE(payload.startsWith(first_pass));
    QByteArray wide = payload;
    // Rewrites the u32 four bytes after the first-pass section with a hash width one above the
    // first pass's. The reader must reject that table.
    put_u32(wide, first_pass.size() + 4, d.features.hash_bits + 1);  // wider than the first pass
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // Each variant is rewrapped with a correct checksum and sizes, so the reader's own checks
    // decide. The variants are cut, missing or trailing document bytes, a wider table, document
    // bytes read under the older version (reported as a word-list error), and a kind paired with
    // the wrong version.
    const std::vector<Case> cases = {
        {"document pass cut", wrap(payload.left(payload.size() - 5), DOCUMENT_MODEL_VERSION,
                                   MODEL_KIND_LINEAR_DOCUMENT), "bad document pass"},
        {"no document pass", wrap(first_pass, DOCUMENT_MODEL_VERSION, MODEL_KIND_LINEAR_DOCUMENT),
         "bad document pass"},
        {"trailing bytes", wrap(payload + QByteArray(3, '\0'), DOCUMENT_MODEL_VERSION, MODEL_KIND_LINEAR_DOCUMENT),
         "bad document pass"},
        {"wider table", wrap(wide, DOCUMENT_MODEL_VERSION, MODEL_KIND_LINEAR_DOCUMENT), "bad document pass"},
        {"older version, newer layout", wrap(payload), "bad word list"},
        {"kind of another version", wrap(payload, DOCUMENT_MODEL_VERSION, MODEL_KIND_LINEAR), "unsupported model kind"},
    };
    for (const Case& c : cases) {
        error.clear();
        EXPECT_FALSE(parse_model(c.bytes, &error).has_value()) << c.name;
        // parse_any_model must refuse the same bytes and return null.
        EXPECT_EQ(parse_any_model(c.bytes, nullptr), nullptr) << c.name;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << error.toStdString();
    }
    // Every seventh prefix of a valid document-pass file, from 0 bytes up, must fail.
    for (qsizetype n = 0; n < good.size(); n += 7)
        ASSERT_FALSE(parse_model(good.left(n), nullptr).has_value()) << n;
}

TEST(KwnlpModelFile, LoadingReportsMissingFilesAndRefusesPathsAsNames)
{
    QString error;
    // A path that cannot exist is refused as "cannot open" rather than with a format error.
    EXPECT_EQ(load_model_file(QStringLiteral("/nonexistent/dir/x.kwm"), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("cannot open"))) << error.toStdString();

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("foreign.kwm")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file opens but starts with a zip signature, so it fails the magic check.
    f.write("PK\x03\x04 this is a zip archive, not a model");
    f.close();
    error.clear();
    EXPECT_EQ(load_model_file(f.fileName(), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("not a kwnlp model file"))) << error.toStdString();

    // find_model_file takes bare names only. A parent step, an absolute path, a leading dot, a
    // subdirectory or an empty name all give an empty path.
    for (const QString& name : {QStringLiteral("../etc/passwd"), QStringLiteral("/tmp/x"), QStringLiteral(".hidden"),
                                QStringLiteral("a/b"), QString()})
        EXPECT_TRUE(find_model_file(name).isEmpty()) << name.toStdString();
    QString why;
    // An unknown name goes through the library's load and comes back null, with the reason in why.
    EXPECT_EQ(library()->load(QStringLiteral("kwnlp-no-such-model"), &why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("not installed"))) << why.toStdString();
}

TEST(KwnlpModelFile, ModelsAreLookedUpBesideTheExecutableFirst)
{
    // At least three directories, in order: beside the executable first, then the source tree's
    // resources/models second.
    const QStringList dirs = model_search_dirs();
    ASSERT_GE(dirs.size(), 3);
    EXPECT_TRUE(dirs.at(0).endsWith(QStringLiteral("/models")));
    EXPECT_EQ(dirs.at(0), QCoreApplication::applicationDirPath() + QStringLiteral("/models"));
    EXPECT_EQ(dirs.at(1), QString::fromUtf8(KW_SOURCE_DIR) + QStringLiteral("/resources/models"));

    // A model placed beside the executable is found by its installed name.
    const QString beside = dirs.at(0);
    // Records whether the directory existed, so cleanup removes only a directory this test made.
    const bool made = !QDir(beside).exists();
    ASSERT_TRUE(QDir().mkpath(beside));
    const QString path = beside + QStringLiteral("/kwnlp-test-tiny.kwm");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(serialize_model(tiny_model()));
    f.close();
    QString error;
    // The file is written as kwnlp-test-tiny.kwm and asked for as kwnlp-test-tiny.
    auto model = library()->load(QStringLiteral("kwnlp-test-tiny"), &error);
    // Cleanup runs before the ASSERT, so a failed load leaves neither the file nor a new directory
    // behind.
    QFile::remove(path);
    if (made)
        QDir().rmdir(beside);
    ASSERT_NE(model, nullptr) << error.toStdString();
    // Of the three words only the first name is taught as an entity, so exactly one entity comes
    // back.
    EXPECT_EQ(model->analyse(QStringLiteral("Ala i Jan")).size(), 1u);
}

namespace {

// The spans a tagging of `texts` has and their feature rows.
std::vector<SpanRows> span_rows(const std::vector<const char*>& texts, const std::vector<std::vector<int>>& tags,
                                uint32_t groups, uint32_t bits)
{
    // Builds the spans the tags give and their span-stage rows with an empty word list. The views
    // in doc live only for this call, and out is returned by value.
    const TaggedDocument doc(texts, tags);
    const std::vector<TaggedText>& tagged = doc.tagged;
    std::vector<SpanRows> out;
    extract_span_features(tagged, Gazetteer{}, groups, bits, 2, out);
    return out;
}

std::set<uint32_t> rows_of_span(const SpanRows& sr, size_t i)
{
    // Span i owns rows[offsets[i], offsets[i+1]), the same layout as per-token rows.
    return {sr.rows.rows.begin() + sr.rows.offsets[i], sr.rows.rows.begin() + sr.rows.offsets[i + 1]};
}

// The tiny model ("Jan Kowalski" a person, "Krakowie" a place) with a span
// stage whose only weights lie on rows of the span "Krakowie" alone, for
// class `to` (persName, placeName or 2: no entity).
TaggerData tiny_span_model(int to, uint32_t groups)
{
    // Three span classes: 0 persName, 1 placeName, 2 no entity. With 12 hash bits the table holds
    // 4096 × 3 weights, and class c of row r sits at r * C + c.
    TaggerData d = tiny_model();
    SpanStage ss;
    ss.groups = groups;
    ss.hash_bits = 12;
    ss.scale = 0.01f;
    const int C = 3;
    ss.weights.assign((size_t{1} << ss.hash_bits) * C, 0);
    const int P = b_tag(PERS), I = i_tag(PERS), L = b_tag(PLACE);
    // The six tokens are the two name words, verb, preposition, place and period. Tagged as one
    // two-word person and one place, they give two spans.
    const auto sr = span_rows({"Jan Kowalski mieszka w Krakowie."}, {{P, I, 0, 0, L, 0}}, groups, ss.hash_bits);
    EXPECT_EQ(sr[0].spans.size(), 2u);
    const std::set<uint32_t> person = rows_of_span(sr[0], 0);
    // Only rows of the place span that the person span lacks get 500 for class to, so the person
    // keeps the tagger's label whatever to is.
    for (uint32_t r : rows_of_span(sr[0], 1))
        if (!person.count(r))
            ss.weights[static_cast<size_t>(r) * C + to] += 500;
    d.spans = std::move(ss);
    return d;
}

std::vector<std::pair<QString, QString>> labelled(const std::vector<core::NlpEntity>& list)
{
    std::vector<std::pair<QString, QString>> out;
    for (const core::NlpEntity& e : list)
        out.emplace_back(e.text, e.label);
    return out;
}

}  // namespace

TEST(KwnlpSpans, StageRelabelsWholeSpansAndDropsThemOnlyWhenAllowed)
{
    using Labelled = std::vector<std::pair<QString, QString>>;
    const QString text = u8("Jan Kowalski mieszka w Krakowie.");
    const std::pair<QString, QString> jan{u8("Jan Kowalski"), u8("persName")};
    struct Case {
        int to;
        uint32_t groups;
        Labelled expected;
    };
    // With to = PERS the place is relabelled persName, and with PLACE it stays placeName. With 2
    // it is dropped only when SG_DROP is set.
    const std::vector<Case> cases = {
        {PERS, SG_WORDS | SG_CONTEXT, {jan, {u8("Krakowie"), u8("persName")}}},
        {PLACE, SG_WORDS, {jan, {u8("Krakowie"), u8("placeName")}}},
        // "No entity" wins, but without SG_DROP the best label is kept.
        {2, SG_WORDS, {jan, {u8("Krakowie"), u8("placeName")}}},
        {2, SG_WORDS | SG_DROP, {jan}},
    };
    for (const Case& c : cases) {
        const TaggerData d = tiny_span_model(c.to, c.groups);
        QString error;
        const std::optional<TaggerData> back = parse_model(serialize_model(d), &error);
        ASSERT_TRUE(back.has_value() && back->spans.has_value()) << error.toStdString();
        for (const TaggerModel& model : {TaggerModel(d), TaggerModel(*back)}) {
            EXPECT_EQ(labelled(model.analyse(text)), c.expected) << c.to << " " << c.groups;
            // A leading text without entities must give an empty first list and a second list
            // equal to analysing the text alone.
            const auto doc = model.analyse_document({u8("Ala ma kota"), text});
            ASSERT_EQ(doc.size(), 2u);
            EXPECT_TRUE(doc[0].empty());
            EXPECT_EQ(labelled(doc[1]), c.expected) << c.to << " " << c.groups;
        }
    }
    // Without the stage the tagger's own labels stand.
    TaggerData plain = tiny_span_model(PERS, SG_WORDS);
    // Removing the span stage from the same data brings back the tagger's own labels.
    plain.spans.reset();
    EXPECT_EQ(labelled(TaggerModel(plain).analyse(text)), (Labelled{jan, {u8("Krakowie"), u8("placeName")}}));
}

TEST(KwnlpSpans, DocumentFeaturesCountTheLabelsOfTheSameNameElsewhere)
{
    const int P = b_tag(PERS), L = b_tag(PLACE);
    const uint32_t bits = 20;
    // The span in text 0 gets rows that depend on how the same name in the other text is tagged:
    // person, place, or absent from that text.
    const auto person = span_rows({"Soso spał", "Widział Soso"}, {{P, 0}, {0, P}}, SG_DOCUMENT, bits);
    const auto place = span_rows({"Soso spał", "Widział Soso"}, {{P, 0}, {0, L}}, SG_DOCUMENT, bits);
    const auto alone = span_rows({"Soso spał", "Widział go"}, {{P, 0}, {0, 0}}, SG_DOCUMENT, bits);
    ASSERT_EQ(person[0].spans.size(), 1u);
    EXPECT_NE(rows_of_span(person[0], 0), rows_of_span(place[0], 0));
    EXPECT_NE(rows_of_span(person[0], 0), rows_of_span(alone[0], 0));
    // A span's own label is not evidence from elsewhere.
    const auto own = span_rows({"Soso spał"}, {{P, 0}}, SG_DOCUMENT, bits);
    EXPECT_EQ(rows_of_span(own[0], 0), rows_of_span(alone[0], 0));
    // The spans follow the tags: an inside tag continues only its label.
    EXPECT_EQ(runs_from_tags({P, i_tag(PERS), L, i_tag(PLACE), 0, i_tag(PERS)}).size(), 3u);
}

TEST(KwnlpModelFile, SpanStageKeepsItsTablesAndItsDamageIsReported)
{
    // With or without a document stage, a model with a span stage must serialize under
    // SPAN_MODEL_VERSION.
    for (const bool with_document : {false, true}) {
        TaggerData d = tiny_span_model(PERS, SG_WORDS | SG_DROP);
        if (with_document)
            d.document = tiny_document_model().document;
        const QByteArray good = serialize_model(d);
        uint32_t version = 0;
        std::memcpy(&version, good.constData() + 8, 4);
        EXPECT_EQ(version, SPAN_MODEL_VERSION);
        QString error;
        const std::optional<TaggerData> back = parse_model(good, &error);
        ASSERT_TRUE(back.has_value() && back->spans.has_value()) << error.toStdString();
        EXPECT_EQ(back->document.has_value(), with_document);
        if (with_document) {
            EXPECT_EQ(back->document->weights, d.document->weights);
        }
        EXPECT_EQ(back->spans->weights, d.spans->weights);
        EXPECT_EQ(back->spans->groups, d.spans->groups);
        EXPECT_EQ(back->spans->hash_bits, d.spans->hash_bits);
        EXPECT_FLOAT_EQ(back->spans->scale, d.spans->scale);

        const QByteArray payload = payload_of(good);
        const qsizetype linear = linear_payload(d).size();
        QByteArray flag = payload;
        // Overwrites the u32 right after the first-pass section with 2, which the reader must
        // report as a document-pass error.
        put_u32(flag, linear, 2);
        // Stages that need features this program does not compute (newer models).
        TaggerData newer_spans = d;
        // Serializing these gives well-formed files whose only fault is a group value the reader
        // does not know, so the reader must refuse them.
        newer_spans.spans->groups |= KNOWN_SPAN_GROUPS + 1;
        TaggerData newer_document = tiny_span_model(PERS, SG_WORDS);
        newer_document.document = tiny_document_model().document;
        newer_document.document->groups |= KNOWN_DOCUMENT_GROUPS + 1;
        struct Case {
            const char* name;
            QByteArray bytes;
            const char* reason;
        };
        const std::vector<Case> cases = {
            {"span stage cut", wrap(payload.left(payload.size() - 3), SPAN_MODEL_VERSION, MODEL_KIND_LINEAR_SPANS),
             "bad span stage"},
            {"trailing bytes", wrap(payload + QByteArray(2, '\0'), SPAN_MODEL_VERSION, MODEL_KIND_LINEAR_SPANS),
             "bad span stage"},
            {"document flag", wrap(flag, SPAN_MODEL_VERSION, MODEL_KIND_LINEAR_SPANS), "bad document pass"},
            {"kind of another version", wrap(payload, SPAN_MODEL_VERSION, MODEL_KIND_LINEAR_DOCUMENT),
             "unsupported model kind"},
            {"older version, newer layout", wrap(payload, DOCUMENT_MODEL_VERSION, MODEL_KIND_LINEAR_DOCUMENT),
             "bad document pass"},
            {"unknown span features", serialize_model(newer_spans), "bad span stage"},
            {"unknown document features", serialize_model(newer_document), "bad document pass"},
        };
        for (const Case& c : cases) {
            error.clear();
            EXPECT_FALSE(parse_model(c.bytes, &error).has_value()) << c.name;
            EXPECT_EQ(parse_any_model(c.bytes, nullptr), nullptr) << c.name;
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.reason))) << c.name << ": " << error.toStdString();
        }
        // Every fifth prefix of a valid span-stage file must fail.
        for (qsizetype n = 0; n < good.size(); n += 5)
            ASSERT_FALSE(parse_model(good.left(n), nullptr).has_value()) << n;
    }
}

TEST(KwnlpModelFile, EveryTruncationAndCorruptionFailsWithoutCrashing)
{
    // One model carrying every span group plus a document stage, so the corruption rounds reach
    // every table reader.
    TaggerData all_stages = tiny_span_model(PERS, SG_WORDS | SG_CONTEXT | SG_DOCUMENT | SG_DROP | SG_SCORES);
    all_stages.document = tiny_document_model().document;
    struct Layout {
        const char* name;
        TaggerData model;
        uint32_t version, kind;
    };
    for (const Layout& l : {Layout{"one pass", tiny_model(), MODEL_VERSION, MODEL_KIND_LINEAR},
                            Layout{"document pass", tiny_document_model(), DOCUMENT_MODEL_VERSION,
                                   MODEL_KIND_LINEAR_DOCUMENT},
                            Layout{"both stages", all_stages, SPAN_MODEL_VERSION, MODEL_KIND_LINEAR_SPANS}}) {
        const QByteArray good = serialize_model(l.model);
        // n steps by 1 + n / 256: every length up to 255, then steps of 2 from 256, 3 from 512 and
        // so on. Short prefixes are all tried while large files stay quick.
        for (qsizetype n = 0; n < good.size(); n += 1 + n / 256) {
            QString error;
            ASSERT_FALSE(parse_model(good.left(n), &error).has_value()) << l.name << " " << n;
            // A failure must also explain itself: no prefix may fail with an empty error.
            ASSERT_FALSE(error.isEmpty()) << l.name << " " << n;
        }
        // Damage inside a payload with a recomputed checksum reaches the
        // table readers themselves; every other round hits the stages after
        // the first pass, whose settings are few bytes among many weights.
        const QByteArray payload = payload_of(good);
        const qsizetype first_pass = linear_payload(l.model).size();
        // A fixed seed gives the same 300 damages on every run, so a failure repeats.
        uint64_t state = 12345;
        for (int round = 0; round < 300; ++round) {
            QByteArray p = payload;
            // A 64-bit linear congruential step; unsigned arithmetic wraps modulo 2^64.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // On odd rounds, when later stages exist, damage starts four bytes before their first
            // byte. Otherwise it can land anywhere in the payload.
            const qsizetype from = round % 2 && p.size() > first_pass ? first_pass - 4 : 0;
            // High bits of the state pick a position in [from, size).
            const qsizetype at = from + static_cast<qsizetype>((state >> 33) % static_cast<uint64_t>(p.size() - from));
            // The XOR mask runs from 1 to 255 and is never 0, so the chosen byte always changes.
            p[at] = static_cast<char>(p[at] ^ static_cast<char>(1 + (state >> 20) % 255));
            // Every third round also cuts the payload just after the damaged byte.
            const qsizetype keep = round % 3 == 0 ? at + 1 : p.size();
            QString error;
            // wrap writes correct sizes and CRC, so the damage is judged by the table readers.
            const std::optional<TaggerData> d = parse_model(wrap(p.left(keep), l.version, l.kind), &error);
            // A parse that succeeds must yield a model that can analyse a document without
            // crashing.
            if (d) {
                // A change the reader cannot see (a weight): the model still works.
                TaggerModel m(*d);
                m.analyse_document({QStringLiteral("Jan Kowalski mieszka w Krakowie."), QStringLiteral("Kowalski")});
            } else {
                EXPECT_FALSE(error.isEmpty()) << l.name;
            }
        }
    }
}
