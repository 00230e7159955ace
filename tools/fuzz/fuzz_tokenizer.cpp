// Page text of any content into the word tokenizer of the name recogniser and
// into the pseudonymiser, word by word.
#include "core/kwnlp_tokenizer.h"
#include "core/pseudonymizer.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<uint> cps = text.toUcs4();
    const std::u32string u32(cps.begin(), cps.end());
    core::Pseudonymizer pseudo;
    int last_end = 0;
    for (const core::kwnlp::Token& t : core::kwnlp::tokenize(u32)) {
        // Tokens lie inside the text, in order, without overlaps, never empty.
        if (t.start < last_end || t.end <= t.start || t.end > int(u32.size())) std::abort();
        last_end = t.end;
        const QString word = QString::fromUcs4(u32.data() + t.start, t.end - t.start);
        const QString label = pseudo.label_for(core::Category::IMIE_NAZWISKO, word);
        // The same datum keeps its label, whatever spaces surround it.
        if (label.isEmpty() ||
            pseudo.label_for(core::Category::IMIE_NAZWISKO, QStringLiteral("  ") + word + u' ') != label)
            std::abort();
    }
    return 0;
}
