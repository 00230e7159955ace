/*
 * Renders one page of a PageSource into a QGraphicsScene as a pixmap, overlays one FindingRectItem
 * per rectangle of the current page's findings and one TextMarkerItem per marker on that page, and
 * turns mouse, key and wheel input into signals in PDF points. Every render rebuilds the scene in
 * a fixed order: fetch the image, clear the scene, add the pixmap, draw frames, draw markers.
 * Frames keep only an index and an id into the view's findings vector and look the finding up on
 * each use. The selected finding id lives in the view and survives redraws; slots render through
 * try_render and roll page or zoom back on failure.
 */
#include "ui/pdf_view.h"

#include "core/fonts.h"

#include <QBrush>
#include <QFont>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPen>
#include <QPixmap>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>
#include <algorithm>
#include <exception>
#include <stdexcept>

namespace ui {

namespace {

// Only manual and search findings may show their own fill; for any other source a set custom_fill
// is ignored.
bool shows_custom_fill(const core::Finding& f) {
    return (f.source == core::Source::MANUAL || f.source == core::Source::SEARCH) && f.custom_fill;
}

// Custom fill components are clamped to 0..1, so a stored 1.4 draws at full intensity instead of
// producing an invalid colour; without a custom fill the category colour is used.
QColor base_color(const core::Finding& f) {
    if (shows_custom_fill(f)) {
        const core::Rgb& c = *f.custom_fill;
        return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                                std::clamp(c.b, 0.0f, 1.0f));
    }
    return QColor(core::category_color(f.category));
}

}  // namespace

// Fallback for sources that only produce PNG bytes: empty or corrupt bytes make loadFromData fail,
// and the runtime_error reaches try_render, which shows its text to the user.
QImage PageSource::render_image(int i, double zoom) {
    QImage image;
    if (!image.loadFromData(render_png(i, zoom), "PNG"))
        throw std::runtime_error("Nie udało się wyświetlić strony.");
    return image;
}

// ---------------------------------------------------------------- items

FindingRectItem::FindingRectItem(const PdfView* view, std::size_t index, int id, const QRectF& rect)
    : QGraphicsRectItem(rect), view_(view), index_(index), id_(id) {
    // Hover events must be enabled for the wider outline on hover to happen at all.
    setAcceptHoverEvents(true);
    _refresh_style();
}

// The index alone is not trusted: the owner may have reordered or shrunk the list since the frame
// was built, so the finding at that index must also carry the frame's id, otherwise nullptr.
const core::Finding* FindingRectItem::finding() const {
    const std::vector<core::Finding>* list = view_->findings_list();
    if (!list || index_ >= list->size()) return nullptr;
    const core::Finding& f = (*list)[index_];
    return f.id == id_ ? &f : nullptr;
}

// With no matching finding the frame keeps its previous brush and pen. Alphas 160 and 45 of 255
// make accepted fills about 63% opaque and pending ones about 18%.
void FindingRectItem::_refresh_style() {
    const core::Finding* f = finding();
    if (!f) return;
    const QColor base = base_color(*f);
    QColor fill = base;
    QPen pen(base);
    if (f->accepted) {
        fill.setAlpha(160);
        pen.setWidthF(1.6);
        pen.setStyle(Qt::SolidLine);
    } else {
        fill.setAlpha(45);
        pen.setWidthF(1.3);
        pen.setStyle(Qt::DashLine);
    }
    setBrush(QBrush(fill));
    setPen(pen);
}

// Widens whatever pen is current to 2.2, so a selected frame at 3.0 becomes thinner while hovered.
void FindingRectItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
    QPen p = pen();
    p.setWidthF(2.2);
    setPen(p);
    QGraphicsRectItem::hoverEnterEvent(event);
}

// Leaving restores the look from the finding's accepted flag.
void FindingRectItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
    _refresh_style();
    QGraphicsRectItem::hoverLeaveEvent(event);
}

