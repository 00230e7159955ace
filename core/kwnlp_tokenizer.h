#pragma once
// Polish tokenizer of the kwnlp layer. Works on code points so that token
// offsets are the code-point offsets the detectors use.

#include <string>
#include <string_view>
#include <vector>

namespace core::kwnlp {

struct Token {
    int start = 0;  // first code point
    int end = 0;    // one past the last code point
    bool operator==(const Token&) const = default;
};

struct TokenizerOptions {
    // Whether a hyphen before a capital letter ("Kowalska-Nowak",
    // "Warszawa-Berlin") is a token of its own between the two parts. Names
    // joined that way may be one entity or two, which only a tagger that
    // sees the parts can tell. Off for models trained before the split.
    bool split_capitalised_compounds = true;
};

// Splits text into words, numbers and punctuation. Kept whole: abbreviations
// with their dots ("ul.", "prof.", "m.in.", "o.o."), initials ("J."),
// hyphenated words with a lower-case part ("SMS-a", "e-mail"), numbers with
// inner separators ("3,5", "12.03.2024", "00-950"), e-mail addresses and web
// addresses. Number ranges ("1918-1939", "2007/2008") and lower-case
// compounds ("polsko-niemiecki") are split at the hyphen or slash, and so
// are capitalised compounds unless the options say otherwise.
std::vector<Token> tokenize(std::u32string_view text, TokenizerOptions options = {});

// Lower case of one code point (Unicode simple case mapping).
char32_t lower_cp(char32_t c);
bool is_letter_cp(char32_t c);
bool is_digit_cp(char32_t c);
bool is_upper_cp(char32_t c);
bool is_space_cp(char32_t c);

}  // namespace core::kwnlp
