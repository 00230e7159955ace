/*
 * Exercises ColorButton, AddTextDialog, FindRedactDialog and AboutDialog: their titles, the child
 * widgets found by object name, their defaults and the values they return. Modal runs are driven
 * by answer_modal. It must be called before the exec() or click() that opens the dialog, because
 * it polls on a timer from the event loop that call starts and acts on whatever modal widget is
 * active. Child widgets are looked up by object name, so renaming an object in the dialogs breaks
 * these tests.
 */
#include "ui/dialogs.h"

#include "core/fonts.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

using ui::AddTextDialog;
using ui::ColorButton;

namespace {

// Answers the next modal dialog once it is shown: `act` gets the dialog.
// Polls for up to three seconds.
void answer_modal(std::function<void(QWidget*)> act) {
    // Parented to qApp so the timer outlives this function's frame; it deletes itself once done.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    // 300 ticks of 10 ms give about three seconds; the shared_ptr lets the copied lambda count
    // down one value across ticks.
    auto left = std::make_shared<int>(300);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, left] {
        QWidget* w = QApplication::activeModalWidget();
        const bool ready = w && w->isVisible();
        // Keeps waiting while no visible modal widget exists and ticks remain; once the count runs
        // out it falls through, stops the timer and skips act.
        if (!ready && --*left > 0) return;
        timer->stop();
        // deleteLater rather than delete, since this runs inside the timer's own timeout handler.
        timer->deleteLater();
        if (ready) act(w);
    });
    timer->start();
}

// Returns null when no child named button_box exists or when the box holds no button of that kind.
QPushButton* button_of(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"));
    return box ? box->button(which) : nullptr;
}

// Uses EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
// value; the missing name is printed.
template <class T>
T* child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

}  // namespace

// The cases imply black text once luminance, 0.299 R + 0.587 G + 0.114 B, passes a threshold
// between 0.587 and 0.7. Green at 0.587 and grey at 0.5 get white text, while grey at 0.7 and
// yellow at 0.886 get black.
TEST(ColorButton, TextColourFollowsLuminance) {
    struct Case { QColor colour; QString text; };
    const Case cases[] = {
        {QColor(255, 255, 255), QStringLiteral("#000000")},
        {QColor(0, 255, 0), QStringLiteral("#ffffff")},           // L = 0.587
        {QColor::fromRgbF(0.7f, 0.7f, 0.7f), QStringLiteral("#000000")},
        {QColor::fromRgbF(0.5f, 0.5f, 0.5f), QStringLiteral("#ffffff")},
        {QColor(0, 0, 0), QStringLiteral("#ffffff")},
        {QColor(255, 255, 0), QStringLiteral("#000000")},         // L = 0.886
        {QColor(255, 0, 0), QStringLiteral("#ffffff")},           // L = 0.299
    };
    for (const Case& c : cases) {
        ColorButton b(c.colour);
        const QString sheet = b.styleSheet();
        SCOPED_TRACE(c.colour.name().toStdString());
        // Each sheet must carry the text colour, the background as the colour's #rrggbb name and a
        // fixed border.
        EXPECT_TRUE(sheet.contains(QStringLiteral("color: %1;").arg(c.text))) << sheet.toStdString();
        EXPECT_TRUE(sheet.contains(QStringLiteral("background: %1;").arg(c.colour.name())));
        EXPECT_TRUE(sheet.contains(QStringLiteral("border: 1px solid #343747;")));
    }
}

TEST(ColorButton, SetColorIgnoresInvalidAndRgbIsFloats) {
    // An empty QString as the label leaves the button without text; the default label is checked
    // at the end.
    ColorButton b(QColor(255, 0, 0), QString());
    EXPECT_TRUE(b.text().isEmpty());
    // An invalid QColor is ignored, so the red set at construction remains.
    b.set_color(QColor());
    EXPECT_EQ(b.color(), QColor(255, 0, 0));
    b.set_color(QColor(255, 255, 255));
    // set_color also refreshes the style sheet: white switches the text to black.
    EXPECT_TRUE(b.styleSheet().contains(QStringLiteral("color: #000000;")));
    // rgb() gives each channel as a fraction of 255: 51 gives 0.2, 102 gives 0.4 and 255 gives
    // 1.0.
    const core::Rgb rgb = ColorButton(QColor(51, 102, 255)).rgb();
    EXPECT_NEAR(rgb.r, 0.2, 1e-6);
    EXPECT_NEAR(rgb.g, 0.4, 1e-6);
    EXPECT_NEAR(rgb.b, 1.0, 1e-6);
    EXPECT_EQ(ColorButton(QColor(0, 0, 0)).text(), QStringLiteral("Wybierz kolor"));
}

