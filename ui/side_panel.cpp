/*
 * Builds the settings pane in one pass. The constructor lays six cards into a scrolling column,
 * and each build_ method creates its controls, stores them in the public members the window reads
 * and names them so style sheet selectors can match them. Signals are connected only after every
 * card exists, so the selections made while building fire no slots, and the red-mode slot is then
 * run once by hand. The window reads the panel through collect_settings, manual_style, profile_key
 * and category_filter, which turn control state into core types and fill blank text fields with
 * defaults.
 */
#include "ui/side_panel.h"

#include "core/profiles.h"
#include "ui/dialogs.h"
#include "ui/findings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ui {

namespace {

// Dim small text shared by the secondary labels, here the profile description and the findings
// count.
const QString kHintStyle = QStringLiteral("color:#9aa0ad; font-size:11px;");

// Sets the object name and returns the same pointer with its own type, so a widget can be created,
// named and stored in one expression; selectors such as QPushButton#Primary and #Ghost match these
// names.
template <typename W>
W* named(W* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// Each card's font choice lists font_families() and is capped at 150 pixels so it fits in a row
// beside its label and the bold box.
QComboBox* font_combo(const QString& name) {
    auto* combo = named(new QComboBox, name);
    combo->addItems(font_families());
    combo->setMaximumWidth(150);
    return combo;
}

// A colour button without text, fixed at 52 pixels, used for every colour choice in the cards.
ColorButton* swatch(const QColor& color, const QString& name) {
    auto* button = named(new ColorButton(color, QString()), name);
    button->setFixedWidth(52);
    return button;
}

// A zero-margin horizontal row appended to the given column, so controls in it line up with the
// card's other widgets.
QHBoxLayout* row(QVBoxLayout* into) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    into->addLayout(layout);
    return layout;
}

}  // namespace

QLabel* _title(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("PanelTitle"));
    label->setWordWrap(true);
    return label;
}

SidePanel::SidePanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("right"));
    // The pane keeps a fixed width of 416, so the rows and capped controls below are laid out
    // against that width.
    setFixedWidth(416);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);

    auto* scroll = new QScrollArea;
    // Resizable content tracks the viewport's width, and with the horizontal bar off, the cards
    // are squeezed to fit the width rather than scrolled sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(12);

    build_detection(column);
    build_findings(column);
    build_auto_style(column);
    build_manual(column);
    build_footer(column);
    build_options(column);
    // Pushes the cards to the top when together they are shorter than the viewport.
    column->addStretch();
    scroll->setWidget(content);
    // Stretch 1 gives the scroll area all spare height, leaving the save row at the bottom of the
    // pane.
    outer->addWidget(scroll, 1);

    // Added to the outer layout rather than to the scrolled content, so scrolling the cards never
    // moves it.
    btn_save = named(new QPushButton(QStringLiteral("Zastosuj anonimizację i zapisz")), QStringLiteral("Primary"));
    // Inset like the cards above, so the button neither touches the window's
    // edge nor loses its rounded corners there.
    auto* save_row = new QHBoxLayout;
    save_row->setContentsMargins(10, 0, 10, 10);
    save_row->addWidget(btn_save);
    outer->addLayout(save_row);

    // Connected only now: the setCurrentIndex calls made while building the cards have already
    // fired their signals, before anything was listening.
    connect(profile_combo, &QComboBox::currentIndexChanged, this, &SidePanel::_on_profile_changed);
    connect(red_mode, &QComboBox::currentIndexChanged, this, &SidePanel::_on_red_mode_changed);
    connect(btn_rodo, &QPushButton::clicked, this, &SidePanel::_insert_rodo_footer);
    // Run once by hand so that red_stamp's enabled state matches the initial "box" mode, which
    // leaves it disabled.
    _on_red_mode_changed();
}

