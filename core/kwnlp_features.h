#pragma once
// Features of the kwnlp entity tagger. Shared by the tagger and by the
// training tool so that both hash exactly the same strings.

#include "core/kwnlp_tokenizer.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace core::kwnlp {

// Word lists compiled into a model: 32-bit hashes of lower-cased forms,
// sorted, each with a set of GazFlag bits.
enum GazFlag : uint8_t {
    GAZ_FIRST_NAME = 1,
    GAZ_SURNAME = 2,
    GAZ_TOWN = 4,
    GAZ_COUNTRY = 8,
    GAZ_REGION = 16,
    GAZ_CAPITALISED_FORM = 32,
    GAZ_CAPITALISED_STEM = 64,
    GAZ_ORG_WORD = 128,
};

struct Gazetteer {
    std::vector<uint32_t> keys;  // sorted, unique
    std::vector<uint8_t> flags;  // one per key
    uint8_t lookup(uint32_t key) const;
    // The list of these keys and flags (a map keeps them sorted and unique).
    static Gazetteer from(const std::map<uint32_t, uint8_t>& entries);
};

// Hash of a lower-cased word form, as stored in the gazetteer.
uint32_t gazetteer_key(std::u32string_view lower_form);

// The stem of an adjective in "-ski", "-cki" or "-dzki" (any case form),
// lower-cased and without Polish diacritics ("olkuskiej" -> "olku",
// "wiedeńskiego" -> "wieden"); empty when the word is no such adjective or
// the stem is shorter than three letters.
std::u32string adjective_stem(std::u32string_view lower_form);
// Gazetteer keys under which a lower-cased name is found by the stems of
// adjectives derived from it: the name without diacritics and cut by up to
// `max_cut` final letters (at least three left); for a name that is itself
// such an adjective (the voivodeships), its adjective stem.
std::vector<uint32_t> place_root_keys(std::u32string_view lower_name, size_t max_cut);

// Groups of feature templates, chosen per model.
enum FeatureGroup : uint32_t {
    FG_BASE = 1,        // word, lower form, shape, capitalisation
    FG_AFFIX = 2,       // prefixes and suffixes
    FG_CONTEXT1 = 4,    // neighbours at distance 1
    FG_CONTEXT2 = 8,    // neighbours at distance 2
    FG_BIGRAM = 16,     // word pairs
    FG_GAZETTEER = 32,  // word-list membership
    FG_CONTEXT3 = 64,   // neighbours at distance 3, wider shape patterns
    FG_STEM = 128,      // the word without its last one to three letters
    // Capitalised hyphenated compounds are split by the tokenizer; features
    // tell the parts and the hyphen between them what they are joined to.
    FG_JOINED = 256,
    // Adjectives derived from a place name ("olkuskiej", "wyszkowskiego"):
    // whether their stem is the root of a town, country, region or other
    // capitalised name of the word lists (place_root_keys).
    FG_PLACE_ADJECTIVE = 512,
    // Classes of words that occur beside the same words in the training
    // text, in the word list under word_class_key (1 + 8 * coarse + fine).
    FG_WORD_CLASS = 1024,
};
inline constexpr uint32_t KNOWN_FEATURE_GROUPS = 2 * FG_WORD_CLASS - 1;  // every group up to the last one above

// Gazetteer key of a lower-cased form's word class (FG_WORD_CLASS); the
// entry's flags hold the class, not GazFlag bits.
uint32_t word_class_key(std::u32string_view lower_form);

struct FeatureConfig {
    uint32_t groups = FG_BASE | FG_AFFIX | FG_CONTEXT1 | FG_GAZETTEER;
    uint32_t hash_bits = 18;  // table of 2^hash_bits rows
    uint32_t max_prefix = 3;
    uint32_t max_suffix = 4;
};

// How a model with these features tokenizes.
TokenizerOptions tokenizer_options(const FeatureConfig& config);

// Feature rows of every token: offsets[i]..offsets[i+1] index rows.
struct FeatureRows {
    std::vector<uint32_t> rows;
    std::vector<uint32_t> offsets;
};

// Document features of the second pass, chosen per model.
enum DocumentGroup : uint32_t {
    DG_SAME_FORM = 1,   // first-pass labels of the same word form elsewhere
    DG_SAME_STEM = 2,   // the same for capitalised words sharing a stem
    DG_FIRST_PASS = 4,  // the first pass's own tags around the word
    DG_CASE = 8,        // how the same word is written elsewhere: capitalised inside a sentence, in lower case
    DG_TOPIC = 16,      // how many entities of each label the first pass found in the whole document
};
inline constexpr uint32_t KNOWN_DOCUMENT_GROUPS = 2 * DG_TOPIC - 1;  // every group up to the last one above

// One text of a document with its tokens and first-pass tags.
struct TaggedText {
    std::u32string_view text;
    const std::vector<Token>* tokens = nullptr;
    const std::vector<int>* tags = nullptr;
    // First-pass tag scores, tokens x num_tags (the span stage reads them).
    const std::vector<float>* scores = nullptr;
};

// Rows (in a table of 2^hash_bits) of the document features of every token
// of every text; out[k] holds text k's rows.
void extract_document_features(const std::vector<TaggedText>& texts, uint32_t groups, uint32_t hash_bits,
                               int num_labels, std::vector<FeatureRows>& out);

// Hashing pieces shared with the span stage (kwnlp_spans.h): a 64-bit
// mix of two values, the hash of a lower-cased form, of its stem without
// the usual inflection ending, and a word's capitalisation class.
uint64_t feature_combine(uint64_t a, uint64_t b);
uint64_t form_hash(std::u32string_view lower_form);
uint64_t stem_hash(std::u32string_view lower_form);
uint32_t capitalisation(std::u32string_view word);

// Computes the hashed feature rows of a tokenized text.
void extract_features(std::u32string_view text, const std::vector<Token>& tokens,
                      const FeatureConfig& config, const Gazetteer& gazetteer, FeatureRows& out);
// The rows of the same text under two settings with one word list, as two
// calls would give them; the words are hashed and looked up once when both
// settings read the same of them (the word-list group, affix lengths).
void extract_features(std::u32string_view text, const std::vector<Token>& tokens, const FeatureConfig& a,
                      const FeatureConfig& b, const Gazetteer& gazetteer, FeatureRows& out_a, FeatureRows& out_b);

}  // namespace core::kwnlp
