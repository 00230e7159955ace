#pragma once
// Word classes learned from the training text alone: words seen beside the
// same words fall into one class, so that a word the tagger met a few
// times borrows what it learned from the others of its class
// (FG_WORD_CLASS). Used when a model is trained; the tagger only reads the
// classes from its word list.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace core::kwnlp {

// Class of each form seen at least `min_count` times in the sentences
// (lower-cased word forms in text order): 1 + 8 * coarse + fine, with up
// to 30 coarse classes of up to 8 fine ones each (1..240). Forms without a
// letter get none. The same sentences always give the same classes.
std::map<std::u32string, uint8_t> word_classes(const std::vector<std::vector<std::u32string>>& sentences,
                                               int min_count = 3);

}  // namespace core::kwnlp
