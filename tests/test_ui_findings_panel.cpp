/*
 * Tests drive FindingRow and FindingsPanel directly with findings built by make(), with no main
 * window around them. A FindingRow shows one finding as a category tag, a shortened summary and a
 * detail line. FindingsPanel::set_findings fills a QListWidget with one item per finding that
 * passes the category filter, in list order, and places a FindingRow in each item; row(id) and
 * count() then read the panel's id lookup. Check-box and row clicks come back out as
 * findingToggled and findingSelected, and the panel never writes to the caller's findings.
 * update_findings is checked against a fresh set_findings of the same list through
 * kwtest::shown_rows, and it must also keep the rows of untouched findings.
 */
#include "ui/findings_panel.h"

#include "support/panel_rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using core::Category;
using core::Finding;
using core::Source;
using ui::FindingRow;
using ui::FindingsPanel;

namespace {

// Builds a finding on page index 0 with one box and the text "wartość <id>", so each id gives a
// distinct summary; only the id and the acceptance are set on top.
Finding make(int id, Category cat, bool accepted = true) {
    Finding f(cat, QStringLiteral("wartość %1").arg(id), 0, {{1, 2, 3, 4}});
    f.id = id;
    f.accepted = accepted;
    return f;
}

// Looks a label up by its object name; a missing label yields "<brak>", so the comparison fails
// with readable text instead of dereferencing null.
QString label_text(FindingRow* row, const char* name) {
    auto* l = row->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<brak>");
}

}  // namespace

// The detail line shows the page 1-based (page 0 reads "str. 1"), the source as a word and the
// confidence as a whole percent cut down, not rounded (0.855 reads 85%, 0.999 reads 99%). The
// checksum note is added only when checksum_valid holds true; both false and no value leave it
// off.
TEST(FindingRow, ShowsTagSummaryAndDetailLine) {
    struct Case {
        int page;
        Source source;
        double confidence;
        std::optional<bool> checksum;
        QString detail;
    };
    const Case cases[] = {
        {0, Source::REGEX, 0.855, std::nullopt, QStringLiteral("str. 1 · wzorzec · pewność 85%")},
        {4, Source::NER, 0.999, false, QStringLiteral("str. 5 · AI (NER) · pewność 99%")},
        {1, Source::REGEX, 1.0, true, QStringLiteral("str. 2 · wzorzec · pewność 100%  ✓ suma kontrolna")},
        {9, Source::MANUAL, 1.0, std::nullopt, QStringLiteral("str. 10 · ręczne · pewność 100%")},
        {0, Source::OCR, 0.0, true, QStringLiteral("str. 1 · OCR · pewność 0%  ✓ suma kontrolna")},
    };
    // Every case starts from the same PESEL finding with id 3 and overrides only the fields that
    // feed the detail line.
    for (const Case& c : cases) {
        Finding f = make(3, Category::PESEL);
        f.page = c.page;
        f.source = c.source;
        f.confidence = c.confidence;
        f.checksum_valid = c.checksum;
        FindingRow row(f);
        EXPECT_EQ(label_text(&row, "detail_label"), c.detail);
    }

    // A text longer than the summary can hold is shortened and ends in the ellipsis character
    // U+2026.
    Finding f = make(5, Category::IBAN);
    f.text = QStringLiteral("PL61 1090 1014 0000 0712 1981 2874 i jeszcze dalszy ciąg tekstu");
    FindingRow row(f);
    const QString summary = label_text(&row, "summary_label");
    EXPECT_TRUE(summary.endsWith(QChar(0x2026)));
    EXPECT_LT(summary.size(), f.text.size());
    // chopped(1) drops the ellipsis, so what is left must be an exact prefix of the full text.
    EXPECT_TRUE(f.text.startsWith(summary.chopped(1)));
    auto* tag = row.findChild<QLabel*>(QStringLiteral("category_tag"));
    ASSERT_NE(tag, nullptr);
    // The tag shows the category's display name, not the enum's spelling, at a fixed height of 22
    // pixels.
    EXPECT_EQ(tag->text(), QStringLiteral("Nr konta (IBAN)"));
    EXPECT_EQ(tag->height(), 22);
    // The tag's style sheet sets the category colour as its text colour.
    EXPECT_TRUE(tag->styleSheet().contains(
        QStringLiteral(" color: %1;").arg(core::category_color(Category::IBAN))));
}

