// Rendering a page to raw pixels for display: the same picture as the PNG
// render, opaque, in the documented byte order, within the document's bounds.
#include "core/pdf_engine.h"
#include "core/pdf_internal.h"
#include "support/pdf_fixtures.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using core::PdfDocument;
using core::PdfError;
using core::RectT;

namespace {

namespace pd = core::pdf_detail;

// Text and a two-coloured image, so that edges, anti-aliasing and colour
// order all show up in the pixels.
fixtures::PageSpec sample_page(int rotate) {
    fixtures::PageSpec p;
    p.rotate = rotate;
    p.text.push_back({QStringLiteral("Zażółć gęślą jaźń 85010112345"), 60, 80, 14});
    p.images.push_back({RectT{100, 100, 200, 200}, {0, 0, 1}, {1, 0.5f, 0}, 16, 16});
    return p;
}

// Channel (0 blue, 1 green, 2 red, 3 alpha) of pixel (x, y).
int channel(const core::RenderedPixels& px, int x, int y, int c) {
    return static_cast<unsigned char>(px.bgra[qsizetype(y) * px.stride + qsizetype(x) * 4 + c]);
}

class PdfRender : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const std::vector<fixtures::PageSpec>& pages) {
        const QString p = dir.filePath(QStringLiteral("r%1.pdf").arg(++n_));
        fixtures::write_pdf(p, pages);
        return p;
    }

private:
    int n_ = 0;
};

TEST_F(PdfRender, RawPixelsAreThePngPicture) {
    struct Case {
        int rotate;
        double zoom;
    };
    const QString path = write({sample_page(0), sample_page(90), sample_page(270)});
    PdfDocument doc(path);
    const int pages[] = {0, 1, 2};
    for (const Case c : {Case{0, 1.0}, Case{0, 2.0}, Case{0, 3.3}, Case{90, 1.5}, Case{270, 0.8}}) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " zoom " << c.zoom);
        const int page = pages[c.rotate == 0 ? 0 : c.rotate == 90 ? 1 : 2];
        const core::RenderedPixels px = doc.render_pixels(page, c.zoom);
        const core::RenderedPage png = doc.render_png(page, c.zoom);
        ASSERT_EQ(px.width, png.width);
        ASSERT_EQ(px.height, png.height);
        ASSERT_GE(px.stride, px.width * 4);
        ASSERT_EQ(px.bgra.size(), qsizetype(px.stride) * px.height);
        const QImage want = QImage::fromData(png.png, "PNG").convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(want.size(), QSize(px.width, px.height));
        int differing = 0, transparent = 0, worst = 0;
        for (int y = 0; y < px.height; ++y) {
            const uchar* row = want.constScanLine(y);
            for (int x = 0; x < px.width; ++x) {
                const int d = std::max({std::abs(channel(px, x, y, 2) - row[3 * x]),
                                        std::abs(channel(px, x, y, 1) - row[3 * x + 1]),
                                        std::abs(channel(px, x, y, 0) - row[3 * x + 2])});
                differing += d > 0;
                worst = std::max(worst, d);
                transparent += channel(px, x, y, 3) != 255;
            }
        }
        EXPECT_EQ(transparent, 0);
        // Drawing over an alpha plane may round an anti-aliased edge one step
        // differently; any other difference is a different picture.
        EXPECT_LE(worst, 1);
        EXPECT_LT(differing, px.width * px.height / 1000 + 1);
    }
}

TEST_F(PdfRender, ColoursAtKnownPlaces) {
    PdfDocument doc(write({sample_page(0)}));
    const core::RenderedPixels px = doc.render_pixels(0, 2.0);
    ASSERT_EQ(px.width, 1190);
    ASSERT_EQ(px.height, 1684);
    struct Case {
        const char* what;
        int x, y;  // pixels at zoom 2: display points times 2
        int b, g, r;
    } cases[] = {
        {"page background", 20, 20, 255, 255, 255},
        {"left half of the image, blue", 260, 300, 255, 0, 0},
        {"right half of the image, orange", 360, 300, 0, 128, 255},
        {"beside the image", 420, 300, 255, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(channel(px, c.x, c.y, 0), c.b);
        EXPECT_NEAR(channel(px, c.x, c.y, 1), c.g, 1);
        EXPECT_EQ(channel(px, c.x, c.y, 2), c.r);
        EXPECT_EQ(channel(px, c.x, c.y, 3), 255);
    }
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        // The layout a display image takes as it is.
        const QImage img(reinterpret_cast<const uchar*>(px.bgra.constData()), px.width, px.height, px.stride,
                         QImage::Format_RGB32);
        EXPECT_EQ(img.pixelColor(260, 300), QColor(Qt::blue));
    }
}

TEST_F(PdfRender, FailuresAreErrorsAndTheDocumentGoesOn) {
    PdfDocument doc(write({sample_page(0), sample_page(0)}));
    EXPECT_THROW(doc.render_pixels(-1, 1.0), PdfError);
    EXPECT_THROW(doc.render_pixels(2, 1.0), PdfError);
    // The pixels are drawn within the document's memory bound: about 100 MB
    // at zoom 8 against a bound of 24 MB.
    pd::set_memory_limit(doc.impl()->budget, 24u << 20);
    EXPECT_THROW(doc.render_pixels(0, 8.0), PdfError);
    EXPECT_LT(pd::memory_in_use(doc.impl()->budget), size_t(24u << 20));
    EXPECT_EQ(doc.render_pixels(1, 1.0).width, 595);
    doc.close();
    EXPECT_THROW(doc.render_pixels(0, 1.0), PdfError);
}

}  // namespace
