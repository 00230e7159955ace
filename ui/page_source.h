#pragma once
// What the page view needs from a document: the number of pages, their sizes
// and rendered images. The main window adapts its open PdfDocument to this;
// tests hand the view a stand-in.

#include <QByteArray>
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
};

}  // namespace ui