TEST(FindingRow, CategoryTagIsATintOfTheCategoryColour) {
    // Over white, a faint tint keeps the category's hue: the dominant channel
    // of the colour stays the dominant channel of the tag's background.
    struct Case { Category category; int dominant; };  // 0 red, 1 green, 2 blue
    // PESEL should stay reddest, IBAN bluest and TELEFON greenest.
    const Case cases[] = {{Category::PESEL, 0}, {Category::IBAN, 2}, {Category::TELEFON, 1}};
    for (const Case& c : cases) {
        FindingRow row(make(1, c.category));
        QPalette pal = row.palette();
        // A white window with auto-fill gives the grab a known backdrop, so the tint is measured
        // against white and not against the style's own background.
        pal.setColor(QPalette::Window, Qt::white);
        row.setPalette(pal);
        row.setAutoFillBackground(true);
        // The row is never shown, so it is sized and its layout activated by hand to give the tag
        // a real geometry before grab().
        row.resize(row.sizeHint());
        row.layout()->activate();
        auto* tag = row.findChild<QLabel*>(QStringLiteral("category_tag"));
        ASSERT_NE(tag, nullptr);
        const QImage img = row.grab().toImage();
        // The sample is taken 3 pixels inside the tag's left edge, at mid-height.
        const QColor bg = img.pixelColor(tag->geometry().left() + 3, tag->geometry().center().y());
        const int ch[3] = {bg.red(), bg.green(), bg.blue()};
        SCOPED_TRACE(bg.name().toStdString());
        // Every channel other than the dominant one must be strictly lower, so a grey sample
        // fails.
        for (int i = 0; i < 3; ++i) {
            if (i != c.dominant) {
                EXPECT_GT(ch[c.dominant], ch[i]);
            }
        }
        // Every channel above 150 means the sample is a light tint and not the solid category
        // colour.
        EXPECT_GT(std::min({ch[0], ch[1], ch[2]}), 150);  // faint, not the full colour
    }
}

// The filter is compared exactly against the category's display value: an empty filter shows
// everything, "pesel" in lower case matches nothing, and a category with no findings (REGON) gives
// an empty list.
TEST(FindingsPanel, CategoryFilterDecidesTheRowsInListOrder) {
    const std::vector<Finding> list{make(1, Category::PESEL), make(2, Category::EMAIL), make(3, Category::PESEL),
                                    make(4, Category::IMIE_NAZWISKO)};
    struct Case { QString filter; std::vector<int> ids; };
    const Case cases[] = {
        {QString(), {1, 2, 3, 4}},
        {QStringLiteral("PESEL"), {1, 3}},
        {QString::fromUtf8("Imię i nazwisko"), {4}},
        {QStringLiteral("REGON"), {}},
        {QStringLiteral("pesel"), {}},
    };
    FindingsPanel panel;
    // A single panel is refiltered from case to case, so each set_findings has to replace the
    // previous rows completely.
    for (const Case& c : cases) {
        panel.set_findings(list, c.filter);
        SCOPED_TRACE(c.filter.toStdString());
        EXPECT_EQ(panel.count(), static_cast<int>(c.ids.size()));
        ASSERT_EQ(panel.list()->count(), static_cast<int>(c.ids.size()));
        for (int i = 0; i < panel.list()->count(); ++i) {
            // Each item carries its FindingRow as an item widget; the rows must follow list order
            // and row(id) must return that same widget.
            auto* row = qobject_cast<FindingRow*>(panel.list()->itemWidget(panel.list()->item(i)));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->finding_id(), c.ids[i]);
            EXPECT_EQ(panel.row(c.ids[i]), row);
        }
    }
    // The list itself selects nothing; selection travels only through findingSelected.
    EXPECT_EQ(panel.list()->selectionMode(), QAbstractItemView::NoSelection);
}

