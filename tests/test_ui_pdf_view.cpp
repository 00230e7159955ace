/*
 * Drives PdfView through a scripted page source and real Qt events, checking zoom clamping and
 * render scale, page changes, rectangle drawing in redact mode, placing and moving text, finding
 * frames and their styles, selection and deletion, and how render failures surface. FakeSource
 * hands out white PNGs sized from page points times the requested scale and counts every call, so
 * tests can tell how often and at what scale the view asked for a picture. Helpers pull frames,
 * text items and the page pixmap out of the scene. ViewFixture shows a page larger than its
 * viewport so scene points map to fixed viewport pixels.
 */
#include "ui/pdf_view.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>

using core::Category;
using core::Finding;
using core::RectT;
using core::Source;
using core::TextMarker;
using ui::FindingRectItem;
using ui::PdfView;
using ui::TextMarkerItem;

namespace {

// A document stand-in: blank pages of a given size, with a switch that makes
// chosen pages (or every page) fail to render.
class FakeSource : public ui::PageSource {
public:
    // Every page has the same size in points; the page index passed to page_size is ignored.
    FakeSource(int pages, double w, double h) : pages_(pages), w_(w), h_(h) {}
    int page_count() const override { return pages_; }
    std::pair<double, double> page_size(int) const override { return {w_, h_}; }
    // Records the call before anything else, so renders, last_page and last_zoom also count calls
    // that fail or hit the cache. Failure is checked first, so a page listed in both failing_pages
    // and garbage_pages throws.
    QByteArray render_png(int i, double zoom) override {
        ++renders;
        last_page = i;
        last_zoom = zoom;
        // The thrown message is the text that renderFailed later carries.
        if (fail_all || failing_pages.count(i)) throw std::runtime_error("Uszkodzona strona");
        if (garbage_pages.count(i)) return QByteArray("\x89PNG to nie jest obraz");
        // Pixel size is points times scale, rounded and at least 1: a 400 x 300 page at scale 4
        // gives 1600 x 1200, and a zero-width page still gives one column.
        const QSize size(std::max(1, qRound(w_ * zoom)), std::max(1, qRound(h_ * zoom)));
        // Bytes are cached by pixel size, not by page, because every page is the same blank white
        // picture.
        auto it = cache_.find({size.width(), size.height()});
        if (it != cache_.end()) return it->second;
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::white);
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        cache_[{size.width(), size.height()}] = bytes;
        return bytes;
    }

    // Public counters and switches that the tests read and set directly between calls.
    int renders = 0;
    int last_page = -1;
    double last_zoom = 0;
    bool fail_all = false;
    std::set<int> failing_pages;
    std::set<int> garbage_pages;  // bytes that do not decode

private:
    int pages_;
    double w_, h_;
    std::map<std::pair<int, int>, QByteArray> cache_;
};

// Builds a finding with a fixed text; by default it is an accepted PESEL finding from the regex
// source.
Finding make_finding(int id, int page, std::vector<RectT> rects, bool accepted = true,
                     Category cat = Category::PESEL, Source src = Source::REGEX) {
    Finding f(cat, QStringLiteral("x"), page, std::move(rects));
    f.id = id;
    f.accepted = accepted;
    f.source = src;
    return f;
}

// Ascending stacking order, so positions in this list, and in items(Qt::AscendingOrder), show
// which item lies above another.
std::vector<FindingRectItem*> frames(const PdfView& view) {
    std::vector<FindingRectItem*> out;
    for (QGraphicsItem* it : view.scene()->items(Qt::AscendingOrder))
        if (it->type() == FindingRectItem::Type) out.push_back(static_cast<FindingRectItem*>(it));
    return out;
}

std::vector<TextMarkerItem*> text_items(const PdfView& view) {
    std::vector<TextMarkerItem*> out;
    for (QGraphicsItem* it : view.scene()->items(Qt::AscendingOrder))
        if (it->type() == TextMarkerItem::Type) out.push_back(static_cast<TextMarkerItem*>(it));
    return out;
}

// Returns the first pixmap item in the scene, or nullptr when there is none.
QGraphicsPixmapItem* page_image(const PdfView& view) {
    for (QGraphicsItem* it : view.scene()->items())
        if (auto* p = qgraphicsitem_cast<QGraphicsPixmapItem*>(it)) return p;
    return nullptr;
}

