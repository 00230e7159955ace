#include "ui/thumbnail_strip.h"

#include "ui/page_source.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSignalBlocker>

#include <exception>

namespace ui {

ThumbnailStrip::ThumbnailStrip(QWidget* parent) : QListWidget(parent) {
    setFixedWidth(160);
    setViewMode(QListView::IconMode);
    setIconSize(QSize(104, 140));
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(false);
    setFlow(QListView::TopToBottom);
    setSpacing(8);
    setWordWrap(true);
    setUniformItemSizes(true);
    // Items are as wide as the pane less its vertical scroll bar give or take
    // a few pixels; a sideways bar for those would cover the last label.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ThumbnailStrip::build(PageSource* source) {
    const QSignalBlocker blocker(this);
    clear();
    if (source == nullptr)
        return;
    const int pages = source->page_count();
    const bool draw = pages <= MAX_DRAWN_PAGES;
    for (int i = 0; i < pages; ++i) {
        auto* item = new QListWidgetItem(QStringLiteral("Strona %1").arg(i + 1));
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
        item->setSizeHint(QSize(126, 176));
        if (draw) {
            try {
                const QImage image = source->render_image(i, THUMB_ZOOM);
                if (!image.isNull())
                    item->setIcon(QIcon(QPixmap::fromImage(image)));
            } catch (const std::exception&) {
                // The page stays listed without a picture; the others go on.
            }
        }
        addItem(item);
    }
    if (pages > 0)
        setCurrentRow(0);
}

void ThumbnailStrip::select_row_silently(int row) {
    if (currentRow() == row)
        return;
    const QSignalBlocker blocker(this);
    setCurrentRow(row);
}

}  // namespace ui