// Two findings share id 2: both get an item, but count() reports 2, and row(2) answers with the
// later (e-mail, accepted) row.
TEST(FindingsPanel, RowsShowAcceptanceAndDuplicateIdsKeepTheLaterRow) {
    std::vector<Finding> list{make(1, Category::PESEL, true), make(2, Category::NIP, false),
                              make(2, Category::EMAIL, true)};
    FindingsPanel panel;
    panel.set_findings(list);
    EXPECT_EQ(panel.list()->count(), 3);
    EXPECT_EQ(panel.count(), 2);
    EXPECT_TRUE(panel.row(1)->cb()->isChecked());
    EXPECT_TRUE(panel.row(2)->cb()->isChecked());  // the later row, the e-mail
    // The earlier duplicate, item 1, still shows its own unaccepted state.
    auto* first_dup = qobject_cast<FindingRow*>(panel.list()->itemWidget(panel.list()->item(1)));
    EXPECT_FALSE(first_dup->cb()->isChecked());
}

TEST(FindingsPanel, CheckBoxAndRowClicksAreRelayed) {
    std::vector<Finding> list{make(10, Category::PESEL, true), make(20, Category::NIP, false)};
    FindingsPanel panel;
    // The panel is shown and exposed so that simulated clicks land on laid-out widgets.
    panel.resize(400, 300);
    panel.set_findings(list);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy toggled(&panel, &FindingsPanel::findingToggled);
    QSignalSpy selected(&panel, &FindingsPanel::findingSelected);

    FindingRow* row = panel.row(20);
    // A check-box click emits findingToggled(id, new state) once and no selection.
    QTest::mouseClick(row->cb(), Qt::LeftButton, {}, row->cb()->rect().center());
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_EQ(toggled.at(0).at(0).toInt(), 20);
    EXPECT_TRUE(toggled.at(0).at(1).toBool());
    EXPECT_EQ(selected.count(), 0);
    EXPECT_FALSE(list[1].accepted);  // the panel never changes the finding

    // A press on a label or the row's free area selects, without toggling.
    auto* detail = panel.row(10)->findChild<QLabel*>(QStringLiteral("detail_label"));
    QTest::mouseClick(detail, Qt::LeftButton, {}, QPoint(2, 2));
    FindingRow* other = panel.row(10);
    // A left click near the row's right edge hits its free area.
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(other->width() - 3, other->height() / 2));
    // The right-button click must select nothing: three presses, only two selections.
    QTest::mouseClick(other, Qt::RightButton, {}, QPoint(other->width() - 3, other->height() / 2));
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 10);
    EXPECT_EQ(selected.at(1).at(0).toInt(), 10);
    EXPECT_EQ(toggled.count(), 1);
}

// Findings 1 to 3 are PESEL (only 1 accepted) and 4 is NIP, so under the PESEL filter rows 1, 2
// and 3 are shown and row 4 is not.
TEST(FindingsPanel, SetAllAndUpdateRowSignalOnlyRealChanges) {
    std::vector<Finding> list{make(1, Category::PESEL, true), make(2, Category::PESEL, false),
                              make(3, Category::PESEL, false), make(4, Category::NIP, false)};
    FindingsPanel panel;
    panel.set_findings(list, QStringLiteral("PESEL"));
    QSignalSpy toggled(&panel, &FindingsPanel::findingToggled);

    // Checking all changes only the shown rows that were unchecked, 2 and 3, and sends one toggle
    // for each; the hidden NIP finding is left alone.
    panel.set_all_checked(true);
    ASSERT_EQ(toggled.count(), 2);
    // The order of the two toggles is not fixed, so they are compared as a set.
    std::set<int> ids{toggled.at(0).at(0).toInt(), toggled.at(1).at(0).toInt()};
    EXPECT_EQ(ids, (std::set<int>{2, 3}));
    EXPECT_TRUE(toggled.at(0).at(1).toBool());

    // A second call finds nothing left to change and stays silent.
    panel.set_all_checked(true);
    EXPECT_EQ(toggled.count(), 2);

    // Updating a filtered-out id or an unknown id neither changes anything nor emits.
    panel.update_row_checked(4, true);   // filtered out
    panel.update_row_checked(99, true);  // absent
    EXPECT_EQ(toggled.count(), 2);
    // The first update really unchecks row 1 and emits once; the repeat is a no-op.
    panel.update_row_checked(1, false);
    panel.update_row_checked(1, false);
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled.at(2).at(0).toInt(), 1);
    EXPECT_FALSE(toggled.at(2).at(1).toBool());
    EXPECT_FALSE(panel.row(1)->cb()->isChecked());
}