// A view showing a page larger than its viewport, so the scene is not
// centred and scene points map to whole viewport pixels.
struct ViewFixture : ::testing::Test {
    // At zoom 2 this 400 x 300 page is an 800 x 600 scene inside a 420 x 320 view.
    FakeSource source{3, 400, 300};
    PdfView view;
    void SetUp() override {
        view.resize(420, 320);
        view.show();
        // Waiting for exposure lets the view lay out its viewport before mapFromScene is used.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.set_zoom(2.0);
        // Zoom is set before the document so the first render already uses zoom 2.
        view.set_document(&source, 0);
    }
    // Converts a scene point to the viewport pixel that mouse events need.
    QPoint at(double sx, double sy) const { return view.mapFromScene(QPointF(sx, sy)); }
    void drag(QPointF from, QPointF to) {
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(from.x(), from.y()));
        QTest::mouseMove(view.viewport(), at(to.x(), to.y()));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at(to.x(), to.y()));
    }
    // Sends one vertical wheel step at viewport point (50, 50); a delta of 120 is one notch.
    void wheel(int delta, Qt::KeyboardModifiers mods) {
        const QPointF p(50, 50);
        QWheelEvent ev(p, view.viewport()->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, mods,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &ev);
    }
};

}  // namespace

// Each case builds a fresh view and source, performs one zoom operation and checks clamping to
// [0.4, 5.0], exactly one zoomChanged even when the value does not move, and exactly one render.
// For example, 4.5 zoomed in by 1.2 is 5.4, clamped to 5.0; 0.45 zoomed out is 0.375, clamped to
// 0.4; and -2.0 clamps to 0.4.
TEST(PdfViewZoom, ClampsRendersAtCappedScaleAndAlwaysSignals) {
    struct Case {
        double start;
        int op;  // 0 set_zoom(arg), 1 zoom_in, 2 zoom_out
        double arg;
        double expected;
    };
    const Case cases[] = {
        {4.5, 1, 0, 5.0},  {5.0, 1, 0, 5.0},   {0.45, 2, 0, 0.4},  {1.6, 0, 10.0, 5.0},
        {1.6, 0, 0.1, 0.4}, {1.6, 0, 3.0, 3.0}, {1.0, 1, 0, 1.2},  {1.2, 2, 0, 1.0},
        {1.6, 0, -2.0, 0.4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " op " << c.op << " arg " << c.arg);
        FakeSource src(1, 100, 50);
        PdfView view;
        view.set_zoom(c.start);
        view.set_document(&src);
        QSignalSpy spy(&view, &PdfView::zoomChanged);
        const int renders_before = src.renders;
        if (c.op == 0) view.set_zoom(c.arg);
        if (c.op == 1) view.zoom_in();
        if (c.op == 2) view.zoom_out();
        EXPECT_NEAR(view.zoom(), c.expected, 1e-9);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_NEAR(spy.at(0).at(0).toDouble(), c.expected, 1e-9);
        EXPECT_EQ(src.renders, renders_before + 1);
        // The render scale is twice the zoom but at most 4: zoom 3.0 renders at 4.0, zoom 1.2 at
        // 2.4.
        const double eff = std::min(c.expected * 2.0, 4.0);
        EXPECT_NEAR(src.last_zoom, eff, 1e-9);
        // The scene is the page in points times zoom, whatever the render scale.
        EXPECT_NEAR(view.sceneRect().width(), 100 * c.expected, 0.6);
        EXPECT_NEAR(view.sceneRect().height(), 50 * c.expected, 0.6);
        QGraphicsPixmapItem* img = page_image(view);
        ASSERT_NE(img, nullptr);
        // The pixmap's device pixel ratio undoes the render scale, so zoom 3.0 rendered at 4.0 has
        // ratio 4/3 and still covers 300 x 150 scene units.
        EXPECT_NEAR(img->pixmap().devicePixelRatio(), eff / c.expected, 1e-9);
    }
}

// Without a document set_zoom still clamps 9.0 to 5.0 and signals on each call, while show_page
// and fit_width do nothing and emit nothing.
TEST(PdfViewZoom, WithoutDocumentStillClampsStoresAndSignals) {
    PdfView view;
    QSignalSpy spy(&view, &PdfView::zoomChanged);
    view.set_zoom(9.0);
    view.set_zoom(9.0);
    EXPECT_DOUBLE_EQ(view.zoom(), 5.0);
    EXPECT_EQ(spy.count(), 2);
    QSignalSpy pages(&view, &PdfView::pageChanged);
    view.show_page(0);
    view.fit_width();
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(spy.count(), 2);
}

