#pragma once
// PdfView: the central page view. Shows one rendered page, a coloured frame
// over every rectangle of that page's findings and the user's added texts,
// and reports mouse and key gestures as signals in PDF points (origin at the
// page's top-left corner, y downwards). It never changes the findings or the
// markers: the owner changes its lists and calls set_findings /
// set_text_markers / refresh_styles.
//
// Scene coordinates are PDF points times zoom(); the view's own transform is
// never changed, zooming renders the page anew.
//
// Lists are held by reference: the vectors passed to set_findings and
// set_text_markers must outlive the view (or be replaced first). Items look
// their record up by position and id on every use, so a vector that grew or
// shrank never leaves an item pointing at freed memory; still, call
// set_findings / set_text_markers after changing the lists.
//
// Errors: set_document() and render_page() let a failure of the page source
// escape (the caller shows it). Every slot and event handler that renders
// (show_page, set_mode, set_zoom, zoom_in, zoom_out, fit_width,
// set_text_markers, Ctrl+wheel) catches it instead, keeps the picture and the
// page/zoom that were shown before, and emits renderFailed(message);
// pageChanged / zoomChanged are then not emitted.

#include "core/models.h"
#include "ui/page_source.h"

#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QPointF>
#include <QString>
#include <optional>
#include <vector>

class QGraphicsScene;
class QGraphicsPixmapItem;

namespace ui {

inline const QString MODE_SELECT = QStringLiteral("select");
inline const QString MODE_REDACT = QStringLiteral("redact");
inline const QString MODE_TEXT = QStringLiteral("text");

inline constexpr double ZOOM_MIN = 0.4;
inline constexpr double ZOOM_MAX = 5.0;
inline constexpr double ZOOM_STEP = 1.2;
inline constexpr double ZOOM_DEFAULT = 1.6;

class PdfView;

// One frame over one rectangle of one finding.
class FindingRectItem : public QGraphicsRectItem {
public:
    enum { Type = UserType + 1 };
    FindingRectItem(const PdfView* view, std::size_t index, int id, const QRectF& rect);
    int type() const override { return Type; }
    // The finding in the view's list, or nullptr when the list changed under it.
    const core::Finding* finding() const;
    int finding_id() const { return id_; }
    // Look from the finding: solid and dense when accepted, dashed and faint when not.
    void _refresh_style();

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;

private:
    const PdfView* view_;
    std::size_t index_;
    int id_;
};

// One added text of the current page. data(0) == "text", data(1) == index.
class TextMarkerItem : public QGraphicsTextItem {
public:
    enum { Type = UserType + 2 };
    TextMarkerItem(PdfView* view, int index, const core::TextMarker& marker, double zoom, bool movable);
    int type() const override { return Type; }
    int marker_index() const { return index_; }

protected:
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    int index_;
    PdfView* view_;
};

class PdfView : public QGraphicsView {
    Q_OBJECT
public:
    explicit PdfView(QWidget* parent = nullptr);
    ~PdfView() override;

    // Stores the source (not owned) and renders page_index; emits nothing.
    // nullptr only forgets the source: the scene keeps its picture. Clears the
    // selected finding. May throw what the source throws.
    void set_document(PageSource* source, int page_index = 0);
    PageSource* document() const { return source_; }

    // Rebuilds the whole scene. Without a document does nothing. May throw.
    void render_page();

    void set_findings(const std::vector<core::Finding>& findings);
    void set_text_markers(const std::vector<core::TextMarker>& markers);

    int page_index() const { return page_index_; }
    double zoom() const { return zoom_; }
    QString mode() const { return mode_; }
    std::optional<int> selected_id() const { return selected_id_; }
    void clear_selection() { selected_id_.reset(); }
    // Selects the finding chosen elsewhere (in the list) and emphasises its
    // frames on the page shown; empty clears the selection. Emits nothing.
    void select_finding(std::optional<int> id);

    QRectF _pdf_to_scene(const core::RectT& r) const;
    core::RectT _scene_to_pdf_rect(const QRectF& r) const;

    // Read by the items.
    const std::vector<core::Finding>* findings_list() const { return findings_; }
    const std::vector<FindingRectItem*>& finding_items() const { return finding_items_; }

public slots:
    // Arrow cursor for select, cross for redact, I-beam otherwise; re-renders.
    void set_mode(const QString& mode);
    // 0 <= i < page_count: shows page i and emits pageChanged(i), also for the
    // page already shown. Otherwise does nothing.
    void show_page(int i);
    // Clamps to [ZOOM_MIN, ZOOM_MAX], renders, emits zoomChanged every time
    // (also without a document).
    void set_zoom(double z);
    void zoom_in();
    void zoom_out();
    // Zoom so that the page fills the viewport width less 24 pixels.
    void fit_width();
    // Restyles every frame from its finding (after `accepted` flags changed).
    void refresh_styles();

signals:
    void manualRedaction(int page, core::RectT rect);
    void textRequested(int page, QPointF point);
    void findingActivated(int id);
    void zoomChanged(double zoom);
    void pageChanged(int page);
    void deleteRequested(int id);
    void textActivated(int index);
    void textMoved(int index, double x, double y);
    // A render started by a slot or gesture failed; the old picture stays.
    void renderFailed(const QString& message);
    // A left click in MODE_SELECT landed on something other than a frame:
    // whatever was selected, on the page or in the list, no longer is.
    void selectionCleared();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class TextMarkerItem;
    bool try_render();
    void _draw_findings();
    void _draw_text_markers();
    QPointF event_scene_pos(const QMouseEvent* event) const;
    void end_drawing();
    static void emphasise(FindingRectItem* item);

    PageSource* source_ = nullptr;
    int page_index_ = 0;
    double zoom_ = ZOOM_DEFAULT;
    QString mode_ = MODE_SELECT;
    QGraphicsScene* scene_ = nullptr;
    QGraphicsPixmapItem* pixmap_item_ = nullptr;
    std::vector<FindingRectItem*> finding_items_;
    const std::vector<core::Finding>* findings_ = nullptr;
    const std::vector<core::TextMarker>* text_markers_ = nullptr;
    bool drawing_ = false;
    QPointF draw_start_;
    QGraphicsRectItem* temp_item_ = nullptr;
    std::optional<int> selected_id_;
};

}  // namespace ui
