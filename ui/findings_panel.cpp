#include "ui/findings_panel.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>
#include <utility>
#include <vector>

namespace ui {

namespace {

int percent_of(const core::Finding& f) { return static_cast<int>(std::trunc(f.confidence * 100.0)); }

QString detail_line(const core::Finding& f) {
    QString line = QStringLiteral("str. %1 · %2 · pewność %3%")
                       .arg(f.page_human())
                       .arg(core::source_value(f.source))
                       .arg(percent_of(f));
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
    : QWidget(parent),
      id_(finding.id),
      cb_(new QCheckBox(this)),
      category_(finding.category),
      text_(finding.text),
      page_(finding.page),
      source_(finding.source),
      percent_(percent_of(finding)),
      checksum_(finding.checksum_valid.value_or(false)) {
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

bool FindingRow::shows(const core::Finding& f) const {
    return f.id == id_ && f.category == category_ && f.text == text_ && f.page == page_ && f.source == source_ &&
           percent_of(f) == percent_ && f.checksum_valid.value_or(false) == checksum_;
}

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

FindingRow* FindingsPanel::make_row(const core::Finding& f) {
    auto* row = new FindingRow(f);
    connect(row, &FindingRow::toggled, this, &FindingsPanel::findingToggled);
    connect(row, &FindingRow::clicked, this, &FindingsPanel::findingSelected);
    return row;
}

QSize FindingsPanel::item_size(const FindingRow* row) {
    // As tall as the row wants, but no wider than it can shrink: the row
    // then takes the list's width and cuts its long lines instead of
    // running under the list's edge.
    return {row->minimumSizeHint().width(), row->sizeHint().height()};
}

FindingRow* FindingsPanel::fill_item(QListWidgetItem* item, const core::Finding& f) {
    FindingRow* row = make_row(f);
    item->setData(Qt::UserRole, f.id);
    item->setSizeHint(item_size(row));
    rows_[f.id] = row;
    items_[f.id] = item;
    return row;
}

void FindingsPanel::set_findings(const std::vector<core::Finding>& findings, const QString& category_filter) {
    list_->clear();
    rows_.clear();
    items_.clear();
    filter_ = category_filter;
    std::vector<std::pair<QListWidgetItem*, FindingRow*>> placed;
    for (const core::Finding& f : findings) {
        if (!category_filter.isEmpty() && core::category_value(f.category) != category_filter) continue;
        auto* item = new QListWidgetItem(list_);
        placed.emplace_back(item, fill_item(item, f));
    }
    // Rows go in only once every item is listed: a row placed right after
    // its item makes the list lay out all rows so far again, and a list of
    // 2000 findings took seconds to build after every change.
    for (const auto& [item, row] : placed) list_->setItemWidget(item, row);
}

void FindingsPanel::update_findings(const std::vector<core::Finding>& findings, const QString& category_filter) {
    // The rows wanted, in order; a repeated id has no row of its own to keep.
    std::vector<const core::Finding*> wanted;
    std::map<int, std::size_t> position;
    bool repeated = static_cast<int>(rows_.size()) != list_->count();
    for (const core::Finding& f : findings) {
        if (!category_filter.isEmpty() && core::category_value(f.category) != category_filter) continue;
        repeated = repeated || !position.emplace(f.id, wanted.size()).second;
        wanted.push_back(&f);
    }
    // Rows kept still read the same and stand in the new order; the others
    // go, and new rows come in runs of neighbours.
    std::vector<bool> reused(wanted.size(), false);
    bool in_order = true;
    std::size_t kept = 0;
    std::size_t last = 0;
    for (int i = 0; i < list_->count() && in_order && !repeated; ++i) {
        const int id = list_->item(i)->data(Qt::UserRole).toInt();
        const auto it = position.find(id);
        if (it == position.end() || !rows_.at(id)->shows(*wanted[it->second])) continue;
        in_order = kept == 0 || it->second > last;
        last = it->second;
        reused[it->second] = true;
        ++kept;
    }
    std::size_t runs = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i)
        if (!reused[i] && (i == 0 || reused[i - 1])) ++runs;
    const std::size_t changes = wanted.size() + static_cast<std::size_t>(list_->count()) - 2 * kept;
    const std::optional<int> marked = current();
    // A row built or destroyed costs about what it does in a full rebuild;
    // each run of new rows makes the list lay out all its rows once more,
    // about a hundredth of a rebuild.
    if (category_filter != filter_ || repeated || !in_order || changes > kept || runs > 16) {
        set_findings(findings, category_filter);
        mark_current(marked, false);
        return;
    }

    for (int i = list_->count() - 1; i >= 0; --i) {
        const int id = list_->item(i)->data(Qt::UserRole).toInt();
        const auto it = position.find(id);
        if (it != position.end() && reused[it->second]) continue;
        rows_.erase(id);
        items_.erase(id);
        // The list lets go of the row as it does on clear(): deleted later,
        // so a row may still be in the middle of its own signal.
        delete list_->takeItem(i);
    }
    std::vector<std::pair<QListWidgetItem*, FindingRow*>> placed;
    for (std::size_t i = 0; i < wanted.size();) {
        if (reused[i]) {
            FindingRow* row = rows_.at(wanted[i]->id);
            const QSignalBlocker quiet(row->cb());
            row->set_checked(wanted[i]->accepted);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < wanted.size() && !reused[end]) ++end;
        // One insertion for the whole run: the list lays out all its rows
        // after each.
        list_->model()->insertRows(static_cast<int>(i), static_cast<int>(end - i));
        for (; i < end; ++i) {
            QListWidgetItem* item = list_->item(static_cast<int>(i));
            placed.emplace_back(item, fill_item(item, *wanted[i]));
        }
    }
    // Placed last, for the reason set_findings gives.
    for (const auto& [item, row] : placed) list_->setItemWidget(item, row);
    mark_current(marked, false);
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
