// The window's findings list after a change of a few findings: black-outs
// drawn and undone, findings deleted, with and without a category filter.
// Only the rows the change touches are built; the list must read as a list
// built anew would, and keep the user's place in it.
#include "support/panel_rows.h"
#include "support/workflow_doc.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using kwtest::shown_rows;

// Each test gets a fresh window with its preferences file in a temporary folder, the workflow
// document loaded and 60 findings added, followed by one full build of the list. The partial
// updates under test are measured against that state.
class ReviewListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        window_ = std::make_unique<ui::MainWindow>(nullptr, dir_.filePath(u"prefs.ini"_s));
        w().resize(1200, 700);
        w().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
        const QString source = dir_.filePath(u"umowa.pdf"_s);
        kwtest::write_workflow_doc(source);
        ASSERT_TRUE(w()._load(source));
        // 60 findings over both pages, every fifth one not accepted.
        for (int id = 1; id <= 60; ++id) {
            // Ids divisible by 3 are PESEL, so 20 of the 60 findings (3, 6, …, 60) remain when the
            // filter shows PESEL only. All the others are EMAIL.
            const core::Category c = id % 3 == 0 ? core::Category::PESEL : core::Category::EMAIL;
            // y runs from 40 to 330 in steps of 10, driven by id % 30. Id 1 gives 50 and id 30
            // gives 40. Page (id - 1) / 30 puts ids 1–30 on page 0 and 31–60 on page 1, so ids 1
            // and 31 share a y on different pages.
            const float y = 40.f + 10.f * float(id % 30);
            core::Finding f(c, u"dane %1"_s.arg(id), (id - 1) / 30, {{300, y, 380, y + 8}});
            f.id = id;
            // Ids 5, 10, …, 60 (12 findings) start not accepted, so the list mixes ticked and
            // unticked rows.
            f.accepted = id % 5 != 0;
            w()._add_finding(f);
        }
        // The filter combo is filled before the first full build, so it can list the categories
        // just added.
        w()._populate_filter();
        w()._refresh_findings_list();
        QApplication::processEvents();
    }
    void TearDown() override { window_.reset(); }

    ui::MainWindow& w() { return *window_; }
    QScrollBar* scroll() { return w().panel->list()->verticalScrollBar(); }
    // An empty category selects index 0, the entry that shows every category. Any other category
    // selects the entry whose item data equals it.
    void filter(const QString& category) {
        QComboBox* combo = w().right->filter_combo;
        combo->setCurrentIndex(category.isEmpty() ? 0 : combo->findData(category));
    }

    QTemporaryDir dir_;
    std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(ReviewListTest, ChangesOfAFewFindingsLeaveTheListAsARebuildWouldShowIt) {
    struct Step {
        const char* name;
        std::function<void()> act;
        int untouched;  // a finding whose row the step must not build again
    };
    const std::vector<Step> steps = {
        {"black-out drawn", [&] { w()._on_manual_redaction(0, {60, 300, 200, 320}); }, 7},
        {"a finding ticked off, then another drawn",
         [&] {
             w().panel->row(12)->cb()->setChecked(false);
             w()._on_manual_redaction(0, {60, 340, 200, 360});
         },
         12},
        {"the marked finding deleted", [&] { w()._on_delete_requested(*w()._selected_id); }, 40},
        {"a finding above the view deleted", [&] { w()._on_delete_requested(2); }, 41},
        {"the last black-out undone", [&] { w().undo_last(); }, 3},
        {"PESEL only: a black-out drawn (not shown)", [&] { w()._on_manual_redaction(1, {60, 300, 200, 320}); },
         9},
        {"PESEL only: a shown one deleted", [&] { w()._on_delete_requested(6); }, 9},
        {"PESEL only: a black-out undone", [&] { w().undo_last(); }, 9},
    };
    // A selection has to exist before the loop, because the "marked finding deleted" step
    // dereferences _selected_id.
    w()._on_finding_activated(30);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // Only the first PESEL step switches the filter and selects 45 (45 % 3 == 0, so it is
        // shown). Later PESEL steps find the filter already set.
        if (QString::fromUtf8(s.name).startsWith(u"PESEL"_s) && w().right->category_filter().isEmpty()) {
            filter(u"PESEL"_s);
            w()._on_finding_activated(45);
        }
        // After a step has deleted the selected finding, a new one is selected: 50 with no filter,
        // or 45 under PESEL.
        if (!w()._selected_id)
            w()._on_finding_activated(w().right->category_filter().isEmpty() ? 50 : 45);
        // The list is scrolled to 10 and the test checks that it took, so that reading 10 again
        // after the step shows the step kept the user's place.
        scroll()->setValue(10);
        QApplication::processEvents();
        ASSERT_EQ(scroll()->value(), 10);
        // A QPointer turns null if the row widget is destroyed. Comparing the row after the step
        // with kept.data() shows the step reused the same widget instead of building it again.
        const QPointer<ui::FindingRow> kept = w().panel->row(s.untouched);
        ASSERT_FALSE(kept.isNull());

        s.act();
        QApplication::processEvents();
        const auto updated = shown_rows(*w().panel);
        const int place = scroll()->value();
        const QString count = w().right->count_label->text();
        EXPECT_EQ(w().panel->row(s.untouched), kept.data());
        EXPECT_EQ(w().panel->current(), w()._selected_id);

        // A full rebuild follows the partial update. Rows, scroll position and count must all
        // match what the partial update produced.
        w()._refresh_findings_list();
        QApplication::processEvents();
        EXPECT_EQ(updated, shown_rows(*w().panel));
        EXPECT_EQ(place, 10);
        EXPECT_EQ(place, scroll()->value());
        // The label counts all findings, not only the rows shown, so under the PESEL filter it
        // still equals findings.size().
        EXPECT_EQ(count, u"Znaleziska: %1"_s.arg(w().findings.size()));
    }
}

}  // namespace