// fit_width picks the zoom from the viewport width less a margin: 824 pixels across a 400-point
// page gives 2.0, so the margin comes to 24 pixels.
TEST(PdfViewZoom, FitWidthUsesViewportLessMargin) {
    FakeSource src(1, 400, 500);
    FakeSource flat(1, 0, 500);
    PdfView view;
    // A permanent vertical scroll bar and no horizontal one keep the viewport width independent of
    // the page being shown.
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Grows or shrinks the window by the difference so the viewport itself is exactly 824 pixels,
    // whatever the frame and scroll bar take.
    view.resize(view.width() + 824 - view.viewport()->width(), 600);
    QApplication::processEvents();
    ASSERT_EQ(view.viewport()->width(), 824);
    view.set_document(&src);
    view.fit_width();
    EXPECT_NEAR(view.zoom(), 2.0, 1e-9);

    // A page without width leaves the zoom alone.
    view.set_zoom(1.0);
    // The zero-width source is attached only after zoom 1.0 is set, so any change seen next can
    // only come from fit_width.
    view.set_document(&flat);
    QSignalSpy spy(&view, &PdfView::zoomChanged);
    view.fit_width();
    EXPECT_EQ(spy.count(), 0);
    EXPECT_DOUBLE_EQ(view.zoom(), 1.0);
}

// All four drags span scene (40, 60) to (140, 100). At zoom 2 that is PDF (20, 30) to (70, 50),
// and the signal carries page 0 and the normalised corners whichever way the mouse moved.
TEST_F(ViewFixture, RectanglesDrawnInAnyDirectionGiveTheSamePdfRectangle) {
    view.set_mode(ui::MODE_REDACT);
    QSignalSpy spy(&view, &PdfView::manualRedaction);
    struct Case { QPointF from, to; };
    const Case cases[] = {
        {{40, 60}, {140, 100}},  // down-right
        {{140, 100}, {40, 60}},  // up-left
        {{140, 60}, {40, 100}},  // down-left
        {{40, 100}, {140, 60}},  // up-right
    };
    for (const Case& c : cases) drag(c.from, c.to);
    ASSERT_EQ(spy.count(), 4);
    for (int i = 0; i < spy.count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spy.at(i).at(0).toInt(), 0);
        const RectT r = spy.at(i).at(1).value<RectT>();
        EXPECT_FLOAT_EQ(r.x0, 20);
        EXPECT_FLOAT_EQ(r.y0, 30);
        EXPECT_FLOAT_EQ(r.x1, 70);
        EXPECT_FLOAT_EQ(r.y1, 50);
    }
    // The rectangle shown while drawing is gone afterwards.
    for (QGraphicsItem* it : view.scene()->items())
        EXPECT_NE(it->type(), QGraphicsRectItem::Type);
}

// Both sides must exceed 3 scene units. A 3 x 50 drag, a 50 x 3 drag and a plain click emit
// nothing, while a 4 x 4 drag emits a rectangle of 2 x 2 points.
TEST_F(ViewFixture, OnlyRectanglesWiderAndTallerThanThreeUnitsCount) {
    view.set_mode(ui::MODE_REDACT);
    QSignalSpy spy(&view, &PdfView::manualRedaction);
    struct Case { QPointF from, to; bool emitted; };
    const Case cases[] = {
        {{10, 10}, {13, 60}, false},  // 3 x 50
        {{10, 10}, {60, 13}, false},  // 50 x 3
        {{10, 10}, {10, 10}, false},  // a click
        {{10, 10}, {14, 14}, true},   // 4 x 4 scene units = 2 x 2 points at zoom 2
    };
    for (const Case& c : cases) {
        const int before = spy.count();
        drag(c.from, c.to);
        EXPECT_EQ(spy.count() - before, c.emitted ? 1 : 0) << c.to.x() << "," << c.to.y();
    }
    ASSERT_EQ(spy.count(), 1);
    const RectT r = spy.at(0).at(1).value<RectT>();
    EXPECT_FLOAT_EQ(r.width(), 2);
    EXPECT_FLOAT_EQ(r.height(), 2);
}

// In select and text modes a drag must not emit manualRedaction.
TEST_F(ViewFixture, DraggingOutsideRedactModeDrawsNothing) {
    QSignalSpy spy(&view, &PdfView::manualRedaction);
    for (const QString& mode : {ui::MODE_SELECT, ui::MODE_TEXT}) {
        view.set_mode(mode);
        drag({10, 10}, {120, 120});
    }
    EXPECT_EQ(spy.count(), 0);
}

// A Ctrl+wheel zoom in the middle of a drag re-renders the scene. The release that follows must
// not emit, and the next full drag must emit as usual.
TEST_F(ViewFixture, RenderDuringDrawingEndsTheGestureWithoutSignal) {
    view.set_mode(ui::MODE_REDACT);
    QSignalSpy spy(&view, &PdfView::manualRedaction);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, at(10, 10));
    QTest::mouseMove(view.viewport(), at(100, 100));
    wheel(120, Qt::ControlModifier);  // re-renders, discarding the rectangle
    QTest::mouseMove(view.viewport(), at(120, 120));
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, at(120, 120));
    EXPECT_EQ(spy.count(), 0);
    // A new gesture works again.
    drag({10, 10}, {60, 60});
    EXPECT_EQ(spy.count(), 1);
}

