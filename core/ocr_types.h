#pragma once
// What the PDF engine needs of an OCR engine, kept apart from the Tesseract
// runner so the engine can be tested with a stand-in.

#include <QByteArray>
#include <QString>
#include <vector>

namespace core {

struct OcrToken {
    QString text;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // pixels of the PNG passed in
    int block = 0;
    int line = 0;  // par_num * 1000 + line_num
    double conf = 0;
};

class OcrRecognizer {
public:
    virtual ~OcrRecognizer() = default;
    // Scale at which pages are rendered for recognition (3.0 = 216 dpi).
    virtual double zoom() const = 0;
    // Words of one PNG image in reading order; empty when not ready or on failure.
    // Safe to call from several threads at once.
    virtual std::vector<OcrToken> recognize(const QByteArray& png) = 0;
};

}  // namespace core
