#include "ui/pdf_page_source.h"

#include "core/pdf_engine.h"

#include <QtEndian>
#include <stdexcept>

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

QImage PdfPageSource::render_image(int i, double zoom) {
    // Blue, green, red, opaque alpha in memory is QImage's RGB32 on a
    // little-endian machine; elsewhere the PNG path keeps the colours right.
    if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        return PageSource::render_image(i, zoom);
    core::RenderedPixels px = doc_.render_pixels(i, zoom);
    // The image owns the bytes (writable, so the pixmap may take them over in
    // place); they are freed with its last copy.
    auto* bytes = new QByteArray(std::move(px.bgra));
    QImage image(reinterpret_cast<uchar*>(bytes->data()), px.width, px.height, px.stride,
                 QImage::Format_RGB32, [](void* p) { delete static_cast<QByteArray*>(p); }, bytes);
    if (image.isNull()) {
        delete bytes;
        throw std::runtime_error("Nie udało się wyświetlić strony.");
    }
    return image;
}

}  // namespace ui