TextMarkerItem::TextMarkerItem(PdfView* view, int index, const core::TextMarker& marker, double zoom,
                               bool movable)
    : index_(index), view_(view) {
    setPlainText(marker.text);
    setDefaultTextColor(QColor::fromRgbF(std::clamp(marker.color.r, 0.0f, 1.0f),
                                         std::clamp(marker.color.g, 0.0f, 1.0f),
                                         std::clamp(marker.color.b, 0.0f, 1.0f)));
    QFont font(core::qt_family(marker.fontname));
    font.setPointSizeF(std::max(6.0, marker.size * zoom * 0.75));
    font.setBold(marker.bold);
    font.setItalic(marker.italic);
    setFont(font);
    // Without the default document margin the text's top-left corner sits exactly at the marker
    // position.
    document()->setDocumentMargin(0);
    // No text interaction, so clicks drag the item or reach the view's double-click handler
    // instead of editing the text in place.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setTextWidth(marker.width * zoom);
    setPos(marker.x * zoom, marker.y * zoom);
    setToolTip(QStringLiteral("Przeciągnij, aby przesunąć. Kliknij dwukrotnie, aby edytować."));
    setFlag(ItemIsMovable, movable);
    setFlag(ItemIsSelectable, movable);
    // This tag and index are what PdfView::mouseDoubleClickEvent reads to emit textActivated.
    setData(0, QStringLiteral("text"));
    setData(1, index);
}

// Reports the position divided by zoom, i.e. back in PDF points: scene x 160 at zoom 1.6 becomes
// 100. Every release of a movable marker emits, moved or not. The zero check only avoids a
// division by zero.
void TextMarkerItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    QGraphicsTextItem::mouseReleaseEvent(event);
    if (!(flags() & ItemIsMovable)) return;
    double z = view_->zoom();
    if (z == 0) z = 1.0;
    emit view_->textMoved(index_, pos().x() / z, pos().y() / z);
}

// ---------------------------------------------------------------- view

PdfView::PdfView(QWidget* parent) : QGraphicsView(parent), scene_(new QGraphicsScene(this)) {
    // The scene is created with the view as parent and is freed with it.
    setScene(scene_);
    setFocusPolicy(Qt::StrongFocus);
    // Left-button gestures are handled by the overridden mouse handlers, not by a rubber band or
    // hand drag.
    setDragMode(QGraphicsView::NoDrag);
    setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    viewport()->setCursor(Qt::ArrowCursor);
}

PdfView::~PdfView() = default;

// The selection is cleared even for nullptr; then page index and picture stay as they were.
void PdfView::set_document(PageSource* source, int page_index) {
    source_ = source;
    selected_id_.reset();
    if (!source_) return;
    page_index_ = page_index;
    render_page();
}

void PdfView::render_page() {
    if (!source_) return;
    // The page is rendered at twice the zoom, capped at 4 pixels per point, and the device pixel
    // ratio scales it back to zoom size: zoom 1.6 gives eff 3.2 and dpr 2.0; zoom 5 gives eff 4
    // and dpr 0.8, so the picture is enlarged.
    const double eff = std::min(zoom_ * 2.0, 4.0);
    const double dpr = eff / zoom_;
    // Fetch and decode first, so a failing page leaves the old picture intact.
    QImage image = source_->render_image(page_index_, eff);
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(dpr);

    // clear() deletes every item, including the temporary rectangle and the frames, so those
    // pointers must be dropped first or _draw_findings would delete freed items.
    end_drawing();
    scene_->clear();
    finding_items_.clear();
    pixmap_item_ = scene_->addPixmap(pixmap);
    pixmap_item_->setPos(0, 0);
    pixmap_item_->setTransformationMode(Qt::SmoothTransformation);
    // Pixel size divided by dpr equals page size times zoom, so scene units stay PDF points times
    // zoom.
    scene_->setSceneRect(0, 0, pixmap.width() / dpr, pixmap.height() / dpr);
    // Markers are added after the frames and so are drawn above them.
    _draw_findings();
    _draw_text_markers();
}

// Because render_page fetches the image before clearing, a failure leaves the scene untouched;
// exceptions not derived from std::exception get a generic message.
bool PdfView::try_render() {
    try {
        render_page();
        return true;
    } catch (const std::exception& e) {
        emit renderFailed(QString::fromUtf8(e.what()));
    } catch (...) {
        emit renderFailed(QStringLiteral("Nieznany błąd podczas wyświetlania strony."));
    }
    return false;
}

void PdfView::end_drawing() {
    // The scene is about to be cleared, which discards the rectangle being
    // drawn; the gesture ends without a signal.
    drawing_ = false;
    temp_item_ = nullptr;
}

// Only the frames are rebuilt, not the picture; the vector is kept by pointer, not copied.
void PdfView::set_findings(const std::vector<core::Finding>& findings) {
    findings_ = &findings;
    _draw_findings();
}

void PdfView::set_text_markers(const std::vector<core::TextMarker>& markers) {
    text_markers_ = &markers;
    // Markers only leave the scene with a full clear, so a change needs a whole re-render; a
    // failure is reported through renderFailed.
    if (source_) try_render();
}

