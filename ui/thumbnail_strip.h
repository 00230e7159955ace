#pragma once
// The left pane of the main window: one item "Strona n" per page, with a
// small rendered picture of the page when the document is short enough.

#include <QListWidget>

namespace ui {

class PageSource;

class ThumbnailStrip : public QListWidget {
    Q_OBJECT
public:
    // Longer documents get text-only items, so opening them renders no page here.
    static constexpr int MAX_DRAWN_PAGES = 80;
    // Pixels per PDF point of a thumbnail.
    static constexpr double THUMB_ZOOM = 0.2;

    explicit ThumbnailStrip(QWidget* parent = nullptr);

    // Rebuilds the items for `source` (none: the strip is emptied) and makes
    // row 0 current, all without emitting any signal, so no page change is
    // requested. A page that fails to render gets an item without icon.
    void build(PageSource* source);

    // Makes `row` current without emitting signals (the page is already shown).
    void select_row_silently(int row);
};

}  // namespace ui
