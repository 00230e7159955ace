#pragma once
// What the findings list shows, row by row in list order, for comparing two
// lists (one updated in place, one built anew) in one assertion.

#include <QString>
#include <iosfwd>
#include <vector>

namespace ui {
class FindingsPanel;
}

namespace kwtest {

struct ShownRow {
    int id = -1;  // -1: an item without a row
    QString tag, summary, detail;
    bool checked = false;
    bool marked = false;
    bool operator==(const ShownRow&) const = default;
};

std::vector<ShownRow> shown_rows(const ui::FindingsPanel& panel);

void PrintTo(const ShownRow& row, std::ostream* os);

}  // namespace kwtest