TEST(ColorButton, ClickPicksAColourAndCancelKeepsIt) {
    struct Case { bool accept; QColor expected; };
    // One case accepts the picker after it was changed to #123456 and one rejects it; only
    // acceptance stores the new colour.
    const Case cases[] = {{true, QColor(0x12, 0x34, 0x56)}, {false, QColor(200, 10, 10)}};
    for (const Case& c : cases) {
        ColorButton b(QColor(200, 10, 10));
        QString title;
        // Installed before click(), which opens the modal colour dialog and returns only once it
        // closes.
        answer_modal([&](QWidget* w) {
            auto* dlg = qobject_cast<QColorDialog*>(w);
            ASSERT_NE(dlg, nullptr);
            title = dlg->windowTitle();
            // The picker opens preset to the button's current colour.
            EXPECT_EQ(dlg->currentColor(), QColor(200, 10, 10));
            dlg->setCurrentColor(QColor(0x12, 0x34, 0x56));
            c.accept ? dlg->accept() : dlg->reject();
        });
        b.click();
        EXPECT_EQ(title, QStringLiteral("Wybierz kolor"));
        EXPECT_EQ(b.color(), c.expected);
        // The style sheet follows the colour that results from either choice.
        EXPECT_TRUE(b.styleSheet().contains(c.expected.name()));
    }
}

TEST(AddTextDialog, NewTextDefaultsAndValueExactlyAsTyped) {
    AddTextDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Dopisz tekst do dokumentu"));
    EXPECT_EQ(d.minimumWidth(), 460);
    // With no marker the dialog is in add mode, and no delete button named Danger exists.
    EXPECT_EQ(d.findChild<QPushButton*>(QStringLiteral("Danger")), nullptr);
    bool prompt = false;
    for (auto* l : d.findChildren<QLabel*>())
        prompt |= l->text() == QStringLiteral("Tekst do wstawienia w wskazanym miejscu:");
    EXPECT_TRUE(prompt);
    auto* edit = child<QPlainTextEdit>(&d, "text_edit");
    EXPECT_EQ(edit->placeholderText(), QStringLiteral("Wpisz lub wklej treść…"));
    EXPECT_EQ(edit->height(), 84);
    auto* combo = child<QComboBox>(&d, "font_combo");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // The font list must match core::display_names() item by item and in order.
    EXPECT_EQ(items, core::display_names());
    auto* spin = child<QSpinBox>(&d, "size_spin");
    EXPECT_EQ(spin->minimum(), 6);
    EXPECT_EQ(spin->maximum(), 72);

    // Whitespace-only text comes back exactly as typed, untrimmed, alongside the defaults: size
    // 12, Arial, token sans:r and black.
    edit->setPlainText(QStringLiteral("   "));
    ui::TextValue v = d.value();
    EXPECT_EQ(v.text, QStringLiteral("   "));
    EXPECT_EQ(v.size, 12);
    EXPECT_EQ(v.family, QStringLiteral("Arial"));
    EXPECT_EQ(v.fontname, QStringLiteral("sans:r"));
    EXPECT_EQ(v.color, (core::Rgb{0, 0, 0}));

    struct Case { int font; bool bold, italic; QString token; };
    // Each case sets a combo index, bold and italic. The expected token joins that font's key with
    // a style suffix (r, b, i or bi), and the family is the combo's display text at that index.
    const Case cases[] = {{1, true, false, QStringLiteral("serif:b")},
                          {2, false, true, QStringLiteral("mono:i")},
                          {3, true, true, QStringLiteral("calibri:bi")}};
    for (const Case& c : cases) {
        combo->setCurrentIndex(c.font);
        child<QCheckBox>(&d, "bold_check")->setChecked(c.bold);
        child<QCheckBox>(&d, "italic_check")->setChecked(c.italic);
        // 100 exceeds the spin box maximum, so it is clamped to 72 before value() reads it.
        spin->setValue(100);
        v = d.value();
        EXPECT_EQ(v.fontname, c.token);
        EXPECT_EQ(v.family, items[c.font]);
        EXPECT_EQ(v.size, 72);
    }
}