// A click in text mode sends textRequested with the page and the scene point divided by zoom:
// (320, 160) at 1.6 is (200, 100), and (100, 40) at 0.5 is (200, 80).
TEST(PdfViewText, ClickInTextModeRequestsTextAtPdfPoint) {
    struct Case { double zoom; int page; QPointF scene; QPointF pdf; };
    const Case cases[] = {
        {1.6, 0, {320, 160}, {200, 100}},
        {2.0, 1, {100, 50}, {50, 25}},
        {0.5, 2, {100, 40}, {200, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        FakeSource src(3, 800, 600);
        PdfView view;
        view.resize(300, 200);
        view.set_zoom(c.zoom);
        view.set_document(&src, c.page);
        view.set_mode(ui::MODE_TEXT);
        // Centring on the target keeps it inside the 300 x 200 viewport so the click lands on it.
        view.centerOn(c.scene);
        QSignalSpy spy(&view, &PdfView::textRequested);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(c.scene));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.page);
        const QPointF p = spy.at(0).at(1).toPointF();
        // A viewport pixel is one scene unit: the point is exact up to 1/zoom.
        EXPECT_NEAR(p.x(), c.pdf.x(), 1.0 / c.zoom);
        EXPECT_NEAR(p.y(), c.pdf.y(), 1.0 / c.zoom);
    }
}

// A text placed beside or below the page would be stamped where no page
// is: it never showed in the saved copy.
TEST(PdfViewText, ClickBesideThePageRequestsNoText) {
    FakeSource src(1, 800, 600);
    PdfView view;
    view.resize(700, 500);
    view.set_zoom(0.5);  // the page takes 400 x 300 of the view
    view.set_document(&src, 0);
    view.set_mode(ui::MODE_TEXT);
    QSignalSpy spy(&view, &PdfView::textRequested);
    // These three points lie right of, below and left of the 400 x 300 scene page, while (390,
    // 290) is just inside its corner.
    for (const QPointF beside : {QPointF(450, 100), QPointF(100, 350), QPointF(-20, 50)}) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(beside));
        EXPECT_EQ(spy.count(), 0) << beside.x() << "," << beside.y();
    }
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(QPointF(390, 290)));
    EXPECT_EQ(spy.count(), 1) << "a click on the page still asks for a text";
}

// Each set_mode sets the viewport cursor, stores the mode string unchanged and re-renders once; an
// unknown mode gets the same I-beam cursor as text mode.
TEST(PdfViewModes, CursorFollowsModeAndModeChangeRerenders) {
    FakeSource src(1, 100, 100);
    PdfView view;
    view.set_document(&src);
    struct Case { QString mode; Qt::CursorShape shape; };
    const Case cases[] = {{ui::MODE_REDACT, Qt::CrossCursor}, {ui::MODE_TEXT, Qt::IBeamCursor},
                          {QStringLiteral("inny"), Qt::IBeamCursor}, {ui::MODE_SELECT, Qt::ArrowCursor}};
    for (const Case& c : cases) {
        const int before = src.renders;
        view.set_mode(c.mode);
        EXPECT_EQ(view.viewport()->cursor().shape(), c.shape) << c.mode.toStdString();
        EXPECT_EQ(view.mode(), c.mode);
        EXPECT_EQ(src.renders, before + 1);
    }
    // The view handles drags itself, so QGraphicsView's built-in drag mode stays off; strong focus
    // lets a click give it keyboard focus for the Delete and Backspace keys.
    EXPECT_EQ(view.dragMode(), QGraphicsView::NoDrag);
    EXPECT_EQ(view.focusPolicy(), Qt::StrongFocus);
}

// Indexes -1 and 3 fall outside the three pages and are dropped without a signal, while showing
// page 2 twice signals twice, so there are three signals in all.
TEST(PdfViewPages, ShowPageOnlyWithinDocumentAndAlwaysSignals) {
    FakeSource src(3, 100, 100);
    PdfView view;
    view.set_document(&src);
    QSignalSpy spy(&view, &PdfView::pageChanged);
    for (int i : {2, 2, -1, 3, 0}) view.show_page(i);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(1).at(0).toInt(), 2);
    EXPECT_EQ(spy.at(2).at(0).toInt(), 0);
    EXPECT_EQ(view.page_index(), 0);
    EXPECT_EQ(src.last_page, 0);
}

