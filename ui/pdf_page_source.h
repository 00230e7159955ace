#pragma once
// Lets the page view and the thumbnails read the window's open PdfDocument.

#include "ui/page_source.h"

namespace core {
class PdfDocument;
}

namespace ui {

class PdfPageSource : public PageSource {
public:
    // The document stays owned by the caller and must outlive this adapter.
    explicit PdfPageSource(core::PdfDocument& doc) : doc_(doc) {}

    int page_count() const override;
    std::pair<double, double> page_size(int i) const override;
    QByteArray render_png(int i, double zoom) override;
    // The engine's pixels wrapped without a copy or any encoding.
    QImage render_image(int i, double zoom) override;

    core::PdfDocument& document() const { return doc_; }

private:
    core::PdfDocument& doc_;
};

}  // namespace ui
