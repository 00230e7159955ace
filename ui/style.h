#pragma once
// The application's one dark theme: Fusion style, a palette and a style sheet.
// Widgets join the theme through their Qt class and, for a few special looks,
// through their object name: QFrame "Panel", QLabel "PanelTitle",
// QPushButton "Primary", "Ghost" and "Danger".

#include <QString>

class QApplication;
class QToolBar;

namespace ui {

inline const QString ACCENT = QStringLiteral("#4c8dff");
inline const QString ACCENT_HOVER = QStringLiteral("#3f7ce6");
inline const QString BG = QStringLiteral("#1b1c22");
inline const QString PANEL = QStringLiteral("#23252e");
inline const QString PANEL_2 = QStringLiteral("#2a2d38");
inline const QString BORDER = QStringLiteral("#343747");
inline const QString TEXT = QStringLiteral("#e7e8ee");
inline const QString TEXT_DIM = QStringLiteral("#9aa0ad");
inline const QString DANGER = QStringLiteral("#e05252");

// The application-wide style sheet, built once from the constants above.
const QString& qss();

// Sets the Fusion style, the dark palette and the style sheet, in that order.
// Called once, right after the application object is created and named.
void apply_theme(QApplication& app);

// Gives the tool bar's overflow button (shown when a narrow window cannot
// hold every item) an arrow in the text colour; the base style's arrow is
// dark and vanishes on the dark bar.
void style_toolbar_overflow(QToolBar* bar);

}  // namespace ui