// show_page, a Ctrl+wheel zoom, set_mode, fit_width and set_text_markers report a failed render
// through renderFailed, and the view keeps its page index, zoom, pixmap and scene rectangle. In
// contrast, render_page and set_document throw.
TEST(PdfViewErrors, FailedRenderInHandlersIsReportedAndOldPictureStays) {
    FakeSource src(3, 100, 100);
    PdfView view;
    view.resize(300, 300);
    view.set_document(&src, 0);
    QSignalSpy failed(&view, &PdfView::renderFailed);
    QSignalSpy pages(&view, &PdfView::pageChanged);
    QSignalSpy zooms(&view, &PdfView::zoomChanged);
    const QRectF shown = view.sceneRect();

    src.failing_pages = {2};
    view.show_page(2);
    EXPECT_EQ(view.page_index(), 0);
    EXPECT_EQ(pages.count(), 0);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("Uszkodzona strona"));

    src.fail_all = true;
    const double zoom = view.zoom();
    // A Ctrl+wheel zoom whose render fails leaves the zoom unchanged and emits no zoomChanged.
    QWheelEvent ev(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.viewport(), &ev);
    EXPECT_DOUBLE_EQ(view.zoom(), zoom);
    EXPECT_EQ(zooms.count(), 0);
    view.set_mode(ui::MODE_REDACT);
    view.fit_width();
    std::vector<TextMarker> markers(1);
    view.set_text_markers(markers);
    // One failure from show_page(2) plus four from the wheel, set_mode, fit_width and
    // set_text_markers.
    EXPECT_EQ(failed.count(), 5);
    EXPECT_NE(page_image(view), nullptr);
    EXPECT_EQ(view.sceneRect(), shown);

    // Bytes that do not decode are a failure like any other.
    src.fail_all = false;
    src.garbage_pages = {1};
    view.show_page(1);
    EXPECT_EQ(view.page_index(), 0);
    ASSERT_EQ(failed.count(), 6);
    // Undecodable bytes come with no exception text, so the view reports a fixed message of its
    // own.
    EXPECT_EQ(failed.at(5).at(0).toString(), QString::fromUtf8("Nie udało się wyświetlić strony."));
    view.show_page(0);
    // The first successful page change is the only pageChanged in this test.
    EXPECT_EQ(pages.count(), 1);
    src.fail_all = true;

    // Plain calls outside event handlers let the caller see the failure.
    EXPECT_THROW(view.render_page(), std::runtime_error);
    EXPECT_THROW(view.set_document(&src, 1), std::runtime_error);
}

// After set_document(nullptr), page and zoom calls render nothing and the index stays 0, yet the
// last pixmap remains in the scene.
TEST(PdfViewErrors, DetachingTheDocumentKeepsThePicture) {
    FakeSource src(2, 100, 100);
    PdfView view;
    view.set_document(&src);
    view.set_document(nullptr);
    const int renders = src.renders;
    view.show_page(1);
    view.set_zoom(3.0);
    EXPECT_EQ(src.renders, renders);
    EXPECT_NE(page_image(view), nullptr);
    EXPECT_EQ(view.page_index(), 0);
}

TEST(PdfViewFrames, LookFollowsAcceptanceAndColourSource) {
    const core::Rgb blue{0, 0, 1};
    struct Case {
        Source source;
        std::optional<core::Rgb> fill;
        bool accepted;
        QColor colour;
        Qt::PenStyle style;
        double width;
        int alpha;
    };
    const QColor pesel(core::category_color(Category::PESEL));
    const Case cases[] = {
        {Source::REGEX, std::nullopt, true, pesel, Qt::SolidLine, 1.6, 160},
        {Source::REGEX, std::nullopt, false, pesel, Qt::DashLine, 1.3, 45},
        {Source::MANUAL, std::nullopt, true, pesel, Qt::SolidLine, 1.6, 160},
        {Source::MANUAL, blue, true, QColor(0, 0, 255), Qt::SolidLine, 1.6, 160},
        {Source::SEARCH, blue, false, QColor(0, 0, 255), Qt::DashLine, 1.3, 45},
        {Source::REGEX, blue, true, pesel, Qt::SolidLine, 1.6, 160},  // only user findings carry a fill
        {Source::NER, blue, true, pesel, Qt::SolidLine, 1.6, 160},
    };
    FakeSource src(1, 200, 200);
    PdfView view;
    view.set_document(&src);
    for (const Case& c : cases) {
        std::vector<Finding> list{make_finding(7, 0, {{10, 10, 50, 20}}, c.accepted, Category::PESEL, c.source)};
        list[0].custom_fill = c.fill;
        view.set_findings(list);
        auto items = frames(view);
        ASSERT_EQ(items.size(), 1u);
        const FindingRectItem* item = items[0];
        SCOPED_TRACE(testing::Message() << int(c.source) << " accepted " << c.accepted);
        EXPECT_EQ(item->pen().color().rgb(), c.colour.rgb());
        EXPECT_EQ(item->pen().color().alpha(), 255);
        EXPECT_EQ(item->pen().style(), c.style);
        EXPECT_DOUBLE_EQ(item->pen().widthF(), c.width);
        // Brush and pen share the same RGB and differ only in alpha.
        EXPECT_EQ(item->brush().color().rgb() & 0xffffff, c.colour.rgb() & 0xffffff);
        EXPECT_EQ(item->brush().color().alpha(), c.alpha);
        view.set_findings({});  // detach before the list goes away
    }
}