TEST(AddTextDialog, EditingShowsTheMarkerAndOkReturnsItUnchanged) {
    core::TextMarker m;
    m.text = QStringLiteral("Zażółć\ngęślą jaźń ");
    m.size = 20;
    m.family = QStringLiteral("Times");
    m.fontname = QStringLiteral("serif:bi");
    m.bold = true;
    m.italic = true;
    m.color = {0.2f, 0.4f, 0.6f};
    // Passing a marker switches the dialog to edit mode, with another title, a Danger button and
    // every field filled from the marker.
    AddTextDialog d(nullptr, &m);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Edytuj tekst"));
    auto* del = d.findChild<QPushButton*>(QStringLiteral("Danger"));
    ASSERT_NE(del, nullptr);
    EXPECT_EQ(del->text(), QStringLiteral("Usuń tekst"));
    EXPECT_EQ(child<QPlainTextEdit>(&d, "text_edit")->toPlainText(), m.text);
    // The combo shows the marker's family, not its fontname token.
    EXPECT_EQ(child<QComboBox>(&d, "font_combo")->currentText(), QStringLiteral("Times"));
    EXPECT_EQ(child<QSpinBox>(&d, "size_spin")->value(), 20);
    EXPECT_TRUE(child<QCheckBox>(&d, "bold_check")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(&d, "italic_check")->isChecked());

    // answer_modal must precede exec(), which blocks in its own event loop; the timer clicks OK
    // from inside that loop.
    answer_modal([](QWidget* w) { button_of(w, QDialogButtonBox::Ok)->click(); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    // OK accepts without marking the text as deleted.
    EXPECT_FALSE(d.deleted());
    const ui::TextValue v = d.value();
    EXPECT_EQ(v.text, m.text);
    EXPECT_EQ(v.size, 20);
    EXPECT_EQ(v.family, m.family);
    EXPECT_EQ(v.fontname, m.fontname);
    EXPECT_TRUE(v.bold && v.italic);
    // Colour channels are compared within 1e-3 rather than exactly, allowing small rounding on the
    // way through the dialog.
    EXPECT_NEAR(v.color.r, 0.2, 1e-3);
    EXPECT_NEAR(v.color.g, 0.4, 1e-3);
    EXPECT_NEAR(v.color.b, 0.6, 1e-3);
}

TEST(AddTextDialog, DeleteAcceptsAndCancelRejects) {
    core::TextMarker m;
    m.text = QStringLiteral("x");
    m.family = QStringLiteral("Arial");
    struct Case { bool press_delete; int result; bool deleted; };
    // Delete closes the dialog as Accepted with deleted() true, just as OK returns Accepted, so
    // only deleted() tells the two apart. Cancel rejects and leaves deleted() false.
    const Case cases[] = {{true, QDialog::Accepted, true}, {false, QDialog::Rejected, false}};
    for (const Case& c : cases) {
        AddTextDialog d(nullptr, &m);
        answer_modal([&](QWidget* w) {
            if (c.press_delete)
                w->findChild<QPushButton*>(QStringLiteral("Danger"))->click();
            else
                button_of(w, QDialogButtonBox::Cancel)->click();
        });
        EXPECT_EQ(d.exec(), c.result);
        EXPECT_EQ(d.deleted(), c.deleted);
    }
}

TEST(FindRedactDialog, PhraseIsTrimmed) {
    struct Case { QString typed; QString value; };
    // value() trims both ends of the typed phrase; whitespace alone gives an empty string, and
    // Polish letters pass through unchanged.
    const Case cases[] = {{QStringLiteral("  Jan Kowalski \t"), QStringLiteral("Jan Kowalski")},
                          {QStringLiteral("    "), QString()},
                          {QStringLiteral("Łódź"), QStringLiteral("Łódź")}};
    for (const Case& c : cases) {
        ui::FindRedactDialog d;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Znajdź i zaczerń"));
        auto* edit = child<QLineEdit>(&d, "phrase_edit");
        EXPECT_EQ(edit->placeholderText(), QStringLiteral("np. Jan Kowalski"));
        answer_modal([&](QWidget* w) {
            // The text is typed into the running dialog before OK accepts it.
            w->findChild<QLineEdit*>(QStringLiteral("phrase_edit"))->setText(c.typed);
            button_of(w, QDialogButtonBox::Ok)->click();
        });
        EXPECT_EQ(d.exec(), QDialog::Accepted);
        EXPECT_EQ(d.value(), c.value);
    }
}

// The labels must hold the program name and version text exactly, and the link label must open
// links externally and hold a mailto anchor built from ui::AUTHOR_MAIL.
TEST(AboutDialog, ShowsIdentityAndAMailLink) {
    ui::AboutDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("O programie"));
    EXPECT_EQ(d.minimumWidth(), 420);
    QStringList texts;
    for (auto* l : d.findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Kwerdal")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Wersja 1.3")));
    auto* link = child<QLabel>(&d, "about_link");
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains(QStringLiteral("<a href='mailto:%1'").arg(ui::AUTHOR_MAIL)));
    EXPECT_TRUE(link->text().contains(QStringLiteral("<b>Autor:</b> Tobrany")));
    // OK is clicked from the timer so exec() returns Accepted.
    answer_modal([](QWidget* w) { button_of(w, QDialogButtonBox::Ok)->click(); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
}
