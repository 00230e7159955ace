#include "ui/pdf_page_source.h"

#include "core/pdf_engine.h"

namespace ui {

int PdfPageSource::page_count() const {
    return doc_.page_count();
}

std::pair<double, double> PdfPageSource::page_size(int i) const {
    return doc_.page_size(i);
}

QByteArray PdfPageSource::render_png(int i, double zoom) {
    return doc_.render_png(i, zoom).png;
}

}  // namespace ui