// At zoom 2 the finding rectangle (10, 10, 50, 20) becomes scene rect (20, 20, 80, 20). Finding 1
// has two rectangles and so gets two frames, while finding 2 lies on page 1 and is not drawn on
// page 0.
TEST(PdfViewFrames, RestyleAfterAcceptanceChangesAndFramesPerRectangle) {
    FakeSource src(2, 200, 200);
    PdfView view;
    view.set_zoom(2.0);
    view.set_document(&src);
    std::vector<TextMarker> markers(1);
    markers[0].text = QStringLiteral("dopisek");
    view.set_text_markers(markers);
    std::vector<Finding> list{
        make_finding(1, 0, {{10, 10, 50, 20}, {10, 30, 40, 40}}, false),
        make_finding(2, 1, {{5, 5, 9, 9}}),
        make_finding(3, 0, {{60, 60, 70, 65}}),
    };
    view.set_findings(list);
    auto items = frames(view);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->rect(), QRectF(20, 20, 80, 20));
    EXPECT_EQ(items[1]->rect(), QRectF(20, 60, 60, 20));
    EXPECT_EQ(items[2]->finding_id(), 3);
    // The page image and the text stay, the frames now lie above the text.
    EXPECT_NE(page_image(view), nullptr);
    ASSERT_EQ(text_items(view).size(), 1u);
    // A higher position in ascending order means higher in the stack.
    EXPECT_GT(view.scene()->items(Qt::AscendingOrder).indexOf(items[0]),
              view.scene()->items(Qt::AscendingOrder).indexOf(text_items(view)[0]));

    EXPECT_EQ(items[0]->pen().style(), Qt::DashLine);
    list[0].accepted = true;
    // refresh_styles restyles the existing items from the list, so setting accepted turns the dash
    // solid without rebuilding the frames. items[1], the second rectangle of finding 1, now gets
    // the accepted fill alpha.
    view.refresh_styles();
    EXPECT_EQ(items[0]->pen().style(), Qt::SolidLine);
    EXPECT_EQ(items[1]->brush().color().alpha(), 160);

    // Frames follow the page and the zoom.
    view.show_page(1);
    items = frames(view);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->finding_id(), 2);
    // Finding 2's rectangle (5, 5, 9, 9) on page 1 at zoom 2 starts at (10, 10) and is 8 x 8.
    EXPECT_EQ(items[0]->rect(), QRectF(10, 10, 8, 8));
}

// The view keeps pointers into the caller's list, and each frame checks that its index still holds
// its id. So finding() returns nullptr after the list changes, until set_findings is called again.
TEST(PdfViewFrames, ItemsNeverReachAFindingThatMovedOrVanished) {
    FakeSource src(1, 200, 200);
    PdfView view;
    view.set_document(&src);
    std::vector<Finding> list{make_finding(1, 0, {{10, 10, 50, 20}}), make_finding(2, 0, {{10, 30, 50, 40}})};
    view.set_findings(list);
    list.erase(list.begin());  // the window changed its list but has not told the view yet
    auto items = frames(view);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->finding(), nullptr);  // index 0 now holds id 2
    EXPECT_EQ(items[1]->finding(), nullptr);  // index 1 is gone
    view.refresh_styles();                    // must not read past the list
    view.set_findings(list);
    ASSERT_EQ(frames(view).size(), 1u);
    EXPECT_EQ(frames(view)[0]->finding(), &list[0]);
}

