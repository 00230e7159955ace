#pragma once
// What the page view needs from a document: the number of pages, their sizes
// and rendered images. The main window adapts its open PdfDocument to this;
// tests hand the view a stand-in.

#include <QByteArray>
#include <QImage>
#include <utility>

namespace ui {

class PageSource {
public:
    virtual ~PageSource() = default;
    virtual int page_count() const = 0;
    // Displayed (rotated) page size in PDF points: (width, height).
    virtual std::pair<double, double> page_size(int i) const = 0;
    // The page as opaque PNG bytes at `zoom` pixels per point. May throw
    // (any std::exception; its what() is UTF-8 text shown to the user).
    virtual QByteArray render_png(int i, double zoom) = 0;
    // The page as an image; what the view draws. The default decodes
    // render_png() and throws std::runtime_error on undecodable bytes. A
    // source that can hand over pixels directly may override it and save the
    // PNG round trip.
    virtual QImage render_image(int i, double zoom);
};

}  // namespace ui
