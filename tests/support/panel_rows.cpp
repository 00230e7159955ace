/*
 * Reads the findings panel back into plain ShownRow values by walking the list widget's items and
 * the FindingRow set on each. The rows can then be compared whole with == and printed readably in
 * gtest failures.
 */
#include "support/panel_rows.h"

#include "ui/findings_panel.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <ostream>

namespace kwtest {

namespace {

QString label_text(const ui::FindingRow* row, const char* name) {
    const auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
    // A missing child label yields the marker "<brak>" rather than an empty string, so a lost
    // label shows up in a comparison.
    return label ? label->text() : QStringLiteral("<brak>");
}

}  // namespace

std::vector<ShownRow> shown_rows(const ui::FindingsPanel& panel) {
    std::vector<ShownRow> out;
    for (int i = 0; i < panel.list()->count(); ++i) {
        QListWidgetItem* item = panel.list()->item(i);
        const auto* row = qobject_cast<ui::FindingRow*>(panel.list()->itemWidget(item));
        if (!row) {
            // An item without a FindingRow still gets a default row with id -1, so indices stay
            // aligned with the list.
            out.push_back({});
            continue;
        }
        out.push_back({row->finding_id(), label_text(row, "category_tag"), label_text(row, "summary_label"),
                       label_text(row, "detail_label"), row->cb()->isChecked(), item->isSelected()});
    }
    return out;
}

void PrintTo(const ShownRow& r, std::ostream* os) {
    *os << r.id << " " << r.tag.toStdString() << " | " << r.summary.toStdString() << " | "
        << r.detail.toStdString() << (r.checked ? " [x]" : " [ ]") << (r.marked ? " *" : "");
}

}  // namespace kwtest
