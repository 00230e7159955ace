/*
 * Checks the look that ui::apply_theme gives the whole application: palette roles, the style
 * sheet, and how buttons, check boxes, focused editors, spin box and combo box arrows, the text
 * dialog's delete button, the toolbar and the status bar are drawn. Most tests show a small
 * dialog, grab it as an image and compare sampled pixels with the theme's colour constants. The
 * pixel helper maps a point from a widget into its host's image, arrow_rows measures a drawn
 * triangle row by row, and toolbar_state lists the toolbar actions the user cannot see whole. The
 * theme is applied once for the suite, so every test draws with it, and a test that changes the
 * sheet has to put ui::qss() back.
 */
#include "ui/style.h"

#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/side_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QComboBox>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <vector>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Themed : ::testing::Test {
    // The theme is applied once, to the application object, for the whole suite.
    static void SetUpTestSuite() { ui::apply_theme(*qApp); }
};

// The whole host is grabbed, so a transparent widget shows its parent's background. The point is
// scaled by the image's device pixel ratio: at ratio 2, host point (100, 40) reads image pixel
// (200, 80).
QColor pixel(QWidget* host, QWidget* w, QPoint p) {
    const QImage img = host->grab().toImage();
    const QPoint at = w->mapTo(host, p) * img.devicePixelRatio();
    return img.pixelColor(at);
}

}  // namespace

TEST_F(Themed, PaletteAndStyle) {
    // The sheet wraps the style; without it the base style shows its name.
    qApp->setStyleSheet(QString());
    EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
    qApp->setStyleSheet(ui::qss());
    const QPalette pal = QApplication::palette();
    struct Case { QPalette::ColorRole role; QString colour; };
    const Case cases[] = {
        {QPalette::Window, ui::BG},          {QPalette::Base, ui::PANEL},
        {QPalette::AlternateBase, ui::PANEL_2}, {QPalette::Text, ui::TEXT},
        {QPalette::WindowText, ui::TEXT},    {QPalette::Button, ui::PANEL_2},
        {QPalette::ButtonText, ui::TEXT},    {QPalette::Highlight, ui::ACCENT},
        {QPalette::HighlightedText, QStringLiteral("#ffffff")}, {QPalette::ToolTipBase, ui::PANEL_2},
        {QPalette::ToolTipText, ui::TEXT},
    };
    for (const Case& c : cases) EXPECT_EQ(pal.color(c.role), QColor(c.colour)) << int(c.role);
    EXPECT_EQ(qApp->styleSheet(), ui::qss());
    // Every colour name was substituted.
    EXPECT_FALSE(ui::qss().contains(QLatin1Char('%')));
}

// Each case uses a fresh dialog. The sample at (80, 20) is the centre of the 160×40 button. The
// dialog corner at (5, 5) must be BG, which is why the transparent Ghost and Danger buttons are
// expected to read BG.
TEST_F(Themed, ButtonsAreDrawnInTheirRoleColours) {
    struct Case { QString name; bool enabled; QString background; };
    const Case cases[] = {
        {QString(), true, ui::PANEL_2},
        {QString(), false, ui::PANEL},
        {QStringLiteral("Primary"), true, ui::ACCENT},
        {QStringLiteral("Primary"), false, QStringLiteral("#33405a")},
        {QStringLiteral("Ghost"), true, ui::BG},   // transparent over the dialog
        {QStringLiteral("Danger"), true, ui::BG},
    };
    for (const Case& c : cases) {
        QDialog host;
        host.resize(200, 80);
        auto* b = new QPushButton(&host);
        b->setObjectName(c.name);
        b->setEnabled(c.enabled);
        b->setGeometry(20, 20, 160, 40);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        SCOPED_TRACE(c.name.toStdString() + (c.enabled ? " enabled" : " disabled"));
        EXPECT_EQ(pixel(&host, b, QPoint(80, 20)).name(), c.background);
        EXPECT_EQ(pixel(&host, &host, QPoint(5, 5)).name(), ui::BG);
    }
    // Text colour of the disabled buttons.
    QPushButton primary;
    primary.setObjectName(QStringLiteral("Primary"));
    primary.setEnabled(false);
    // ensurePolished applies the sheet to the palette without the button being shown.
    primary.ensurePolished();
    EXPECT_EQ(primary.palette().color(QPalette::Disabled, QPalette::ButtonText).name(), QStringLiteral("#9fb2d6"));
    QPushButton plain;
    plain.setEnabled(false);
    plain.ensurePolished();
    EXPECT_EQ(plain.palette().color(QPalette::Disabled, QPalette::ButtonText).name(), ui::TEXT_DIM);
}

