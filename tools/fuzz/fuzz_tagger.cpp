// Page text of any content into the name recogniser (tokenizer and tagger of
// the smallest installed model) and its entities into the pseudonymiser.
#include "core/ner.h"
#include "core/pseudonymizer.h"

#include <QCoreApplication>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

core::NerDetector* g_ner = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    g_ner = new core::NerDetector(std::nullopt, QStringLiteral("kwnlp-pl-small"));
    if (!g_ner->available()) {
        // Without a model there is nothing to fuzz here; say so rather than
        // report a clean run.
        std::fprintf(stderr, "no entity model: %s\n", qPrintable(g_ner->load_error().value_or(QString())));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<uint> cps = text.toUcs4();
    const int length = int(cps.size());
    core::Pseudonymizer pseudo;
    for (const core::Span& s : g_ner->detect(text)) {
        // Entities lie inside the text, never empty, and carry the text they cover.
        if (s.start < 0 || s.end <= s.start || s.end > length) std::abort();
        if (s.text.toUcs4() != cps.mid(s.start, s.end - s.start)) std::abort();
        if (s.confidence < 0.0 || s.confidence > 1.0) std::abort();
        const QString label = pseudo.label_for(s.category, s.text);
        // A datum keeps its label whatever spaces surround it.
        if (label.isEmpty() || pseudo.label_for(s.category, u' ' + s.text + u' ') != label) std::abort();
    }
    return 0;
}
