// The window's adapter from an open PdfDocument to the page view: the image it
// hands over is the engine's picture, owns its pixels, and reaches the screen.
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"
#include "ui/pdf_page_source.h"
#include "ui/pdf_view.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::RectT;

namespace {

class PageSourceFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    void SetUp() override {
        path = dir.filePath(QStringLiteral("strony.pdf"));
        fixtures::PageSpec first;
        first.text.push_back({QStringLiteral("Jan Kowalski, PESEL 85010112345"), 72, 80, 14});
        first.images.push_back({RectT{100, 100, 200, 200}, {0, 0, 1}, {1, 0, 0}, 16, 16});
        fixtures::PageSpec turned = first;
        turned.rotate = 90;
        fixtures::write_pdf(path, {first, turned});
    }
};

TEST_F(PageSourceFile, ImageIsTheEnginePictureForEveryPageAndZoom) {
    core::PdfDocument doc(path);
    ui::PdfPageSource source(doc);
    struct Case {
        int page;
        double zoom;
    };
    for (const Case c : {Case{0, 0.2}, Case{0, 1.0}, Case{0, 3.2}, Case{1, 1.3}}) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " zoom " << c.zoom);
        const QImage got = source.render_image(c.page, c.zoom);
        const QImage want = QImage::fromData(source.render_png(c.page, c.zoom), "PNG");
        ASSERT_FALSE(want.isNull());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_FALSE(got.hasAlphaChannel());
        // Same picture up to a rounding step on anti-aliased edges.
        const QImage a = got.convertToFormat(QImage::Format_RGB888);
        const QImage b = want.convertToFormat(QImage::Format_RGB888);
        int worst = 0;
        for (int y = 0; y < a.height(); ++y) {
            const uchar* ra = a.constScanLine(y);
            const uchar* rb = b.constScanLine(y);
            for (int x = 0; x < 3 * a.width(); ++x) worst = std::max(worst, std::abs(int(ra[x]) - int(rb[x])));
        }
        EXPECT_LE(worst, 1);
    }
}

TEST_F(PageSourceFile, ImageOutlivesTheDocumentAndItsCopies) {
    QImage kept;
    {
        core::PdfDocument doc(path);
        ui::PdfPageSource source(doc);
        QImage image = source.render_image(0, 2.0);
        QImage copy = image;
        kept = copy;
        // The view turns the image into a pixmap, which may take it over.
        const QPixmap pixmap = QPixmap::fromImage(std::move(image));
        EXPECT_EQ(pixmap.toImage().pixelColor(260, 300), QColor(Qt::blue));
        doc.close();
    }
    ASSERT_EQ(kept.size(), QSize(1190, 1684));
    EXPECT_EQ(kept.pixelColor(260, 300), QColor(Qt::blue));
    EXPECT_EQ(kept.pixelColor(360, 300), QColor(Qt::red));
    EXPECT_EQ(kept.pixelColor(20, 20), QColor(Qt::white));
}

TEST_F(PageSourceFile, ViewShowsTheEnginePictureAndReportsFailures) {
    core::PdfDocument doc(path);
    ui::PdfPageSource source(doc);
    ui::PdfView view;
    view.resize(600, 500);
    view.set_zoom(1.0);
    view.set_document(&source, 0);
    QGraphicsPixmapItem* item = nullptr;
    for (QGraphicsItem* it : view.scene()->items())
        if (auto* p = qgraphicsitem_cast<QGraphicsPixmapItem*>(it)) item = p;
    ASSERT_NE(item, nullptr);
    // Zoom 1 renders at scale 2: point (130, 150) of the page is pixel (260, 300).
    const QImage shown = item->pixmap().toImage();
    ASSERT_EQ(shown.size(), QSize(1190, 1684));
    EXPECT_EQ(shown.pixelColor(260, 300), QColor(Qt::blue));
    EXPECT_EQ(view.scene()->sceneRect(), QRectF(0, 0, 595, 842));

    // A closed document fails as an error with a message, not a blank page.
    doc.close();
    try {
        source.render_image(0, 1.0);
        ADD_FAILURE() << "rendered a closed document";
    } catch (const std::exception& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

}  // namespace
