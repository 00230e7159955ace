// Tesseract's TSV output, as any program answering on the search path could
// print it, into word tokens.
#include "core/ocr.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the confidence threshold, the rest is the output.
    const int min_conf = size ? int(data[0]) - 100 : 40;
    const QByteArray tsv = size ? QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))
                                : QByteArray();
    for (const core::OcrToken& t : core::parse_tesseract_tsv(tsv, min_conf)) {
        if (t.text.isEmpty() || t.text.trimmed() != t.text || !(t.conf >= min_conf))
            std::abort();
    }
    return 0;
}