TEST_F(Themed, CheckedCheckBoxIsAFilledAccentSquare) {
    QDialog host;
    host.resize(200, 60);
    auto* cb = new QCheckBox(QString(), &host);
    cb->setGeometry(10, 10, 60, 30);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QStyleOptionButton opt;
    opt.initFrom(cb);
    // The sample point is the centre of the indicator as the style places it. grab() draws the
    // current state, so the checked colour can be read right after setChecked.
    const QPoint centre = cb->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, cb).center();
    EXPECT_EQ(pixel(&host, cb, centre).name(), ui::PANEL_2);
    cb->setChecked(true);
    EXPECT_EQ(pixel(&host, cb, centre).name(), ui::ACCENT);
}

TEST_F(Themed, FocusedEditorsGetAnAccentBorderExceptPlainText) {
    struct Case { QWidget* (*make)(QWidget*); QString border; };
    const Case cases[] = {
        {[](QWidget* p) -> QWidget* { return new QLineEdit(p); }, ui::ACCENT},
        {[](QWidget* p) -> QWidget* { return new QPlainTextEdit(p); }, ui::BORDER},
    };
    for (const Case& c : cases) {
        QDialog host;
        host.resize(300, 120);
        QWidget* w = c.make(&host);
        w->setGeometry(20, 20, 200, 60);
        host.show();
        // The window must be active for setFocus to give the editor focus. The sample at (100, 0)
        // lies on the editor's top border.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
        w->setFocus();
        ASSERT_TRUE(w->hasFocus());
        EXPECT_EQ(pixel(&host, w, QPoint(100, 0)).name(), c.border);
    }
}

namespace {

// Widths, row by row, of the pixels in `area` drawn in the arrow colour.
std::vector<int> arrow_rows(const QImage& img, const QRect& area, const QColor& colour) {
    // A pixel counts when the summed channel differences from the arrow colour are under 60. Rows
    // with no match are dropped, so the vector holds the arrow's rows from top to bottom. For
    // example, an upward arrow might give 1, 3, 5.
    std::vector<int> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int n = 0;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - colour.red()) + std::abs(p.green() - colour.green()) +
                    std::abs(p.blue() - colour.blue()) < 60)
                ++n;
        }
        if (n > 0) rows.push_back(n);
    }
    return rows;
}

}  // namespace

TEST_F(Themed, SpinBoxArrowsAreTriangles) {
    QDialog host;
    host.resize(200, 80);
    auto* spin = new QSpinBox(&host);
    spin->setGeometry(20, 20, 100, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QStyleOptionSpinBox opt;
    opt.initFrom(spin);
    // SC_All tells subControlRect that every part of the spin box is present.
    opt.subControls = QStyle::SC_All;
    const QImage img = spin->grab().toImage();
    struct Case { QStyle::SubControl part; bool widens_downwards; };
    for (const Case& c : {Case{QStyle::SC_SpinBoxUp, true}, Case{QStyle::SC_SpinBoxDown, false}}) {
        const QRect area = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, c.part, spin);
        const std::vector<int> rows = arrow_rows(img, area, QColor(ui::TEXT));
        ASSERT_GE(rows.size(), 3u) << "no arrow drawn";
        // An up arrow must be more than 2 pixels wider at its last row than at its first, and a
        // down arrow the reverse.
        if (c.widens_downwards)
            EXPECT_LT(rows.front() + 2, rows.back());
        else
            EXPECT_GT(rows.front(), rows.back() + 2);
    }
}

TEST_F(Themed, DeleteButtonOfTheTextDialogHasTheDangerLook) {
    core::TextMarker m;
    m.text = QStringLiteral("x");
    m.family = QStringLiteral("Arial");
    // The dialog's delete button is found by its object name "Danger". The sample at x = 4,
    // mid-height, reads the inside, and the one at the top edge's middle reads the outline.
    ui::AddTextDialog d(nullptr, &m);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    auto* del = d.findChild<QPushButton*>(QStringLiteral("Danger"));
    ASSERT_NE(del, nullptr);
    // Transparent inside, a DANGER outline, DANGER text.
    EXPECT_EQ(pixel(&d, del, QPoint(4, del->height() / 2)).name(), ui::BG);
    EXPECT_EQ(pixel(&d, del, QPoint(del->width() / 2, 0)).name(), ui::DANGER);
    EXPECT_EQ(del->palette().color(QPalette::ButtonText).name(), ui::DANGER);
}

TEST_F(Themed, ComboBoxShowsADownwardArrow) {
    QDialog host;
    host.resize(240, 80);
    auto* combo = new QComboBox(&host);
    combo->addItems({QStringLiteral("Arial"), QStringLiteral("Times")});
    combo->setGeometry(20, 20, 160, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.subControls = QStyle::SC_All;
    const QRect area = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, combo);
    const std::vector<int> rows = arrow_rows(combo->grab().toImage(), area, QColor(ui::TEXT));
    ASSERT_GE(rows.size(), 3u) << "no arrow drawn";
    // Wider at the top than at the bottom means the arrow points down.
    EXPECT_GT(rows.front(), rows.back() + 2);
}

