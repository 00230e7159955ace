// Page text of any content into the pattern detector with every category on.
#include "core/detectors.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const core::RegexDetector detector(
        std::set<core::Category>(core::REGEX_CATEGORIES.begin(), core::REGEX_CATEGORIES.end()));
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<uint> cps = text.toUcs4();
    const int length = int(cps.size());
    int last_end = 0;
    for (const core::Span& s : detector.detect(text)) {
        // Hits lie inside the text, in order, without overlaps, and carry the
        // text they cover.
        if (s.start < last_end || s.end <= s.start || s.end > length) std::abort();
        const QList<uint> covered = cps.mid(s.start, s.end - s.start);
        if (s.text.toUcs4() != covered) std::abort();
        last_end = s.end;
    }
    return 0;
}