// Scene (250, 40) is PDF (125, 20), inside finding 12; selecting it widens its pen to 3.0 while
// the other frame stays 1.6.
TEST_F(ViewFixture, ClickSelectsFrameAndDeleteRequestsItsRemovalOnce) {
    std::vector<Finding> list{make_finding(11, 0, {{10, 10, 60, 30}}), make_finding(12, 0, {{100, 10, 150, 30}})};
    view.set_findings(list);
    QSignalSpy activated(&view, &PdfView::findingActivated);
    QSignalSpy deleted(&view, &PdfView::deleteRequested);

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(250, 40));
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(activated.at(0).at(0).toInt(), 12);
    EXPECT_EQ(view.selected_id(), 12);
    auto items = frames(view);
    EXPECT_DOUBLE_EQ(items[1]->pen().widthF(), 3.0);
    EXPECT_DOUBLE_EQ(items[0]->pen().widthF(), 1.6);

    // Hover in and out drops the emphasis, not the selection.
    QGraphicsSceneHoverEvent enter(QEvent::GraphicsSceneHoverEnter);
    // Hover enter sets width 2.2; hover leave resets it to the plain 1.6 even though the frame is
    // still selected.
    view.scene()->sendEvent(items[1], &enter);
    EXPECT_DOUBLE_EQ(items[1]->pen().widthF(), 2.2);
    QGraphicsSceneHoverEvent leave(QEvent::GraphicsSceneHoverLeave);
    view.scene()->sendEvent(items[1], &leave);
    EXPECT_DOUBLE_EQ(items[1]->pen().widthF(), 1.6);
    EXPECT_EQ(view.selected_id(), 12);

    QTest::keyClick(view.viewport(), Qt::Key_Delete);
    // A repeated Delete on the same selection must not ask for removal twice.
    QTest::keyClick(view.viewport(), Qt::Key_Delete);
    ASSERT_EQ(deleted.count(), 1);
    EXPECT_EQ(deleted.at(0).at(0).toInt(), 12);

    // Backspace works too; a click on the bare page clears the selection.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(40, 40));
    QTest::keyClick(view.viewport(), Qt::Key_Backspace);
    ASSERT_EQ(deleted.count(), 2);
    EXPECT_EQ(deleted.at(1).at(0).toInt(), 11);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(40, 40));
    // Scene (300, 300) is PDF (150, 150), on the page but in no frame, so the selection clears and
    // the next Delete emits nothing.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(300, 300));
    EXPECT_FALSE(view.selected_id().has_value());
    QTest::keyClick(view.viewport(), Qt::Key_Delete);
    EXPECT_EQ(deleted.count(), 2);

    // A new document forgets the selection of the old one.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(40, 40));
    ASSERT_TRUE(view.selected_id().has_value());
    FakeSource other(1, 400, 300);
    view.set_document(&other);
    EXPECT_FALSE(view.selected_id().has_value());
}

// Markers 0 and 2 lie on page 0 and appear. Each item keeps its list index in data(1) and the tag
// "text" in data(0). Marker 2 at (80, 20) with width 100 sits at scene (160, 40), is 200 wide, and
// has font size 12 x 2 x 0.75 = 18.
TEST_F(ViewFixture, TextItemsOfTheCurrentPageCarryTheirListIndex) {
    std::vector<TextMarker> markers(3);
    const double xs[] = {10, 50, 80};
    const int pages[] = {0, 1, 0};
    for (int i = 0; i < 3; ++i) {
        markers[i].page = pages[i];
        markers[i].x = xs[i];
        markers[i].y = 20;
        markers[i].text = QStringLiteral("tekst %1").arg(i);
        markers[i].size = 12;
        markers[i].width = 100;
        markers[i].color = {1, 0, 0};
        markers[i].bold = i == 2;
    }
    view.set_text_markers(markers);
    auto items = text_items(view);
    ASSERT_EQ(items.size(), 2u);
    std::map<int, TextMarkerItem*> by_index;
    for (auto* it : items) by_index[it->data(1).toInt()] = it;
    ASSERT_EQ(by_index.count(0), 1u);
    ASSERT_EQ(by_index.count(2), 1u);
    TextMarkerItem* t = by_index[2];
    EXPECT_EQ(t->data(0).toString(), QStringLiteral("text"));
    EXPECT_EQ(t->toPlainText(), QStringLiteral("tekst 2"));
    EXPECT_EQ(t->pos(), QPointF(160, 40));
    EXPECT_DOUBLE_EQ(t->textWidth(), 200);
    EXPECT_DOUBLE_EQ(t->font().pointSizeF(), 12 * 2.0 * 0.75);
    EXPECT_TRUE(t->font().bold());
    EXPECT_EQ(t->defaultTextColor(), QColor(255, 0, 0));
    EXPECT_EQ(t->toolTip(), QStringLiteral("Przeciągnij, aby przesunąć. Kliknij dwukrotnie, aby edytować."));
    EXPECT_TRUE(t->flags() & QGraphicsItem::ItemIsMovable);

    view.show_page(1);
    items = text_items(view);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->data(1).toInt(), 1);
}

