#pragma once
// Small dialogs and widgets of the interface and the program's identity:
// ColorButton, AddTextDialog, FindRedactDialog, AboutDialog.
// Dialogs are modal (run with exec()) and return plain values.
//
// Object names of the children (for tests and the window):
//   AddTextDialog: "text_edit" (QPlainTextEdit), "font_combo", "size_spin",
//     "bold_check", "italic_check", "color_button", "Danger" (delete button,
//     only when editing), "button_box".
//   FindRedactDialog: "phrase_edit", "button_box".
//   AboutDialog: "about_link" (rich-text label), "button_box".

#include "core/models.h"

#include <QColor>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace ui {

inline const QString APP_NAME = QStringLiteral("Kwerdal");
inline const QString APP_VERSION = QStringLiteral("1.3");
inline const QString AUTHOR = QStringLiteral("Tobrany");
inline const QString AUTHOR_MAIL = QStringLiteral("kontakt@tobrany.pl");

// A message box with one OK button whose text is shown as written: file
// names, typed phrases and error texts come from outside the program and
// are never read as rich text ("<b>" in a phrase stays "<b>").
void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// Font display names in registry order; fills every font combo box.
const QStringList& font_families();

// Font token for a display name (or family key) and the style switches.
QString font_code(const QString& family, bool bold, bool italic);
core::Rgb qcolor_to_rgb(const QColor& c);
QColor rgb_to_qcolor(const core::Rgb& c);

// A swatch button holding one colour; a click opens the colour dialog.
// No signal of its own: holders read color() / rgb() when they need it.
class ColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorButton(const QColor& color,
                         const QString& label = QStringLiteral("Wybierz kolor"),
                         QWidget* parent = nullptr);
    QColor color() const { return color_; }
    // Invalid colours are ignored.
    void set_color(const QColor& c);
    core::Rgb rgb() const { return qcolor_to_rgb(color_); }
    // "#000000" on light colours (luminance > 0.6), "#ffffff" otherwise.
    static QString text_color_for(const QColor& c);

private:
    void pick();
    void _refresh();
    QColor color_;
};

// What AddTextDialog returns: a TextMarker without page, position and width.
struct TextValue {
    QString text;  // exactly as typed
    int size = 12;
    QString fontname;
    QString family;
    bool bold = false;
    bool italic = false;
    core::Rgb color{0, 0, 0};
};

// Adds a text stamp, or edits one when a marker is given. After an accepted
// run read deleted() first; when false, value().
class AddTextDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddTextDialog(QWidget* parent = nullptr, const core::TextMarker* marker = nullptr);
    bool deleted() const { return deleted_; }
    TextValue value() const;

private:
    bool deleted_ = false;
    QPlainTextEdit* edit_;
    QComboBox* font_combo_;
    QSpinBox* size_spin_;
    QCheckBox* bold_check_;
    QCheckBox* italic_check_;
    ColorButton* color_button_;
};

// Asks for a phrase to black out on every page; value() is trimmed.
class FindRedactDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindRedactDialog(QWidget* parent = nullptr);
    QString value() const;

private:
    QLineEdit* edit_;
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace ui
