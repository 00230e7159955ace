#include "ui/findings_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QImage>
#include <QPalette>
#include <algorithm>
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

Finding make(int id, Category cat, bool accepted = true) {
    Finding f(cat, QStringLiteral("wartość %1").arg(id), 0, {{1, 2, 3, 4}});
    f.id = id;
    f.accepted = accepted;
    return f;
}

QString label_text(FindingRow* row, const char* name) {
    auto* l = row->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<brak>");
}

}  // namespace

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
    for (const Case& c : cases) {
        Finding f = make(3, Category::PESEL);
        f.page = c.page;
        f.source = c.source;
        f.confidence = c.confidence;
        f.checksum_valid = c.checksum;
        FindingRow row(f);
        EXPECT_EQ(label_text(&row, "detail_label"), c.detail);
    }

    Finding f = make(5, Category::IBAN);
    f.text = QStringLiteral("PL61 1090 1014 0000 0712 1981 2874 i jeszcze dalszy ciąg tekstu");
    FindingRow row(f);
    const QString summary = label_text(&row, "summary_label");
    EXPECT_TRUE(summary.endsWith(QChar(0x2026)));
    EXPECT_LT(summary.size(), f.text.size());
    EXPECT_TRUE(f.text.startsWith(summary.chopped(1)));
    auto* tag = row.findChild<QLabel*>(QStringLiteral("category_tag"));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->text(), QStringLiteral("Nr konta (IBAN)"));
    EXPECT_EQ(tag->height(), 22);
    EXPECT_TRUE(tag->styleSheet().contains(
        QStringLiteral(" color: %1;").arg(core::category_color(Category::IBAN))));
}

TEST(FindingRow, CategoryTagIsATintOfTheCategoryColour) {
    // Over white, a faint tint keeps the category's hue: the dominant channel
    // of the colour stays the dominant channel of the tag's background.
    struct Case { Category category; int dominant; };  // 0 red, 1 green, 2 blue
    const Case cases[] = {{Category::PESEL, 0}, {Category::IBAN, 2}, {Category::TELEFON, 1}};
    for (const Case& c : cases) {
        FindingRow row(make(1, c.category));
        QPalette pal = row.palette();
        pal.setColor(QPalette::Window, Qt::white);
        row.setPalette(pal);
        row.setAutoFillBackground(true);
        row.resize(row.sizeHint());
        row.layout()->activate();
        auto* tag = row.findChild<QLabel*>(QStringLiteral("category_tag"));
        ASSERT_NE(tag, nullptr);
        const QImage img = row.grab().toImage();
        const QColor bg = img.pixelColor(tag->geometry().left() + 3, tag->geometry().center().y());
        const int ch[3] = {bg.red(), bg.green(), bg.blue()};
        SCOPED_TRACE(bg.name().toStdString());
        for (int i = 0; i < 3; ++i) {
            if (i != c.dominant) {
                EXPECT_GT(ch[c.dominant], ch[i]);
            }
        }
        EXPECT_GT(std::min({ch[0], ch[1], ch[2]}), 150);  // faint, not the full colour
    }
}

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
    for (const Case& c : cases) {
        panel.set_findings(list, c.filter);
        SCOPED_TRACE(c.filter.toStdString());
        EXPECT_EQ(panel.count(), static_cast<int>(c.ids.size()));
        ASSERT_EQ(panel.list()->count(), static_cast<int>(c.ids.size()));
        for (int i = 0; i < panel.list()->count(); ++i) {
            auto* row = qobject_cast<FindingRow*>(panel.list()->itemWidget(panel.list()->item(i)));
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->finding_id(), c.ids[i]);
            EXPECT_EQ(panel.row(c.ids[i]), row);
        }
    }
    EXPECT_EQ(panel.list()->selectionMode(), QAbstractItemView::NoSelection);
}

TEST(FindingsPanel, RowsShowAcceptanceAndDuplicateIdsKeepTheLaterRow) {
    std::vector<Finding> list{make(1, Category::PESEL, true), make(2, Category::NIP, false),
                              make(2, Category::EMAIL, true)};
    FindingsPanel panel;
    panel.set_findings(list);
    EXPECT_EQ(panel.list()->count(), 3);
    EXPECT_EQ(panel.count(), 2);
    EXPECT_TRUE(panel.row(1)->cb()->isChecked());
    EXPECT_TRUE(panel.row(2)->cb()->isChecked());  // the later row, the e-mail
    auto* first_dup = qobject_cast<FindingRow*>(panel.list()->itemWidget(panel.list()->item(1)));
    EXPECT_FALSE(first_dup->cb()->isChecked());
}

