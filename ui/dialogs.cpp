/*
 * Builds the interface's small modal dialogs and the colour and font helpers they share.
 * AddTextDialog gathers text, font, size, style and colour into widgets. Its value() packs them
 * into a TextValue, with the font token made by font_code and the colour converted by
 * ColorButton::rgb. Editing pre-fills the widgets from a TextMarker and adds a delete button that
 * sets deleted_ and then accepts. AddTextDialog and FindRedactDialog share the anonymous helpers
 * ok_cancel_box and keep_rows_whole. AboutDialog builds its own OK-only box.
 */
#include "ui/dialogs.h"

#include "core/fonts.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace ui {

// A function-local static: display_names is called once, on the first use, and every later call
// returns the same list.
const QStringList& font_families() {
    static const QStringList families = core::display_names();
    return families;
}

QString font_code(const QString& family, bool bold, bool italic) {
    return core::make_token(family, bold, italic);
}

void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Takes the 0..1 components as floats; alpha is dropped.
core::Rgb qcolor_to_rgb(const QColor& c) {
    return core::Rgb{static_cast<float>(c.redF()), static_cast<float>(c.greenF()),
                     static_cast<float>(c.blueF())};
}

// Components are clamped first, so a stored r of 1.2 becomes 1.0 and -0.1 becomes 0.0 before the
// QColor is built.
QColor rgb_to_qcolor(const core::Rgb& c) {
    return QColor::fromRgbF(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                            std::clamp(c.b, 0.0f, 1.0f));
}

// ---------------------------------------------------------------- ColorButton

ColorButton::ColorButton(const QColor& color, const QString& label, QWidget* parent)
    : QPushButton(label, parent), color_(color) {
    // _refresh runs here as well, so the swatch shows the starting colour before any click.
    connect(this, &QPushButton::clicked, this, &ColorButton::pick);
    _refresh();
}

void ColorButton::set_color(const QColor& c) {
    // An invalid colour leaves both the stored colour and the style unchanged.
    if (!c.isValid()) return;
    color_ = c;
    _refresh();
}

QString ColorButton::text_color_for(const QColor& c) {
    // A weighted luminance. Yellow (1, 1, 0) gives 0.886, above 0.6, so black text; pure blue
    // gives 0.114, so white text.
    const double l = 0.299 * c.redF() + 0.587 * c.greenF() + 0.114 * c.blueF();
    return l > 0.6 ? QStringLiteral("#000000") : QStringLiteral("#ffffff");
}

void ColorButton::pick() {
    // getColor returns an invalid colour when the dialog is cancelled, so the current colour is
    // kept.
    const QColor chosen = QColorDialog::getColor(color_, this, QStringLiteral("Wybierz kolor"));
    if (chosen.isValid()) set_color(chosen);
}

void ColorButton::_refresh() {
    // Replaces the button's whole style sheet on each call. name() gives the "#rrggbb" form.
    setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid #343747; "
                                 "border-radius: 8px; padding: 8px 12px; }")
                      .arg(color_.name(), text_color_for(color_)));
}