// The frame's name "Panel" is what gives it the card look from the style sheet; the returned
// layout already holds the title, so callers add below it.
QVBoxLayout* SidePanel::card(QVBoxLayout* column, const QString& title) {
    auto* frame = named(new QFrame, QStringLiteral("Panel"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(9);
    layout->addWidget(_title(title));
    column->addWidget(frame);
    return layout;
}

void SidePanel::build_detection(QVBoxLayout* column) {
    QVBoxLayout* c = card(column, QStringLiteral("WYKRYWANIE"));
    profile_combo = named(new QComboBox, QStringLiteral("profile_combo"));
    for (const core::Profile& p : core::PROFILES)
        profile_combo->addItem(p.name, p.key);
    // Index 1 is chosen before the signal is connected, so the description below is filled
    // directly from the "standard" profile; the two agree only while PROFILES lists that profile
    // second.
    profile_combo->setCurrentIndex(1);
    c->addWidget(profile_combo);
    profile_desc = named(new QLabel(core::get_profile(QStringLiteral("standard")).description),
                         QStringLiteral("profile_desc"));
    profile_desc->setWordWrap(true);
    profile_desc->setStyleSheet(kHintStyle);
    c->addWidget(profile_desc);
    btn_analyze = named(new QPushButton(QStringLiteral("Analizuj dokument")), QStringLiteral("Primary"));
    c->addWidget(btn_analyze);
}

void SidePanel::build_findings(QVBoxLayout* column) {
    QVBoxLayout* c = card(column, QStringLiteral("ZNALEZISKA"));
    count_label = named(new QLabel(QStringLiteral("Znaleziska: 0")), QStringLiteral("count_label"));
    count_label->setStyleSheet(kHintStyle);
    c->addWidget(count_label);
    filter_combo = named(new QComboBox, QStringLiteral("filter_combo"));
    // The first item carries an empty string as data, which category_filter passes on to mean that
    // no category is filtered out.
    filter_combo->addItem(QStringLiteral("Wszystkie kategorie"), QString());
    c->addWidget(filter_combo);
    panel = named(new FindingsPanel, QStringLiteral("panel"));
    panel->setMinimumHeight(220);
    c->addWidget(panel);
    QHBoxLayout* r = row(c);
    btn_all = named(new QPushButton(QStringLiteral("Zaznacz wszystkie")), QStringLiteral("Ghost"));
    btn_none = named(new QPushButton(QStringLiteral("Odznacz")), QStringLiteral("Ghost"));
    r->addWidget(btn_all);
    r->addWidget(btn_none);
}

void SidePanel::build_auto_style(QVBoxLayout* column) {
    // The card starts from the colours and label of a default-constructed RedactionStyle.
    const core::RedactionStyle defaults;
    QVBoxLayout* c = card(column, QStringLiteral("STYL ZACZERNIENIA (AUTOMATYCZNY)"));
    red_mode = named(new QComboBox, QStringLiteral("red_mode"));
    red_mode->addItem(QStringLiteral("Jednolity prostokąt (bez napisu)"), QStringLiteral("box"));
    red_mode->addItem(QStringLiteral("Prostokąt z napisem"), QStringLiteral("stamp"));
    red_mode->addItem(QStringLiteral("Etykieta zastępcza [OSOBA 1]"), QStringLiteral("pseudo"));
    red_mode->setCurrentIndex(0);
    c->addWidget(red_mode);
    // A default label_text that is empty is replaced by DEFAULT_STAMP_TEXT, so the field never
    // starts blank.
    red_stamp = named(new QLineEdit(defaults.label_text.isEmpty() ? DEFAULT_STAMP_TEXT : defaults.label_text),
                      QStringLiteral("red_stamp"));
    red_stamp->setPlaceholderText(QStringLiteral("Tekst na zaczernieniu, np. [tekst zanonimizowany]"));
    c->addWidget(red_stamp);

    QHBoxLayout* colours = row(c);
    red_fill = swatch(rgb_to_qcolor(defaults.fill), QStringLiteral("red_fill"));
    red_textcol = swatch(rgb_to_qcolor(defaults.text_color), QStringLiteral("red_textcol"));
    colours->addWidget(new QLabel(QStringLiteral("Tło:")));
    colours->addWidget(red_fill);
    colours->addSpacing(8);
    colours->addWidget(new QLabel(QStringLiteral("Napis:")));
    colours->addWidget(red_textcol);
    colours->addStretch();

    QHBoxLayout* font = row(c);
    red_font = font_combo(QStringLiteral("red_font"));
    red_bold = named(new QCheckBox(QStringLiteral("Pogrubienie")), QStringLiteral("red_bold"));
    font->addWidget(new QLabel(QStringLiteral("Czcionka:")));
    font->addWidget(red_font);
    font->addWidget(red_bold);
    font->addStretch();
}

void SidePanel::build_manual(QVBoxLayout* column) {
    QVBoxLayout* c = card(column, QStringLiteral("RĘCZNE ZACZERNIANIE"));
    QHBoxLayout* colours = row(c);
    // The manual black-out colours are fixed here as black fill and white text instead of coming
    // from a core default.
    manual_color_btn = swatch(QColor(0, 0, 0), QStringLiteral("manual_color_btn"));
    manual_textcol = swatch(QColor(255, 255, 255), QStringLiteral("manual_textcol"));
    colours->addWidget(new QLabel(QStringLiteral("Tło:")));
    colours->addWidget(manual_color_btn);
    colours->addSpacing(8);
    colours->addWidget(new QLabel(QStringLiteral("Napis:")));
    colours->addWidget(manual_textcol);
    colours->addStretch();

    QHBoxLayout* label = row(c);
    manual_label_on = named(new QCheckBox(QStringLiteral("Napis:")), QStringLiteral("manual_label_on"));
    // The field starts filled but its checkbox unchecked, so manual black-outs begin as plain
    // boxes.
    manual_label = named(new QLineEdit(QStringLiteral("[tekst zanonimizowany]")), QStringLiteral("manual_label"));
    label->addWidget(manual_label_on);
    label->addWidget(manual_label, 1);

    QHBoxLayout* font = row(c);
    manual_font = font_combo(QStringLiteral("manual_font"));
    manual_bold = named(new QCheckBox(QStringLiteral("Pogrubienie")), QStringLiteral("manual_bold"));
    font->addWidget(new QLabel(QStringLiteral("Czcionka:")));
    font->addWidget(manual_font);
    font->addWidget(manual_bold);
    font->addStretch();
}

void SidePanel::build_footer(QVBoxLayout* column) {
    const core::FooterOptions defaults;
    QVBoxLayout* c = card(column, QStringLiteral("INFORMACJA NA STRONACH (STOPKA)"));
    foot_on = named(new QCheckBox(QStringLiteral("Wyświetlaj informację na dokumencie")), QStringLiteral("foot_on"));
    foot_on->setChecked(defaults.enabled);
    c->addWidget(foot_on);
    foot_text = named(new QPlainTextEdit(defaults.text), QStringLiteral("foot_text"));
    foot_text->setPlaceholderText(QStringLiteral("Wpisz lub wklej treść informacji (może mieć wiele linii)…"));
    foot_text->setFixedHeight(96);
    c->addWidget(foot_text);

    QHBoxLayout* pages = row(c);
    foot_scope = named(new QComboBox, QStringLiteral("foot_scope"));
    foot_scope->addItem(QStringLiteral("Każda"), QStringLiteral("all"));
    foot_scope->addItem(QStringLiteral("Ostatnia"), QStringLiteral("last"));
    // Any default scope other than "all" selects the second item, "last".
    foot_scope->setCurrentIndex(defaults.scope == QStringLiteral("all") ? 0 : 1);
    foot_scope->setMaximumWidth(110);
    foot_size = named(new QSpinBox, QStringLiteral("foot_size"));
    // setValue clamps to 6..36 and the cast drops any fraction, so a default of 10.5 shows as 10.
    foot_size->setRange(6, 36);
    foot_size->setValue(static_cast<int>(defaults.font_size));
    foot_size->setMinimumWidth(88);
    foot_size->setMaximumWidth(96);
    pages->addWidget(new QLabel(QStringLiteral("Strony:")));
    pages->addWidget(foot_scope);
    pages->addSpacing(8);
    pages->addWidget(new QLabel(QStringLiteral("Rozmiar:")));
    pages->addWidget(foot_size);
    pages->addStretch();

    QHBoxLayout* font = row(c);
    foot_font = font_combo(QStringLiteral("foot_font"));
    foot_bold = named(new QCheckBox(QStringLiteral("Pogrubienie")), QStringLiteral("foot_bold"));
    font->addWidget(new QLabel(QStringLiteral("Czcionka:")));
    font->addWidget(foot_font);
    font->addWidget(foot_bold);
    font->addStretch();

    QHBoxLayout* colour = row(c);
    foot_color = swatch(rgb_to_qcolor(defaults.text_color), QStringLiteral("foot_color"));
    colour->addWidget(new QLabel(QStringLiteral("Kolor tekstu:")));
    colour->addWidget(foot_color);
    colour->addStretch();

    btn_rodo = named(new QPushButton(QStringLiteral("Wstaw klauzulę RODO")), QStringLiteral("Ghost"));
    c->addWidget(btn_rodo);
}

void SidePanel::build_options(QVBoxLayout* column) {
    const core::AppSettings defaults;
    QVBoxLayout* c = card(column, QStringLiteral("OPCJE"));
    opt_ner = named(new QCheckBox(QStringLiteral("Wykrywanie AI (nazwiska, adresy)")), QStringLiteral("opt_ner"));
    opt_ner->setChecked(defaults.use_ner);
    opt_ocr = named(new QCheckBox(QStringLiteral("OCR dla skanów")), QStringLiteral("opt_ocr"));
    opt_ocr->setChecked(defaults.use_ocr);
    c->addWidget(opt_ner);
    c->addWidget(opt_ocr);
    QHBoxLayout* suffix = row(c);
    opt_suffix = named(new QLineEdit(defaults.suffix), QStringLiteral("opt_suffix"));
    suffix->addWidget(new QLabel(QStringLiteral("Sufiks pliku:")));
    suffix->addWidget(opt_suffix, 1);
}

void SidePanel::_on_red_mode_changed() {
    // Compares the item data, not the visible text, so the item labels can change without
    // affecting this test.
    red_stamp->setEnabled(red_mode->currentData().toString() == QStringLiteral("stamp"));
}

void SidePanel::_on_profile_changed() {
    // profile_key gives the item data, which is the profile key that get_profile looks up.
    profile_desc->setText(core::get_profile(profile_key()).description);
}

void SidePanel::_insert_rodo_footer() {
    foot_text->setPlainText(RODO_CLAUSE);
    foot_on->setChecked(true);
}

QString SidePanel::profile_key() const {
    return profile_combo->currentData().toString();
}

QString SidePanel::category_filter() const {
    // An empty combo returns the same empty string as the "all categories" item.
    return filter_combo->count() > 0 ? filter_combo->currentData().toString() : QString();
}

void SidePanel::collect_settings(core::AppSettings& settings) const {
    core::RedactionStyle& red = settings.redaction;
    const QString mode = red_mode->currentData().toString();
    // The three list modes map onto two style modes: "pseudo" and "stamp" both become "label" and
    // differ only in use_pseudonym, and pseudonyms carry no fixed label text.
    if (mode == QStringLiteral("pseudo")) {
        red.mode = QStringLiteral("label");
        red.use_pseudonym = true;
        red.label_text.clear();
    } else if (mode == QStringLiteral("stamp")) {
        red.mode = QStringLiteral("label");
        red.use_pseudonym = false;
        const QString label = red_stamp->text().trimmed();
        // A stamp text that is blank after trimming falls back to DEFAULT_STAMP_TEXT, so the stamp
        // mode always has a label.
        red.label_text = label.isEmpty() ? DEFAULT_STAMP_TEXT : label;
    } else {
        red.mode = QStringLiteral("box");
        red.use_pseudonym = false;
        red.label_text.clear();
    }
    red.fill = red_fill->rgb();
    red.text_color = red_textcol->rgb();
    // The font code is built from the chosen family and the bold box; the same call shape is used
    // for the footer and manual fonts.
    red.fontname = font_code(red_font->currentText(), red_bold->isChecked(), false);

    core::FooterOptions& foot = settings.footer;
    foot.enabled = foot_on->isChecked();
    const QString text = foot_text->toPlainText().trimmed();
    if (!text.isEmpty())
        foot.text = text;
    foot.scope = foot_scope->currentData().toString();
    // The spin box holds whole numbers only, so the footer size reaching settings is always
    // integral.
    foot.font_size = static_cast<double>(foot_size->value());
    foot.fontname = font_code(foot_font->currentText(), foot_bold->isChecked(), false);
    foot.text_color = foot_color->rgb();

    settings.use_ner = opt_ner->isChecked();
    settings.use_ocr = opt_ocr->isChecked();
    const QString suffix = opt_suffix->text().trimmed();
    // A suffix left blank or only spaces becomes DEFAULT_SUFFIX, so a saved file name always gets
    // a suffix.
    settings.suffix = suffix.isEmpty() ? DEFAULT_SUFFIX : suffix;
}

ManualStyle SidePanel::manual_style() const {
    ManualStyle style;
    style.fill = manual_color_btn->rgb();
    style.text_color = manual_textcol->rgb();
    // The label field counts only while its box is checked; a checked box with a blank label still
    // gives mode "box" in the next step.
    if (manual_label_on->isChecked())
        style.label = manual_label->text().trimmed();
    style.mode = style.label.isEmpty() ? QStringLiteral("box") : QStringLiteral("label");
    style.fontname = font_code(manual_font->currentText(), manual_bold->isChecked(), false);
    return style;
}

}  // namespace ui
