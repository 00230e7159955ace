// The review list: its index, ticks, category filter, count, activation and
// deletion. Analysis and batch runs are in main_window_analysis.cpp, the
// user's own edits in main_window_edit.cpp, saving in main_window_save.cpp.
#include "ui/main_window.h"

#include "core/pdf_engine.h"
#include "ui/findings_panel.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/thumbnail_strip.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QComboBox>
#include <QLabel>

#include <algorithm>

namespace ui {

using namespace Qt::StringLiterals;

// ---- Review list ----

core::Finding* MainWindow::_finding(int id) {
    const auto it = _by_id.find(id);
    return it == _by_id.end() ? nullptr : &findings[it->second];
}

void MainWindow::_add_finding(const core::Finding& f) {
    findings.push_back(f);
    _by_id[f.id] = findings.size() - 1;
}

void MainWindow::_reindex() {
    _by_id.clear();
    for (std::size_t i = 0; i < findings.size(); ++i)
        _by_id[findings[i].id] = i;
}

void MainWindow::_on_finding_toggled(int fid, bool value) {
    if (core::Finding* f = _finding(fid)) {
        if (f->accepted != value)
            _unsaved.changed();
        f->accepted = value;
        view->refresh_styles();
    }
}

void MainWindow::_set_all(bool value) {
    for (core::Finding& f : findings) {
        if (f.accepted != value)
            _unsaved.changed();
        f.accepted = value;
    }
    panel->set_all_checked(value);
    view->refresh_styles();
}

void MainWindow::_populate_filter() {
    QComboBox* combo = right->filter_combo;
    const QString remembered = combo->currentData().toString();
    QStringList seen;
    for (const core::Finding& f : findings) {
        const QString value = core::category_value(f.category);
        if (!seen.contains(value))
            seen << value;
    }
    const QSignalBlocker blocker(combo);
    combo->clear();
    combo->addItem(u"Wszystkie kategorie"_s, QString());
    for (const QString& value : seen)
        combo->addItem(value, value);
    const int again = combo->findData(remembered);
    if (again >= 0)
        combo->setCurrentIndex(again);
}

void MainWindow::_refresh_findings_list() {
    panel->set_findings(findings, right->category_filter());
    // Rebuilt rows keep showing which finding the Delete key acts on.
    panel->mark_current(_selected_id, false);
    right->count_label->setText(u"Znaleziska: %1"_s.arg(findings.size()));
}

void MainWindow::_update_findings_list() {
    // Rebuilding all rows took about a second for 2000 findings.
    panel->update_findings(findings, right->category_filter());
    panel->mark_current(_selected_id, false);
    right->count_label->setText(u"Znaleziska: %1"_s.arg(findings.size()));
}

void MainWindow::_on_finding_activated(int fid) {
    _selected_id = fid;
    const core::Finding* f = _finding(fid);
    if (f == nullptr)
        return;
    if (f->page != view->page_index())
        nav->setCurrentRow(f->page);
    // The Delete key acts on this finding: the page and the list both show
    // which one it is, wherever it was chosen.
    view->select_finding(fid);
    panel->mark_current(fid);
}

void MainWindow::_on_selection_cleared() {
    _selected_id.reset();
    panel->mark_current(std::nullopt);
}

void MainWindow::_delete_selected() {
    if (_selected_id)
        _on_delete_requested(*_selected_id);
}

void MainWindow::_on_delete_requested(int fid) {
    if (_finding(fid) == nullptr)
        return;
    findings.erase(std::remove_if(findings.begin(), findings.end(),
                                  [fid](const core::Finding& f) { return f.id == fid; }),
                   findings.end());
    _reindex();
    _unsaved.changed();
    _selected_id.reset();
    view->clear_selection();
    _update_findings_list();
    view->set_findings(findings);
}

}  // namespace ui
