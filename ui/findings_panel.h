#pragma once
// FindingsPanel: the list of findings, one FindingRow each (check box,
// category tag, summary, detail line). Ticking and clicking are reported by
// signals carrying finding ids; the owner changes the `accepted` flags.
// Rows copy what they show when built: after the whole list or the category
// filter changed call set_findings, after a change of a few findings
// update_findings.

#include "core/models.h"

#include <QWidget>
#include <map>
#include <optional>
#include <vector>

class QCheckBox;
class QListWidget;
class QListWidgetItem;

namespace ui {

class FindingRow : public QWidget {
    Q_OBJECT
public:
    explicit FindingRow(const core::Finding& finding, QWidget* parent = nullptr);
    int finding_id() const { return id_; }
    QCheckBox* cb() const { return cb_; }
    // Sets the box; toggled follows only when the state really changes.
    void set_checked(bool v);
    // Whether the row's tag, summary and detail line are those of `finding`
    // as it is now (the box aside).
    bool shows(const core::Finding& finding) const;

signals:
    void toggled(int id, bool checked);
    void clicked(int id);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int id_;
    QCheckBox* cb_;
    // What the labels were built from.
    core::Category category_;
    QString text_;
    int page_;
    core::Source source_;
    int percent_;
    bool checksum_;
};

class FindingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit FindingsPanel(QWidget* parent = nullptr);

    // Rebuilds every row; a non-empty filter keeps only findings whose
    // category display label equals it.
    void set_findings(const std::vector<core::Finding>& findings,
                      const QString& category_filter = QString());
    // Shows what set_findings would, after a change of a few findings (one
    // drawn, deleted or undone), at the cost of the rows that changed: rows
    // of findings gone are removed, rows of new findings or of findings that
    // now read otherwise are built in their place, the others stay with
    // their marks and the list's scroll position, their boxes set from
    // `accepted` without toggled. Rebuilds all rows when the filter changed,
    // ids repeat, shown rows changed order, most rows changed or new rows
    // lie scattered over the list.
    void update_findings(const std::vector<core::Finding>& findings,
                         const QString& category_filter = QString());
    void set_all_checked(bool value);
    // Nothing when no row of that id is shown.
    void update_row_checked(int fid, bool value);
    int count() const { return static_cast<int>(rows_.size()); }
    FindingRow* row(int fid) const;
    QListWidget* list() const { return list_; }
    // Marks the row of the finding selected on the page (or in the list) and,
    // with `scroll`, brings it into sight; empty, or an id without a shown
    // row, marks none.
    void mark_current(std::optional<int> fid, bool scroll = true);
    // Id of the marked row, if any.
    std::optional<int> current() const;

signals:
    void findingToggled(int id, bool checked);
    void findingSelected(int id);

private:
    // A new row for `f`, wired to the panel's signals, and its item's size.
    FindingRow* make_row(const core::Finding& f);
    // Builds the row of `f` for its list item and registers both by id.
    FindingRow* fill_item(QListWidgetItem* item, const core::Finding& f);
    static QSize item_size(const FindingRow* row);

    std::map<int, FindingRow*> rows_;
    std::map<int, QListWidgetItem*> items_;
    QListWidget* list_;
    // The filter the rows were built for.
    QString filter_;
};

}  // namespace ui