// The handler writes the toggle back and rebuilds the whole panel while set_all_checked is still
// going through the old rows.
TEST(FindingsPanel, RebuildFromAToggleHandlerIsSafe) {
    std::vector<Finding> list{make(1, Category::PESEL, false), make(2, Category::PESEL, false)};
    FindingsPanel panel;
    panel.set_findings(list);
    int rebuilds = 0;
    QObject::connect(&panel, &FindingsPanel::findingToggled, &panel, [&](int id, bool on) {
        for (auto& f : list)
            if (f.id == id) f.accepted = on;
        panel.set_findings(list);
        ++rebuilds;
    });
    panel.set_all_checked(true);
    // Lets any deferred work from the rebuilds run before the results are read.
    QApplication::processEvents();
    // Both unchecked findings still produce their toggle, even though the first rebuild replaced
    // the rows that set_all_checked had started with.
    EXPECT_EQ(rebuilds, 2);
    EXPECT_TRUE(list[0].accepted && list[1].accepted);
    EXPECT_TRUE(panel.row(1)->cb()->isChecked());
}

TEST(FindingsPanel, RowsKeepToTheListWidthAndCutLongLinesVisibly) {
    Finding f = make(1, Category::IBAN);
    f.text = QStringLiteral("PL61 1090 1014 0000 0712 1981 2874");
    f.checksum_valid = true;
    f.confidence = 1.0;
    const QString whole = QStringLiteral("str. 1 · wzorzec · pewność 100%  ✓ suma kontrolna");
    const std::vector<Finding> list{f};
    struct Case {
        int width;
        bool cut;
    };
    // At 250 pixels the detail line cannot fit and must be cut; at 900 it fits whole.
    for (const Case c : {Case{250, true}, Case{900, false}}) {
        SCOPED_TRACE(c.width);
        FindingsPanel panel;
        panel.resize(c.width, 200);
        panel.set_findings(list);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        FindingRow* row = panel.row(1);
        ASSERT_NE(row, nullptr);
        auto* detail = row->findChild<QLabel*>(QStringLiteral("detail_label"));
        ASSERT_NE(detail, nullptr);
        // The row, and the line inside it, end within the list.
        const int visible = panel.list()->viewport()->width();
        // The row must end inside the viewport, so the list never needs to scroll sideways.
        EXPECT_LE(row->geometry().right(), visible - 1);
        // Maps the label's right edge into row coordinates; it must not run past the row.
        EXPECT_LE(detail->mapTo(row, QPoint(detail->width(), 0)).x(), row->width());
        // The label still holds the whole line; a cut one offers it as a tip.
        EXPECT_EQ(detail->text(), whole);
        // Only a cut line carries the full text as a tooltip; a line that fits has none.
        EXPECT_EQ(detail->toolTip(), c.cut ? whole : QString());
    }
}