void PdfView::_draw_findings() {
    // Frames are removed one by one because the picture and markers must stay in the scene.
    for (FindingRectItem* item : finding_items_) {
        scene_->removeItem(item);
        delete item;
    }
    finding_items_.clear();
    if (!findings_) return;
    for (std::size_t i = 0; i < findings_->size(); ++i) {
        const core::Finding& f = (*findings_)[i];
        if (f.page != page_index_) continue;
        for (const core::RectT& r : f.rects) {
            // Each rectangle of a finding gets its own frame; all of them share index i and the
            // id.
            auto* item = new FindingRectItem(this, i, f.id, _pdf_to_scene(r));
            // The selection outlives a redraw; so does its emphasis.
            if (selected_id_ == f.id) emphasise(item);
            scene_->addItem(item);
            finding_items_.push_back(item);
        }
    }
}

void PdfView::_draw_text_markers() {
    if (!text_markers_) return;
    // Markers can be dragged and selected only in select mode.
    const bool movable = mode_ == MODE_SELECT;
    for (std::size_t i = 0; i < text_markers_->size(); ++i) {
        const core::TextMarker& m = (*text_markers_)[i];
        if (m.page != page_index_) continue;
        // The index is the position in the whole marker vector, not among this page's markers.
        scene_->addItem(new TextMarkerItem(this, static_cast<int>(i), m, zoom_, movable));
    }
}

void PdfView::select_finding(std::optional<int> id) {
    selected_id_ = id;
    refresh_styles();
}

void PdfView::refresh_styles() {
    for (FindingRectItem* item : finding_items_) {
        // _refresh_style resets the pen width, so the selected frames are emphasised again
        // afterwards.
        item->_refresh_style();
        // Restyling after a tick must not hide which finding Delete acts on.
        if (selected_id_ == item->finding_id()) emphasise(item);
    }
}

// A width of 3.0 stands out against the normal 1.3 or 1.6.
void PdfView::emphasise(FindingRectItem* item) {
    QPen p = item->pen();
    p.setWidthF(3.0);
    item->setPen(p);
}

void PdfView::set_mode(const QString& mode) {
    mode_ = mode;
    // Any mode string other than select or redact gets the I-beam. The re-render rebuilds markers
    // with the matching movable flag.
    if (mode == MODE_SELECT)
        viewport()->setCursor(Qt::ArrowCursor);
    else if (mode == MODE_REDACT)
        viewport()->setCursor(Qt::CrossCursor);
    else
        viewport()->setCursor(Qt::IBeamCursor);
    if (!source_) return;
    if (!try_render()) {
        // The old picture stays; its text items must still follow the new mode.
        const bool movable = mode_ == MODE_SELECT;
        // On failure the existing markers are switched in place instead.
        for (QGraphicsItem* item : scene_->items()) {
            if (item->type() != TextMarkerItem::Type) continue;
            item->setFlag(QGraphicsItem::ItemIsMovable, movable);
            item->setFlag(QGraphicsItem::ItemIsSelectable, movable);
        }
    }
}

void PdfView::show_page(int i) {
    if (!source_) return;
    int count = 0;
    try {
        // page_count may throw; that is reported and nothing changes.
        count = source_->page_count();
    } catch (const std::exception& e) {
        emit renderFailed(QString::fromUtf8(e.what()));
        return;
    }
    // An out-of-range page is ignored without any signal.
    if (i < 0 || i >= count) return;
    const int old = page_index_;
    page_index_ = i;
    if (!try_render()) {
        page_index_ = old;
        return;
    }
    emit pageChanged(i);
}

// Clamped: 6.0 becomes 5.0, 0.1 becomes 0.4. Without a source it still emits; a failed render
// restores the old zoom and emits nothing.
void PdfView::set_zoom(double z) {
    const double old = zoom_;
    zoom_ = std::clamp(z, ZOOM_MIN, ZOOM_MAX);
    if (source_ && !try_render()) {
        zoom_ = old;
        return;
    }
    emit zoomChanged(zoom_);
}

// One step multiplies by 1.2: 1.6 becomes 1.92; the clamp stops repeated steps at ZOOM_MAX.
void PdfView::zoom_in() { set_zoom(zoom_ * ZOOM_STEP); }

void PdfView::zoom_out() { set_zoom(zoom_ / ZOOM_STEP); }

// Leaves 24 pixels of margin: a 1000-pixel viewport and a 595-point page give 976 / 595, about
// 1.64. A page width of zero or less changes nothing; a viewport under 24 pixels gives a negative
// zoom that the clamp raises to ZOOM_MIN.
void PdfView::fit_width() {
    if (!source_) return;
    double page_width = 0;
    try {
        page_width = source_->page_size(page_index_).first;
    } catch (const std::exception& e) {
        emit renderFailed(QString::fromUtf8(e.what()));
        return;
    }
    const double available = viewport()->width() - 24;
    if (page_width > 0) set_zoom(available / page_width);
}

