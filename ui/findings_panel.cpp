#include "ui/findings_panel.h"

#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>
#include <utility>
#include <vector>

namespace ui {

namespace {

QString detail_line(const core::Finding& f) {
    const int percent = static_cast<int>(std::trunc(f.confidence * 100.0));
    QString line = QStringLiteral("str. %1 · %2 · pewność %3%")
                       .arg(f.page_human())
                       .arg(core::source_value(f.source))
                       .arg(percent);
    if (f.checksum_valid.value_or(false)) line += QStringLiteral("  ✓ suma kontrolna");
    return line;
}

// A one-line label that may be narrower than its text: it draws the text cut
// with "…" and offers the whole text as a tool tip, so a long detail line
// neither pushes the row past the list's edge nor ends mid-letter. text()
// stays the whole text.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3,
                                                      QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(&p, r, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(), shown,
                              foregroundRole());
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
        setToolTip(cut ? text() : QString());
    }
};

QString rgba(const QString& hex, int alpha) {
    const QColor c(hex);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

}  // namespace

FindingRow::FindingRow(const core::Finding& finding, QWidget* parent)
    : QWidget(parent), id_(finding.id), cb_(new QCheckBox(this)) {
    // Two lines: the check box, the tag and the summary on top, the detail
    // line under all three. Beside the tag ("Imię i nazwisko") and the box
    // the detail line lost its confidence and checksum mark in the side panel.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(1);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);

    cb_->setChecked(finding.accepted);
    connect(cb_, &QCheckBox::toggled, this, [this](bool checked) { emit toggled(id_, checked); });
    top->addWidget(cb_);

    const QString color = core::category_color(finding.category);
    auto* tag = new QLabel(core::category_value(finding.category), this);
    tag->setObjectName(QStringLiteral("category_tag"));
    tag->setFixedHeight(22);
    // A faint tint of the category colour behind its label. Written as rgba():
    // Qt reads an eight-digit "#rrggbbaa" as "#aarrggbb", which turns every
    // tag olive.
    tag->setStyleSheet(QStringLiteral("background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
                                      "padding: 2px 7px; font-size: 11px; font-weight: 600;")
                           .arg(rgba(color, 0x33), color, rgba(color, 0x66)));
    top->addWidget(tag);

    auto* summary = new ElidedLabel(finding.summary(), this);
    summary->setObjectName(QStringLiteral("summary_label"));
    summary->setStyleSheet(QStringLiteral("font-size: 13px;"));
    top->addWidget(summary, 1);
    layout->addLayout(top);

    auto* detail = new ElidedLabel(detail_line(finding), this);
    detail->setObjectName(QStringLiteral("detail_label"));
    detail->setStyleSheet(QStringLiteral("color: #9aa0ad; font-size: 11px;"));
    layout->addWidget(detail);
}

void FindingRow::set_checked(bool v) { cb_->setChecked(v); }

void FindingRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked(id_);
    QWidget::mousePressEvent(event);
}

FindingsPanel::FindingsPanel(QWidget* parent) : QWidget(parent), list_(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_->setObjectName(QStringLiteral("findings_list"));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Rows are as wide as the list; a sideways scroll bar only hides the last row.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(list_);
}

void FindingsPanel::set_findings(const std::vector<core::Finding>& findings, const QString& category_filter) {
    list_->clear();
    rows_.clear();
    items_.clear();
    std::vector<std::pair<QListWidgetItem*, FindingRow*>> placed;
    for (const core::Finding& f : findings) {
        if (!category_filter.isEmpty() && core::category_value(f.category) != category_filter) continue;
        auto* row = new FindingRow(f);
        connect(row, &FindingRow::toggled, this, &FindingsPanel::findingToggled);
        connect(row, &FindingRow::clicked, this, &FindingsPanel::findingSelected);
        auto* item = new QListWidgetItem(list_);
        // As tall as the row wants, but no wider than it can shrink: the row
        // then takes the list's width and cuts its long lines instead of
        // running under the list's edge.
        item->setSizeHint(QSize(row->minimumSizeHint().width(), row->sizeHint().height()));
        placed.emplace_back(item, row);
        rows_[f.id] = row;
        items_[f.id] = item;
    }
    // Rows go in only once every item is listed: a row placed right after
    // its item makes the list lay out all rows so far again, and a list of
    // 2000 findings took seconds to build after every change.
    for (const auto& [item, row] : placed) list_->setItemWidget(item, row);
}

void FindingsPanel::mark_current(std::optional<int> fid, bool scroll) {
    list_->clearSelection();
    if (!fid) return;
    const auto it = items_.find(*fid);
    if (it == items_.end()) return;
    // The user cannot select rows (clicks are reported instead); the mark
    // goes through the selection model, which the list draws as selected.
    list_->selectionModel()->select(list_->indexFromItem(it->second), QItemSelectionModel::ClearAndSelect);
    if (scroll) list_->scrollToItem(it->second);
}

std::optional<int> FindingsPanel::current() const {
    for (const auto& [id, item] : items_)
        if (item->isSelected()) return id;
    return std::nullopt;
}

void FindingsPanel::set_all_checked(bool value) {
    // A toggle handler may rebuild the panel; walk a snapshot of the ids.
    std::vector<int> ids;
    ids.reserve(rows_.size());
    for (const auto& entry : rows_) ids.push_back(entry.first);
    for (int id : ids) update_row_checked(id, value);
}

void FindingsPanel::update_row_checked(int fid, bool value) {
    if (FindingRow* r = row(fid)) r->set_checked(value);
}

FindingRow* FindingsPanel::row(int fid) const {
    auto it = rows_.find(fid);
    return it == rows_.end() ? nullptr : it->second;
}

}  // namespace ui
