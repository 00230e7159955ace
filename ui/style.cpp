#include "ui/style.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QStyleFactory>

namespace ui {

namespace {

QString build_qss() {
    // A combo box without a drawn arrow does not read as a list to open, so
    // it gets the same downward triangle as the spin box.
    //
    // The spin box arrows are the classic border triangle. Their side borders
    // are rgba(0, 0, 0, 1) rather than transparent: Qt draws no mitred corner
    // next to a fully transparent edge, so "transparent" gives a bar instead
    // of a triangle, while alpha 1 of 255 is invisible and keeps the mitre.
    //
    // The tool bar is packed tighter than the other buttons (padding 9 and
    // spacing 2 instead of 12 and 6): with a wide fallback font such as
    // DejaVu Sans its eleven labels otherwise need about 1500 pixels, and the
    // last ones vanish in a 1360-pixel window. What still does not fit in a
    // narrower window sits behind Qt's overflow button, which gets no
    // padding (it is only 12 pixels wide) so its arrow shows. Disabled tool
    // buttons are dimmed like other disabled buttons.
    //
    // The status bar's labels are named once more: the rule for every widget
    // (*) would otherwise give them the normal text colour.
    //
    // Dialog buttons carry no icons: the base style's coloured stock icons
    // clash with the flat dark buttons.
    //
    // Placeholders are replaced longest name first, so %PANEL_2% is never
    // mistaken for %PANEL% followed by text.
    QString s = QStringLiteral(R"(
* { font-family: "Segoe UI", "Inter", "Roboto", sans-serif; font-size: 13px; color: %TEXT%; outline: none; }
QMainWindow, QDialog { background: %BG%; }
QToolBar { background: %PANEL%; border: none; border-bottom: 1px solid %BORDER%; padding: 6px 4px; spacing: 2px; }
QToolBar QToolButton { background: transparent; padding: 7px 9px; border-radius: 8px; color: %TEXT%; }
QToolBar QToolButton:hover { background: %PANEL_2%; }
QToolBar QToolButton:checked { background: %ACCENT%; color: white; }
QToolBar QToolButton:disabled { color: %TEXT_DIM%; }
QToolBar QToolButton#qt_toolbar_ext_button { padding: 0px; border-radius: 4px; }
QToolBar::separator { background: %BORDER%; width: 1px; margin: 4px 3px; }
QMenuBar { background: %PANEL%; border-bottom: 1px solid %BORDER%; }
QMenuBar::item { padding: 6px 12px; background: transparent; }
QMenuBar::item:selected { background: %PANEL_2%; border-radius: 6px; }
QMenu { background: %PANEL%; border: 1px solid %BORDER%; padding: 6px; }
QMenu::item { padding: 7px 24px; border-radius: 6px; }
QMenu::item:selected { background: %ACCENT%; color: white; }
QMenu::separator { height: 1px; background: %BORDER%; margin: 6px 8px; }
QFrame#Panel { background: %PANEL%; border: 1px solid %BORDER%; border-radius: 12px; }
QLabel#PanelTitle { font-size: 12px; font-weight: 600; color: %TEXT_DIM%; padding: 2px 2px 6px 2px; letter-spacing: 0.3px; }
QPushButton { background: %PANEL_2%; border: 1px solid %BORDER%; border-radius: 9px; padding: 9px 14px; color: %TEXT%; }
QPushButton:hover { border-color: %ACCENT%; }
QPushButton:disabled { color: %TEXT_DIM%; background: %PANEL%; }
QPushButton#Primary { background: %ACCENT%; border: none; color: white; font-weight: 600; }
QPushButton#Primary:hover { background: %ACCENT_HOVER%; }
QPushButton#Primary:disabled { background: #33405a; color: #9fb2d6; }
QPushButton#Danger { background: transparent; border: 1px solid %DANGER%; color: %DANGER%; }
QPushButton#Ghost { background: transparent; border: 1px solid %BORDER%; }
QPushButton#Ghost:hover { border-color: %ACCENT%; color: %ACCENT%; }
QComboBox { background: %PANEL_2%; border: 1px solid %BORDER%; border-radius: 8px; padding: 8px 12px; }
QComboBox:hover { border-color: %ACCENT%; }
QComboBox QAbstractItemView { background: %PANEL%; border: 1px solid %BORDER%; selection-background-color: %ACCENT%; selection-color: white; padding: 4px; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { width: 0px; height: 0px; border-left: 5px solid rgba(0, 0, 0, 1); border-right: 5px solid rgba(0, 0, 0, 1); border-top: 6px solid %TEXT%; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox { background: %PANEL_2%; border: 1px solid %BORDER%; border-radius: 8px; padding: 8px 10px; selection-background-color: %ACCENT%; }
QLineEdit:focus, QTextEdit:focus, QSpinBox:focus { border-color: %ACCENT%; }
QSpinBox { padding-right: 22px; min-height: 20px; }
QSpinBox::up-button, QSpinBox::down-button { subcontrol-origin: border; width: 18px; background: %PANEL%; border-left: 1px solid %BORDER%; }
QSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 8px; border-bottom: 1px solid %BORDER%; }
QSpinBox::down-button { subcontrol-position: bottom right; border-bottom-right-radius: 8px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background: %ACCENT%; }
QSpinBox::up-arrow { width: 0px; height: 0px; border-left: 5px solid rgba(0, 0, 0, 1); border-right: 5px solid rgba(0, 0, 0, 1); border-bottom: 6px solid %TEXT%; }
QSpinBox::down-arrow { width: 0px; height: 0px; border-left: 5px solid rgba(0, 0, 0, 1); border-right: 5px solid rgba(0, 0, 0, 1); border-top: 6px solid %TEXT%; }
QListWidget { background: %PANEL%; border: 1px solid %BORDER%; border-radius: 10px; padding: 4px; }
QListWidget::item { padding: 2px; border-radius: 8px; }
QListWidget::item:selected { background: %PANEL_2%; }
QCheckBox { spacing: 8px; }
QCheckBox::indicator, QRadioButton::indicator { width: 18px; height: 18px; border-radius: 5px; border: 1px solid %BORDER%; background: %PANEL_2%; }
QCheckBox::indicator:checked { background: %ACCENT%; border-color: %ACCENT%; image: url(none); }
QRadioButton::indicator { border-radius: 9px; }
QRadioButton::indicator:checked { background: %ACCENT%; border-color: %ACCENT%; }
QScrollBar:vertical { background: %PANEL%; width: 13px; margin: 2px; border-radius: 6px; }
QScrollBar::handle:vertical { background: #3a4055; border-radius: 6px; min-height: 34px; }
QScrollBar::handle:vertical:hover { background: %ACCENT%; }
QScrollBar::handle:vertical:pressed { background: %ACCENT_HOVER%; }
QScrollBar:horizontal { background: %PANEL%; height: 13px; margin: 2px; border-radius: 6px; }
QScrollBar::handle:horizontal { background: #3a4055; border-radius: 6px; min-width: 34px; }
QScrollBar::handle:horizontal:hover { background: %ACCENT%; }
QScrollBar::handle:horizontal:pressed { background: %ACCENT_HOVER%; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; background: none; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: %PANEL%; }
QStatusBar { background: %PANEL%; border-top: 1px solid %BORDER%; color: %TEXT_DIM%; }
QStatusBar QLabel { color: %TEXT_DIM%; }
QProgressBar { background: %PANEL_2%; border: 1px solid %BORDER%; border-radius: 7px; text-align: center; height: 16px; color: %TEXT%; }
QProgressBar::chunk { background: %ACCENT%; border-radius: 6px; }
QToolTip { background: %PANEL_2%; color: %TEXT%; border: 1px solid %BORDER%; padding: 6px 8px; border-radius: 6px; }
QGraphicsView { background: #14151a; border: 1px solid %BORDER%; border-radius: 10px; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
)");
    const std::pair<const char16_t*, const QString*> names[] = {
        {u"%ACCENT_HOVER%", &ACCENT_HOVER}, {u"%ACCENT%", &ACCENT},   {u"%PANEL_2%", &PANEL_2},
        {u"%PANEL%", &PANEL},               {u"%BORDER%", &BORDER},   {u"%TEXT_DIM%", &TEXT_DIM},
        {u"%TEXT%", &TEXT},                 {u"%DANGER%", &DANGER},   {u"%BG%", &BG},
    };
    for (const auto& [name, value] : names) s.replace(QString::fromUtf16(name), *value);
    return s.trimmed();
}

}  // namespace

const QString& qss() {
    static const QString sheet = build_qss();
    return sheet;
}

void apply_theme(QApplication& app) {
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(BG));
    pal.setColor(QPalette::Base, QColor(PANEL));
    pal.setColor(QPalette::AlternateBase, QColor(PANEL_2));
    pal.setColor(QPalette::Text, QColor(TEXT));
    pal.setColor(QPalette::WindowText, QColor(TEXT));
    pal.setColor(QPalette::Button, QColor(PANEL_2));
    pal.setColor(QPalette::ButtonText, QColor(TEXT));
    pal.setColor(QPalette::Highlight, QColor(ACCENT));
    pal.setColor(QPalette::HighlightedText, QColor(QStringLiteral("#ffffff")));
    pal.setColor(QPalette::ToolTipBase, QColor(PANEL_2));
    pal.setColor(QPalette::ToolTipText, QColor(TEXT));
    app.setPalette(pal);
    app.setStyleSheet(qss());
}

void style_toolbar_overflow(QToolBar* bar) {
    auto* button = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    if (button == nullptr)
        return;
    // Two chevrons pointing right, drawn at twice the size for sharp edges.
    QPixmap pix(36, 36);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(TEXT), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const int x : {9, 19}) {
        const QPointF chevron[] = {{qreal(x), 10.0}, {x + 8.0, 18.0}, {qreal(x), 26.0}};
        p.drawPolyline(chevron, 3);
    }
    p.end();
    pix.setDevicePixelRatio(2.0);
    button->setIcon(QIcon(pix));
}

}  // namespace ui