namespace {

// What the user can reach in the toolbar: the buttons shown whole inside it,
// and the overflow button Qt adds when some do not fit.
struct ToolbarState {
    QStringList cut_off;  // texts of actions not shown in full
    QToolButton* overflow = nullptr;
};

// Separators are skipped, as is any widget that is not a tool button. An action is cut off when
// its button is hidden or its geometry is not fully inside the bar's rectangle. The overflow
// button is found by the object name Qt gives it.
ToolbarState toolbar_state(QToolBar* bar) {
    ToolbarState st;
    for (QAction* a : bar->actions()) {
        if (a->isSeparator()) continue;
        QWidget* w = bar->widgetForAction(a);
        if (w == nullptr || qobject_cast<QToolButton*>(w) == nullptr) continue;  // the spacer
        if (!w->isVisible() || !bar->rect().contains(w->geometry())) st.cut_off << a->text();
    }
    st.overflow = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    return st;
}

}  // namespace

TEST_F(Themed, ToolbarFitsTheWindowAndOverflowStaysUsable) {
    QTemporaryDir dir;
    ui::MainWindow w(nullptr, dir.filePath(QStringLiteral("prefs.ini")));
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("toolbar"));
    ASSERT_NE(bar, nullptr);
    // The starting width and a little more: every item is shown whole.
    for (int width : {1360, 1400}) {
        SCOPED_TRACE(width);
        w.resize(width, 880);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        const ToolbarState st = toolbar_state(bar);
        EXPECT_TRUE(st.cut_off.isEmpty()) << "toolbar " << bar->sizeHint().width() << " px wide needed; cut off: "
                                          << st.cut_off.join(QStringLiteral(", ")).toStdString();
        // The overflow button may not exist when everything fits. If it does exist, it must be
        // hidden.
        if (st.overflow) {
            EXPECT_FALSE(st.overflow->isVisible());
        }
    }
    // Without a document the document actions are disabled and look it.
    QWidget* analyse = bar->widgetForAction(w.act_analyze);
    QWidget* open = bar->widgetForAction(w.act_open);
    ASSERT_FALSE(analyse->isEnabled());
    ASSERT_TRUE(open->isEnabled());
    EXPECT_EQ(analyse->palette().color(QPalette::Disabled, QPalette::ButtonText).name(), ui::TEXT_DIM);
    EXPECT_EQ(open->palette().color(QPalette::Active, QPalette::ButtonText).name(), ui::TEXT);

    // A narrow window: what no longer fits is behind an overflow button that
    // can be seen and opens a menu with the missing actions.
    w.resize(900, 700);
    QApplication::processEvents();
    const ToolbarState narrow = toolbar_state(bar);
    ASSERT_FALSE(narrow.cut_off.isEmpty());
    ASSERT_NE(narrow.overflow, nullptr);
    ASSERT_TRUE(narrow.overflow->isVisible());
    ASSERT_TRUE(bar->rect().contains(narrow.overflow->geometry()));
    // Drawn: the button's picture is not just the toolbar's background.
    const QImage img = narrow.overflow->grab().toImage();
    // Pixels with lightness above 120 are counted. More than 4 means something brighter than the
    // dark background was drawn.
    int marked = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) marked += img.pixelColor(x, y).lightness() > 120;
    EXPECT_GT(marked, 4) << "the overflow button cannot be seen";
    // Pressing it brings out every item that was cut off.
    QTest::mouseClick(narrow.overflow, Qt::LeftButton);
    for (const QString& text : narrow.cut_off) {
        SCOPED_TRACE(text.toStdString());
        QAction* action = nullptr;
        // If several actions share the text, the last one wins.
        for (QAction* a : bar->actions())
            if (a->text() == text) action = a;
        ASSERT_NE(action, nullptr);
        const auto reachable = [&] {
            if (bar->widgetForAction(action)->isVisible()) return true;
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->actions().contains(action);
        };
        EXPECT_TRUE(QTest::qWaitFor(reachable, 2000));
    }
    // Any popup still open is closed so it does not outlive the test.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

TEST_F(Themed, StatusBarTextIsDimmed) {
    QTemporaryDir dir;
    ui::MainWindow w(nullptr, dir.filePath(QStringLiteral("prefs.ini")));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    for (QLabel* label : {w.status_file, w.status_page, w.status_ai}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->palette().color(QPalette::WindowText).name(), ui::TEXT_DIM);
    }
    // A plain label elsewhere keeps the normal colour.
    QLabel* suffix = nullptr;
    // The suffix label is found by its text, since the test uses no object name for it.
    for (QLabel* l : w.right->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Sufiks pliku:")) suffix = l;
    ASSERT_NE(suffix, nullptr);
    EXPECT_EQ(suffix->palette().color(QPalette::WindowText).name(), ui::TEXT);
}