// A double-click emits textActivated in redact and text modes, where the item is not movable. In
// select mode, dragging by (30, 16) pixels at zoom 2 reports a position 15 and 8 points further
// on.
TEST_F(ViewFixture, TextItemsMoveOnlyInSelectModeAndOpenOnDoubleClickInAnyMode) {
    std::vector<TextMarker> markers(1);
    markers[0].x = 20;
    markers[0].y = 20;
    markers[0].text = QStringLiteral("Przesuń mnie");
    markers[0].size = 14;
    view.set_text_markers(markers);
    QSignalSpy moved(&view, &PdfView::textMoved);
    QSignalSpy activated(&view, &PdfView::textActivated);
    QSignalSpy redactions(&view, &PdfView::manualRedaction);
    const QPointF inside(50, 50);  // scene point inside the text at zoom 2

    for (const QString& mode : {ui::MODE_REDACT, ui::MODE_TEXT}) {
        view.set_mode(mode);
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at(inside.x(), inside.y()));
        ASSERT_FALSE(text_items(view)[0]->flags() & QGraphicsItem::ItemIsMovable);
    }
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(moved.count(), 0);

    view.set_mode(ui::MODE_SELECT);
    ASSERT_TRUE(text_items(view)[0]->flags() & QGraphicsItem::ItemIsMovable);
    const QPoint from = at(inside.x(), inside.y());
    const QPoint to = from + QPoint(30, 16);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    // Built by hand so the move carries the held left button.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    ASSERT_GE(moved.count(), 1);
    const QList<QVariant> last = moved.last();
    EXPECT_EQ(last.at(0).toInt(), 0);
    EXPECT_NEAR(last.at(1).toDouble(), 20 + 30 / 2.0, 1e-6);
    EXPECT_NEAR(last.at(2).toDouble(), 20 + 16 / 2.0, 1e-6);
    EXPECT_EQ(markers[0].x, 20);  // the view never writes the marker itself
}

TEST_F(ViewFixture, OwnerMayRedrawSynchronouslyFromEverySignal) {
    // The window answers gestures at once: it changes its lists and redraws,
    // which discards the very items that reported the gesture.
    std::vector<Finding> list{make_finding(1, 0, {{10, 10, 60, 30}})};
    std::vector<TextMarker> markers(1);
    markers[0].x = 100;
    markers[0].y = 60;
    markers[0].text = QStringLiteral("Tekst");
    markers[0].size = 14;
    view.set_findings(list);
    view.set_text_markers(markers);
    int answered = 0;
    // Each handler rebuilds the scene from inside the signal, deleting the item that emitted it,
    // so the view must not touch that item afterwards.
    QObject::connect(&view, &PdfView::findingActivated, &view, [&](int) { view.show_page(0); ++answered; });
    QObject::connect(&view, &PdfView::textMoved, &view, [&](int i, double x, double y) {
        markers[i].x = x;
        markers[i].y = y;
        view.set_text_markers(markers);
        ++answered;
    });
    QObject::connect(&view, &PdfView::textActivated, &view, [&](int) { view.set_text_markers(markers); ++answered; });
    QObject::connect(&view, &PdfView::manualRedaction, &view, [&](int page, RectT r) {
        list.push_back(make_finding(1000001, page, {r}));
        view.set_findings(list);
        ++answered;
    });
    QObject::connect(&view, &PdfView::textRequested, &view, [&](int page, QPointF p) {
        TextMarker m;
        m.page = page;
        m.x = p.x();
        m.y = p.y();
        m.text = QStringLiteral("nowy");
        markers.push_back(m);
        view.set_text_markers(markers);
        ++answered;
    });

    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(40, 40));     // frame
    // The marker at (100, 60) sits at scene (200, 120), so (210, 125) hits the text.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(210, 125));   // text: press + release
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, at(210, 125));  // text: edit
    view.set_mode(ui::MODE_REDACT);
    // Scene (300, 200) to (360, 260) is a 30 x 30 point rectangle, and its handler adds a second
    // frame.
    drag({300, 200}, {360, 260});
    view.set_mode(ui::MODE_TEXT);
    // Scene (300, 300) is on the page, so this text-mode click adds a second marker.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, at(300, 300));
    QApplication::processEvents();
    EXPECT_GE(answered, 5);
    // The original frame plus the manual one, and the original text plus the requested one.
    EXPECT_EQ(frames(view).size(), 2u);
    EXPECT_EQ(text_items(view).size(), 2u);
}

// Ctrl+wheel multiplies the zoom by 1.2 for a positive step and divides it by 1.2 otherwise, a
// zero delta included. Without Ctrl the wheel scrolls down from the top and leaves the zoom at
// 2.0.
TEST_F(ViewFixture, WheelZoomsWithCtrlAndScrollsWithout) {
    struct Case { int delta; bool ctrl; double factor; };
    const Case cases[] = {{120, true, 1.2}, {-120, true, 1 / 1.2}, {0, true, 1 / 1.2}, {-120, false, 1.0}};
    for (const Case& c : cases) {
        view.set_zoom(2.0);
        view.verticalScrollBar()->setValue(0);
        wheel(c.delta, c.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        EXPECT_NEAR(view.zoom(), 2.0 * c.factor, 1e-9) << c.delta << " ctrl " << c.ctrl;
        if (!c.ctrl) {
            EXPECT_GT(view.verticalScrollBar()->value(), 0);
        }
    }
}