// A long contract gives thousands of findings, and the window rebuilds the
// list after every change; rows are placed once all their items are listed
// (placing each at once made a rebuild grow with the square of the rows:
// bench_ui_findings times it). Whatever the order of placing, every row
// sits in its own item, in list order, one under another.
TEST(FindingsPanel, ThousandsOfRowsAreRebuiltEachInItsOwnItem) {
    // Every third finding is an e-mail and the rest are PESEL, for 3000 rows with ids 1 to 3000.
    constexpr int kRows = 3000;
    std::vector<Finding> list;
    for (int id = 1; id <= kRows; ++id)
        list.push_back(make(id, id % 3 == 0 ? Category::EMAIL : Category::PESEL));
    FindingsPanel panel;
    panel.resize(400, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // A quarter-size list is set first, so the full set_findings has to replace rows that are
    // already placed.
    panel.set_findings(std::vector<Finding>(list.begin(), list.begin() + kRows / 4));
    panel.set_findings(list);

    // Lets the placing of the rows finish before their widgets and positions are read.
    QApplication::processEvents();
    ASSERT_EQ(panel.list()->count(), kRows);
    for (const int i : {0, 1, 2, kRows / 2, kRows - 1}) {
        SCOPED_TRACE(i);
        // Item i must hold the row of id i + 1, at the start, in the middle and at the end.
        EXPECT_EQ(panel.list()->itemWidget(panel.list()->item(i)), panel.row(i + 1));
    }
    // Adjacent rows do not overlap: each one ends above the top of the next.
    EXPECT_LT(panel.row(1)->geometry().bottom(), panel.row(2)->geometry().top());
    EXPECT_LT(panel.row(2)->geometry().bottom(), panel.row(3)->geometry().top());
    // count() covers all rows, since no filter is set and the ids are distinct.
    EXPECT_EQ(panel.count(), kRows);
}

using kwtest::shown_rows;

// An update after a change of a few findings must leave the list exactly as
// a rebuild from the new list would: rows, order, texts, boxes, the mark.
// Rows of findings the change did not touch are kept, not built again.
TEST(FindingsPanelUpdate, ShowsWhatARebuildWouldAndKeepsUntouchedRows) {
    // Every fourth finding (4, 8, 12) is an e-mail; ids 5 and 10 start unaccepted.
    std::vector<Finding> base;
    for (int id = 1; id <= 12; ++id)
        base.push_back(make(id, id % 4 == 0 ? Category::EMAIL : Category::PESEL, id % 5 != 0));
    using Edit = std::function<void(std::vector<Finding>&)>;
    struct Case {
        const char* name;
        QString filter;
        Edit edit;
        // Ids whose rows the update may build anew; every other id that already had a row must
        // keep the same widget.
        std::set<int> rebuilt;  // rows that may not be kept
    };
    const std::set<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Removes every finding with the given id.
    const auto erase_id = [](std::vector<Finding>& l, int id) {
        l.erase(std::remove_if(l.begin(), l.end(), [id](const Finding& f) { return f.id == id; }), l.end());
    };
    // Returns the finding with this id; each case only asks for ids it knows are present.
    const auto at = [](std::vector<Finding>& l, int id) -> Finding& {
        return *std::find_if(l.begin(), l.end(), [id](const Finding& f) { return f.id == id; });
    };
    const std::vector<Case> cases = {
        {"first deleted", {}, [&](auto& l) { erase_id(l, 1); }, {}},
        {"middle deleted", {}, [&](auto& l) { erase_id(l, 6); }, {}},
        {"last deleted", {}, [&](auto& l) { erase_id(l, 12); }, {}},
        {"black-out drawn", {}, [](auto& l) { l.push_back(make(1000001, Category::INNE)); }, {1000001}},
        {"two added in the middle", {},
         [](auto& l) {
             // The second insert counts positions in the list that already holds 500.
             l.insert(l.begin() + 3, make(500, Category::NIP, false));
             l.insert(l.begin() + 7, make(501, Category::PESEL));
         },
         {500, 501}},
        {"three added at the start", {},
         [](auto& l) {
             l.insert(l.begin(), {make(600, Category::NIP), make(601, Category::INNE, false), make(602, Category::NIP)});
         },
         {600, 601, 602}},
        {"one added after every finding", {},
         [](auto& l) {
             // Runs from the end, so each insert leaves the earlier positions where they were; i
             // from 12 down to 1 places id 700 + i right after the i-th base finding.
             for (std::size_t i = l.size(); i > 0; --i) l.insert(l.begin() + i, make(700 + int(i), Category::INNE));
         },
         {701, 702, 703, 704, 705, 706, 707, 708, 709, 710, 711, 712}},
        {"one changed with a new one beside it", {},
         [&](auto& l) {
             at(l, 5).text = QStringLiteral("nowy tekst");
             // Row 5 may be rebuilt for its new text, while the new row 800 sits right after it.
             l.insert(l.begin() + 5, make(800, Category::NIP));
         },
         {5, 800}},
        {"deleted and added", {},
         [&](auto& l) {
             erase_id(l, 2);
             l.push_back(make(1000002, Category::INNE, false));
         },
         {1000002}},
        // Each thing a row shows, changed alone.
        {"text of one changed", {}, [&](auto& l) { at(l, 3).text = QStringLiteral("inna wartość"); }, {3}},
        {"page of one changed", {}, [&](auto& l) { at(l, 3).page = 7; }, {3}},
        {"confidence of one changed", {}, [&](auto& l) { at(l, 3).confidence = 0.42; }, {3}},
        {"checksum of one found", {}, [&](auto& l) { at(l, 3).checksum_valid = true; }, {3}},
        {"category of one changed", {}, [&](auto& l) { at(l, 5).category = Category::IBAN; }, {5}},
        {"source of one changed", {}, [&](auto& l) { at(l, 9).source = Source::NER; }, {9}},
        {"boxes set from the list", {},
         [&](auto& l) {
             // Only acceptance changes, so every row must be kept and just have its box set.
             at(l, 1).accepted = false;
             at(l, 5).accepted = true;
         },
         {}},
        {"filtered: hidden one added and shown one deleted", QStringLiteral("PESEL"),
         [&](auto& l) {
             // Under the PESEL filter the added e-mail never shows and the deleted id 2 was shown.
             l.push_back(make(1000003, Category::EMAIL));
             erase_id(l, 2);
         },
         {}},
        {"filtered: one leaves the category", QStringLiteral("PESEL"),
         [&](auto& l) { at(l, 3).category = Category::EMAIL; }, {}},
        {"marked one changed", {}, [&](auto& l) { at(l, 8).text = QStringLiteral("poprawiony adres"); }, {8}},
        // Beyond a few rows the list is built anew; it must still read the same.
        {"order changed", {}, [](auto& l) { std::swap(l[2], l[8]); }, all},
        {"ids repeat", {}, [](auto& l) { l.push_back(make(4, Category::NIP)); }, all},
        {"everything replaced", {},
         [](auto& l) {
             for (Finding& f : l) f.text += QStringLiteral(" nowa");
         },
         all},
        {"all deleted", {}, [](auto& l) { l.clear(); }, {}},
    };
    // Each case gets a fresh panel built from base with row 8 marked, and a second panel built
    // straight from the edited list to compare against.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Finding> after = base;
        c.edit(after);
        FindingsPanel updated;
        updated.set_findings(base, c.filter);
        updated.mark_current(8);
        std::map<int, FindingRow*> before_rows;
        // Holds null for ids the filter hides, so those are skipped at the identity check below.
        for (const Finding& f : base) before_rows[f.id] = updated.row(f.id);
        QSignalSpy toggled(&updated, &FindingsPanel::findingToggled);

        updated.update_findings(after, c.filter);

        FindingsPanel rebuilt;
        rebuilt.set_findings(after, c.filter);
        rebuilt.mark_current(8);
        EXPECT_EQ(shown_rows(updated), shown_rows(rebuilt));
        EXPECT_EQ(updated.count(), rebuilt.count());
        EXPECT_EQ(updated.current(), rebuilt.current());
        // An update must never report a toggle, even when acceptance changed.
        EXPECT_EQ(toggled.count(), 0);
        std::map<int, FindingRow*> last_row_of;
        for (int i = 0; i < updated.list()->count(); ++i) {
            auto* row = qobject_cast<FindingRow*>(updated.list()->itemWidget(updated.list()->item(i)));
            ASSERT_NE(row, nullptr);
            const int id = row->finding_id();
            last_row_of[id] = row;
            // A row counts as kept only when the id is outside the case's rebuilt set and it had a
            // row before.
            if (c.rebuilt.count(id) == 0 && before_rows.count(id) != 0 && before_rows[id] != nullptr) {
                EXPECT_EQ(row, before_rows[id]) << "row " << id << " was built again";
            }
        }
        // With repeated ids, row(id) must name the last row showing that id, as set_findings does.
        for (const auto& [id, row] : last_row_of)
            EXPECT_EQ(updated.row(id), row);
    }
}