// RectT holds corners x0, y0, x1, y1 in points; scene width and height come from the corner
// differences.
QRectF PdfView::_pdf_to_scene(const core::RectT& r) const {
    const double z = zoom_;
    return QRectF(r.x0 * z, r.y0 * z, (r.x1 - r.x0) * z, (r.y1 - r.y0) * z);
}

// The inverse of _pdf_to_scene, narrowed to float.
core::RectT PdfView::_scene_to_pdf_rect(const QRectF& r) const {
    const double z = zoom_;
    return core::RectT{static_cast<float>(r.left() / z), static_cast<float>(r.top() / z),
                       static_cast<float>((r.left() + r.width()) / z),
                       static_cast<float>((r.top() + r.height()) / z)};
}

QPointF PdfView::event_scene_pos(const QMouseEvent* event) const {
    // toPoint rounds the position to whole widget pixels before mapping.
    return mapToScene(event->position().toPoint());
}

void PdfView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPointF pos = event_scene_pos(event);
        if (mode_ == MODE_REDACT) {
            // A press starts the drag; the translucent black rectangle grows in mouseMoveEvent and
            // is removed on release.
            drawing_ = true;
            draw_start_ = pos;
            temp_item_ = scene_->addRect(QRectF(pos, QSizeF(0, 0)), QPen(QColor(QStringLiteral("#000000")), 1.2),
                                         QBrush(QColor(0, 0, 0, 150)));
            event->accept();
            return;
        }
        if (mode_ == MODE_TEXT) {
            // Beside the page there is nothing to stamp a text on.
            if (pixmap_item_ != nullptr && pixmap_item_->sceneBoundingRect().contains(pos))
                emit textRequested(page_index_, QPointF(pos.x() / zoom_, pos.y() / zoom_));
            event->accept();
            return;
        }
        if (mode_ == MODE_SELECT) {
            // itemAt returns the topmost item, so a click on a marker lying over a frame clears
            // the selection.
            QGraphicsItem* item = itemAt(event->position().toPoint());
            if (!item || item->type() != FindingRectItem::Type) {
                selected_id_.reset();
                QGraphicsView::mousePressEvent(event);
                emit selectionCleared();
                return;
            }
            auto* frame = static_cast<FindingRectItem*>(item);
            const int id = frame->finding_id();
            selected_id_ = id;
            // The default handling first: the scene sends a hover enter on a
            // press, which would otherwise overwrite the emphasis.
            QGraphicsView::mousePressEvent(event);
            refresh_styles();
            emphasise(frame);
            emit findingActivated(id);
            return;
        }
    }
    QGraphicsView::mousePressEvent(event);
}

void PdfView::mouseMoveEvent(QMouseEvent* event) {
    if (drawing_ && temp_item_) {
        temp_item_->setRect(QRectF(draw_start_, event_scene_pos(event)).normalized());
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void PdfView::mouseReleaseEvent(QMouseEvent* event) {
    if (drawing_) {
        // Rectangles not larger than 3 scene units in both directions count as clicks and emit
        // nothing; at zoom 1.6 that is under 2 points.
        const QRectF rect = QRectF(draw_start_, event_scene_pos(event)).normalized();
        if (temp_item_) {
            scene_->removeItem(temp_item_);
            delete temp_item_;
        }
        temp_item_ = nullptr;
        drawing_ = false;
        if (rect.width() > 3 && rect.height() > 3)
            emit manualRedaction(page_index_, _scene_to_pdf_rect(rect));
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void PdfView::mouseDoubleClickEvent(QMouseEvent* event) {
    QGraphicsItem* item = itemAt(event->position().toPoint());
    // Markers are recognised by the data tag set in their constructor.
    if (item && item->data(0).toString() == QStringLiteral("text")) {
        emit textActivated(item->data(1).toInt());
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void PdfView::keyPressEvent(QKeyEvent* event) {
    // The selection is cleared before emitting, so a second Delete does nothing until another
    // finding is selected.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && selected_id_) {
        const int id = *selected_id_;
        selected_id_.reset();
        emit deleteRequested(id);
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

void PdfView::wheelEvent(QWheelEvent* event) {
    // One zoom step per wheel event whatever the delta size; a zero or negative delta zooms out.
    // Without Ctrl the view scrolls.
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            zoom_in();
        else
            zoom_out();
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

}  // namespace ui