namespace {

// OK and Cancel wired to accept and reject. Cancel is named in Polish here:
// without Qt's own Polish translation it would read "Cancel".
QDialogButtonBox* ok_cancel_box(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("button_box"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Anuluj"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// A fixed minimum width below what the rows need would let the dialog be
// made (or placed on a small screen) so narrow that the check boxes and
// combo boxes are cut; the minimum is never below what the rows need.
void keep_rows_whole(QDialog* dialog, int min_width) {
    // Measured with the theme's fonts and paddings, which polishing applies.
    dialog->ensurePolished();
    // Invalidated so that minimumSize is computed again with the sizes polishing just set.
    dialog->layout()->invalidate();
    // The larger value wins: if the rows need 520 pixels and min_width is 460, the minimum becomes
    // 520.
    dialog->setMinimumWidth(std::max(min_width, dialog->layout()->minimumSize().width()));
}

}  // namespace

// ---------------------------------------------------------------- AddTextDialog

AddTextDialog::AddTextDialog(QWidget* parent, const core::TextMarker* marker) : QDialog(parent) {
    // A non-null marker switches the title and prompt, pre-fills the fields and adds the delete
    // button.
    const bool editing = marker != nullptr;
    setWindowTitle(editing ? QStringLiteral("Edytuj tekst") : QStringLiteral("Dopisz tekst do dokumentu"));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->setSpacing(10);

    layout->addWidget(new QLabel(editing ? QStringLiteral("Treść tekstu:")
                                         : QStringLiteral("Tekst do wstawienia w wskazanym miejscu:"),
                                 this));
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("text_edit"));
    edit_->setPlaceholderText(QStringLiteral("Wpisz lub wklej treść…"));
    edit_->setFixedHeight(84);
    layout->addWidget(edit_);

    auto* font_row = new QHBoxLayout();
    font_row->addWidget(new QLabel(QStringLiteral("Czcionka:"), this));
    font_combo_ = new QComboBox(this);
    font_combo_->setObjectName(QStringLiteral("font_combo"));
    font_combo_->addItems(font_families());
    font_combo_->setCurrentIndex(0);
    font_row->addWidget(font_combo_);
    font_row->addWidget(new QLabel(QStringLiteral("Rozmiar:"), this));
    size_spin_ = new QSpinBox(this);
    size_spin_->setObjectName(QStringLiteral("size_spin"));
    // Sizes outside 6..72 cannot be chosen. The default of 12 matches TextValue's default.
    size_spin_->setRange(6, 72);
    size_spin_->setValue(12);
    size_spin_->setMinimumWidth(88);
    font_row->addWidget(size_spin_);
    bold_check_ = new QCheckBox(QStringLiteral("Pogrubienie"), this);
    bold_check_->setObjectName(QStringLiteral("bold_check"));
    italic_check_ = new QCheckBox(QStringLiteral("Kursywa"), this);
    italic_check_->setObjectName(QStringLiteral("italic_check"));
    font_row->addStretch();
    layout->addLayout(font_row);
    // The style boxes get a row of their own: beside the font and the size
    // they would need more than the dialog's 460 pixels and be cut off.
    auto* style_row = new QHBoxLayout();
    style_row->addWidget(bold_check_);
    style_row->addWidget(italic_check_);
    style_row->addStretch();
    layout->addLayout(style_row);

    auto* color_row = new QHBoxLayout();
    color_row->addWidget(new QLabel(QStringLiteral("Kolor tekstu:"), this));
    color_button_ = new ColorButton(QColor(0, 0, 0), QStringLiteral("Wybierz kolor"), this);
    color_button_->setObjectName(QStringLiteral("color_button"));
    color_row->addWidget(color_button_);
    color_row->addStretch();
    layout->addLayout(color_row);

    if (editing) {
        edit_->setPlainText(marker->text);
        // The marker's size is truncated to int, and the spin box clamps it to its range: 80 shows
        // as 72.
        size_spin_->setValue(static_cast<int>(marker->size));
        const int font_index = font_combo_->findText(marker->family);
        // A family not in the list leaves the first entry selected.
        if (font_index >= 0) font_combo_->setCurrentIndex(font_index);
        bold_check_->setChecked(marker->bold);
        italic_check_->setChecked(marker->italic);
        // Goes through rgb_to_qcolor, so stored components outside 0..1 are clamped.
        color_button_->set_color(rgb_to_qcolor(marker->color));
    }

    QDialogButtonBox* buttons = ok_cancel_box(this);
    if (editing) {
        // Named before it joins the box: the box polishes its buttons when it
        // lays them out, and a later name change would not restyle it.
        auto* del = new QPushButton(QStringLiteral("Usuń tekst"), this);
        del->setObjectName(QStringLiteral("Danger"));
        buttons->addButton(del, QDialogButtonBox::DestructiveRole);
        connect(del, &QPushButton::clicked, this, [this] {
            // deleted_ is set before accept(), so exec() reports Accepted and the caller must
            // check deleted() before using value().
            deleted_ = true;
            accept();
        });
    }
    layout->addWidget(buttons);
    // Called last, once every row and the button box are in the layout, so the measured width
    // covers them all.
    keep_rows_whole(this, 460);
}

TextValue AddTextDialog::value() const {
    TextValue v;
    v.text = edit_->toPlainText();
    v.size = size_spin_->value();
    v.family = font_combo_->currentText();
    v.bold = bold_check_->isChecked();
    v.italic = italic_check_->isChecked();
    // The token is built from the family and the style switches as they are read now, not from the
    // marker's stored value.
    v.fontname = font_code(v.family, v.bold, v.italic);
    v.color = color_button_->rgb();
    return v;
}

// ---------------------------------------------------------------- FindRedactDialog

FindRedactDialog::FindRedactDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Znajdź i zaczerń"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 16);
    layout->addWidget(new QLabel(QStringLiteral("Wpisz frazę do zaczernienia we wszystkich stronach:"), this));
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("phrase_edit"));
    edit_->setPlaceholderText(QStringLiteral("np. Jan Kowalski"));
    layout->addWidget(edit_);
    layout->addWidget(ok_cancel_box(this));
    keep_rows_whole(this, 420);
}

// A phrase of only white space comes back empty.
QString FindRedactDialog::value() const { return edit_->text().trimmed(); }

// ---------------------------------------------------------------- AboutDialog

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("O programie"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 26, 28, 22);
    layout->setSpacing(12);

    auto* name = new QLabel(APP_NAME, this);
    name->setObjectName(QStringLiteral("about_name"));
    name->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    layout->addWidget(name);

    auto* lines = new QLabel(QStringLiteral("Program do anonimizacji danych osobowych.\n"
                                            "Działa w pełni lokalnie i offline."),
                             this);
    lines->setObjectName(QStringLiteral("about_lines"));
    lines->setStyleSheet(QStringLiteral("color: #b9bdc9; font-size: 14px;"));
    layout->addWidget(lines);

    auto* version = new QLabel(QStringLiteral("Wersja %1").arg(APP_VERSION), this);
    version->setObjectName(QStringLiteral("about_version"));
    version->setStyleSheet(QStringLiteral("color: #9aa0ad; font-size: 12px;"));
    layout->addWidget(version);

    // %1 and %2 are filled in one arg() call; both places where %2 appears receive the same text.
    auto* link = new QLabel(QStringLiteral("<br><b>Autor:</b> %1<br><b>E-mail:</b> "
                                           "<a href='mailto:%2' style='color:#4c8dff;'>%2</a>")
                                .arg(AUTHOR, AUTHOR_MAIL),
                            this);
    link->setObjectName(QStringLiteral("about_link"));
    // Rich text so the mailto anchor becomes a link; setOpenExternalLinks hands a click to the
    // system's handler.
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    layout->addWidget(link);

    // Only OK is offered and only accepted is wired. Escape still closes the dialog through
    // QDialog's own reject.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->setObjectName(QStringLiteral("button_box"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace ui