// On screen: an update keeps where the user has scrolled to (as a rebuild
// does) and the marked row, places new rows where their items are, and lets
// go of the rows it removed.
TEST(FindingsPanelUpdate, OnScreenKeepsScrollAndMarkAndLetsGoOfRemovedRows) {
    std::vector<Finding> base;
    // 300 PESEL findings; every third one starts unaccepted.
    for (int id = 1; id <= 300; ++id) base.push_back(make(id, Category::PESEL, id % 3 != 0));
    std::vector<Finding> after = base;
    // The later position is erased first, so position 99 still holds id 100 when it is erased.
    after.erase(after.begin() + 169);  // id 170, on screen
    after.erase(after.begin() + 99);   // id 100, above it
    // The new NIP finding goes in at position 120 of the list after both erasures.
    after.insert(after.begin() + 120, make(5000, Category::NIP, false));
    after.push_back(make(5001, Category::INNE));

    FindingsPanel updated, rebuilt;
    for (FindingsPanel* p : {&updated, &rebuilt}) {
        p->resize(400, 300);
        p->set_findings(base);
        p->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(p));
        // Both panels start from the same scroll value and the same mark, so any difference
        // afterwards comes from update_findings against set_findings.
        p->list()->verticalScrollBar()->setValue(150);
        p->mark_current(160, false);
    }
    QApplication::processEvents();
    // QPointer turns null once the removed rows are really destroyed.
    QPointer<FindingRow> above = updated.row(100);
    QPointer<FindingRow> on_screen = updated.row(170);
    updated.update_findings(after);
    rebuilt.set_findings(after);
    rebuilt.mark_current(160, false);
    QApplication::processEvents();

    // The update keeps the scroll value the user set, and it matches what a rebuild ends up with.
    EXPECT_EQ(updated.list()->verticalScrollBar()->value(), 150);
    EXPECT_EQ(updated.list()->verticalScrollBar()->value(), rebuilt.list()->verticalScrollBar()->value());
    EXPECT_EQ(updated.current(), std::optional<int>(160));
    EXPECT_EQ(shown_rows(updated), shown_rows(rebuilt));
    // Rows in sight stand where their items are drawn, one under another.
    int shown_rows = 0;
    for (int i = 0; i < updated.list()->count(); ++i) {
        QListWidgetItem* item = updated.list()->item(i);
        const QRect where = updated.list()->visualItemRect(item);
        // Only items that intersect the viewport need a visible, placed row.
        if (!updated.list()->viewport()->rect().intersects(where)) continue;
        auto* row = qobject_cast<FindingRow*>(updated.list()->itemWidget(item));
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(row->finding_id());
        EXPECT_TRUE(row->isVisible());
        // Each visible row's top must coincide with its item's drawn rectangle.
        EXPECT_EQ(row->geometry().top(), where.top());
        ++shown_rows;
    }
    EXPECT_GT(shown_rows, 2);
    // Runs the pending deleteLater calls, after which the rows removed by the update must be gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(above.isNull());
    EXPECT_TRUE(on_screen.isNull());
}