TEST(FindingsPanel, CheckBoxAndRowClicksAreRelayed) {
    std::vector<Finding> list{make(10, Category::PESEL, true), make(20, Category::NIP, false)};
    FindingsPanel panel;
    panel.resize(400, 300);
    panel.set_findings(list);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy toggled(&panel, &FindingsPanel::findingToggled);
    QSignalSpy selected(&panel, &FindingsPanel::findingSelected);

    FindingRow* row = panel.row(20);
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
    QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(other->width() - 3, other->height() / 2));
    QTest::mouseClick(other, Qt::RightButton, {}, QPoint(other->width() - 3, other->height() / 2));
    ASSERT_EQ(selected.count(), 2);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 10);
    EXPECT_EQ(selected.at(1).at(0).toInt(), 10);
    EXPECT_EQ(toggled.count(), 1);
}

TEST(FindingsPanel, SetAllAndUpdateRowSignalOnlyRealChanges) {
    std::vector<Finding> list{make(1, Category::PESEL, true), make(2, Category::PESEL, false),
                              make(3, Category::PESEL, false), make(4, Category::NIP, false)};
    FindingsPanel panel;
    panel.set_findings(list, QStringLiteral("PESEL"));
    QSignalSpy toggled(&panel, &FindingsPanel::findingToggled);

    panel.set_all_checked(true);
    ASSERT_EQ(toggled.count(), 2);
    std::set<int> ids{toggled.at(0).at(0).toInt(), toggled.at(1).at(0).toInt()};
    EXPECT_EQ(ids, (std::set<int>{2, 3}));
    EXPECT_TRUE(toggled.at(0).at(1).toBool());

    panel.set_all_checked(true);
    EXPECT_EQ(toggled.count(), 2);

    panel.update_row_checked(4, true);   // filtered out
    panel.update_row_checked(99, true);  // absent
    EXPECT_EQ(toggled.count(), 2);
    panel.update_row_checked(1, false);
    panel.update_row_checked(1, false);
    ASSERT_EQ(toggled.count(), 3);
    EXPECT_EQ(toggled.at(2).at(0).toInt(), 1);
    EXPECT_FALSE(toggled.at(2).at(1).toBool());
    EXPECT_FALSE(panel.row(1)->cb()->isChecked());
}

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
    QApplication::processEvents();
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
        EXPECT_LE(row->geometry().right(), visible - 1);
        EXPECT_LE(detail->mapTo(row, QPoint(detail->width(), 0)).x(), row->width());
        // The label still holds the whole line; a cut one offers it as a tip.
        EXPECT_EQ(detail->text(), whole);
        EXPECT_EQ(detail->toolTip(), c.cut ? whole : QString());
    }
}

// A long contract gives thousands of findings, and the window rebuilds the
// list after every change; rows are placed once all their items are listed
// (placing each at once made a rebuild grow with the square of the rows:
// bench_ui_findings times it). Whatever the order of placing, every row
// sits in its own item, in list order, one under another.
TEST(FindingsPanel, ThousandsOfRowsAreRebuiltEachInItsOwnItem) {
    constexpr int kRows = 3000;
    std::vector<Finding> list;
    for (int id = 1; id <= kRows; ++id)
        list.push_back(make(id, id % 3 == 0 ? Category::EMAIL : Category::PESEL));
    FindingsPanel panel;
    panel.resize(400, 300);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    panel.set_findings(std::vector<Finding>(list.begin(), list.begin() + kRows / 4));
    panel.set_findings(list);

    QApplication::processEvents();
    ASSERT_EQ(panel.list()->count(), kRows);
    for (const int i : {0, 1, 2, kRows / 2, kRows - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(panel.list()->itemWidget(panel.list()->item(i)), panel.row(i + 1));
    }
    EXPECT_LT(panel.row(1)->geometry().bottom(), panel.row(2)->geometry().top());
    EXPECT_LT(panel.row(2)->geometry().bottom(), panel.row(3)->geometry().top());
    EXPECT_EQ(panel.count(), kRows);
}
