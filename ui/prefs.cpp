/*
 * Persists the side panel's settings in a QSettings store and reads them back. open_prefs uses an
 * INI file when a path is given and the platform's per-user store otherwise; save_prefs writes one
 * key per control plus the window geometry and syncs. load_prefs returns false without touching
 * the panel when red_mode is absent; otherwise it fills each control from its stored value or a
 * default, then calls the panel's two change handlers. Combo choices are matched by item data or
 * by visible text, and an unknown value leaves the current choice.
 */
#include "ui/prefs.h"

#include "ui/dialogs.h"
#include "ui/side_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>

namespace ui {

namespace {

using namespace Qt::StringLiterals;

// Selects the item whose data equals the value; keeps the current one otherwise.
void cb(QComboBox* combo, const QString& value) {
    // findData gives -1 when no item carries this data, which leaves the combo unchanged.
    const int i = combo->findData(value);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

// Selects the item whose text equals the value; keeps the current one otherwise.
void cbt(QComboBox* combo, const QString& value) {
    const int i = combo->findText(value, Qt::MatchExactly);
    if (i >= 0)
        combo->setCurrentIndex(i);
}

// A stored text, or `fallback` when the key is missing or holds no text.
QString text_value(const QSettings& store, const QString& key, const QString& fallback) {
    // An invalid variant means the key is absent.
    const QVariant v = store.value(key);
    if (!v.isValid())
        return fallback;
    // An INI value edited by hand with a comma comes back as a list.
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(u", "_s);
    // canConvert also admits numbers and booleans, so an unquoted value still reads as its text.
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray || v.canConvert<QString>())
        return v.toString();
    return fallback;
}

bool bool_value(const QSettings& store, const QString& key, bool fallback) {
    const QVariant v = store.value(key);
    return v.isValid() ? v.toBool() : fallback;
}

void set_colour(ColorButton* button, const QSettings& store, const QString& key, const QString& fallback) {
    // Colours are stored by save_prefs as name(), a #rrggbb text, which fromString parses back.
    button->set_color(QColor::fromString(text_value(store, key, fallback)));
}

}  // namespace

const QStringList& pref_keys() {
    // Every key save_prefs writes, built once on first call.
    static const QStringList keys = {
        u"profile"_s,   u"red_mode"_s,   u"red_stamp"_s, u"red_fill"_s,  u"red_textcol"_s, u"red_font"_s,
        u"red_bold"_s,  u"foot_on"_s,    u"foot_text"_s, u"foot_scope"_s, u"foot_size"_s,  u"foot_font"_s,
        u"foot_color"_s, u"foot_bold"_s, u"man_fill"_s,  u"man_textcol"_s, u"man_on"_s,    u"man_label"_s,
        u"man_font"_s,  u"man_bold"_s,   u"opt_ner"_s,   u"opt_ocr"_s,   u"opt_suffix"_s,  u"geometry"_s,
    };
    return keys;
}

std::unique_ptr<QSettings> open_prefs(const QString& ini_file) {
    if (!ini_file.isEmpty())
        return std::make_unique<QSettings>(ini_file, QSettings::IniFormat);
    // With no path the native store is keyed by organisation and application name.
    return std::make_unique<QSettings>(u"Tobrany"_s, u"Kwerdal"_s);
}

void save_prefs(QSettings& store, const SidePanel& p, const QByteArray& geometry) {
    // Combos with item data store the data; font combos store their visible text, matching cb and
    // cbt in load_prefs.
    store.setValue(u"profile"_s, p.profile_combo->currentData().toString());
    store.setValue(u"red_mode"_s, p.red_mode->currentData().toString());
    store.setValue(u"red_stamp"_s, p.red_stamp->text());
    store.setValue(u"red_fill"_s, p.red_fill->color().name());
    store.setValue(u"red_textcol"_s, p.red_textcol->color().name());
    store.setValue(u"red_font"_s, p.red_font->currentText());
    store.setValue(u"red_bold"_s, p.red_bold->isChecked());
    store.setValue(u"foot_on"_s, p.foot_on->isChecked());
    store.setValue(u"foot_text"_s, p.foot_text->toPlainText());
    store.setValue(u"foot_scope"_s, p.foot_scope->currentData().toString());
    store.setValue(u"foot_size"_s, p.foot_size->value());
    store.setValue(u"foot_font"_s, p.foot_font->currentText());
    store.setValue(u"foot_color"_s, p.foot_color->color().name());
    store.setValue(u"foot_bold"_s, p.foot_bold->isChecked());
    store.setValue(u"man_fill"_s, p.manual_color_btn->color().name());
    store.setValue(u"man_textcol"_s, p.manual_textcol->color().name());
    store.setValue(u"man_on"_s, p.manual_label_on->isChecked());
    store.setValue(u"man_label"_s, p.manual_label->text());
    store.setValue(u"man_font"_s, p.manual_font->currentText());
    store.setValue(u"man_bold"_s, p.manual_bold->isChecked());
    store.setValue(u"opt_ner"_s, p.opt_ner->isChecked());
    store.setValue(u"opt_ocr"_s, p.opt_ocr->isChecked());
    store.setValue(u"opt_suffix"_s, p.opt_suffix->text());
    store.setValue(u"geometry"_s, geometry);
    // sync writes the store out now instead of waiting for it to be destroyed.
    store.sync();
}

bool load_prefs(QSettings& s, SidePanel& p, QByteArray* geometry) {
    // A store without red_mode counts as never saved, and the panel keeps its own defaults.
    if (!s.contains(u"red_mode"_s))
        return false;
    cb(p.profile_combo, text_value(s, u"profile"_s, u"standard"_s));
    cb(p.red_mode, text_value(s, u"red_mode"_s, u"box"_s));
    p.red_stamp->setText(text_value(s, u"red_stamp"_s, DEFAULT_STAMP_TEXT));
    set_colour(p.red_fill, s, u"red_fill"_s, u"#000000"_s);
    set_colour(p.red_textcol, s, u"red_textcol"_s, u"#ffffff"_s);
    cbt(p.red_font, text_value(s, u"red_font"_s, u"Arial"_s));
    p.red_bold->setChecked(bool_value(s, u"red_bold"_s, false));

    p.foot_on->setChecked(bool_value(s, u"foot_on"_s, true));
    // The fallback is the current text, so a missing key keeps what the panel already shows.
    p.foot_text->setPlainText(text_value(s, u"foot_text"_s, p.foot_text->toPlainText()));
    cb(p.foot_scope, text_value(s, u"foot_scope"_s, u"all"_s));
    bool size_ok = false;
    // toInt with a flag: a stored non-number gives ok false and size 8.
    const int size = s.value(u"foot_size"_s, 8).toInt(&size_ok);
    p.foot_size->setValue(size_ok ? size : 8);  // the spin box keeps it within 6 to 36
    cbt(p.foot_font, text_value(s, u"foot_font"_s, u"Arial"_s));
    set_colour(p.foot_color, s, u"foot_color"_s, u"#404040"_s);
    p.foot_bold->setChecked(bool_value(s, u"foot_bold"_s, false));

    set_colour(p.manual_color_btn, s, u"man_fill"_s, u"#000000"_s);
    set_colour(p.manual_textcol, s, u"man_textcol"_s, u"#ffffff"_s);
    p.manual_label_on->setChecked(bool_value(s, u"man_on"_s, false));
    p.manual_label->setText(text_value(s, u"man_label"_s, u"[tekst zanonimizowany]"_s));
    cbt(p.manual_font, text_value(s, u"man_font"_s, u"Arial"_s));
    p.manual_bold->setChecked(bool_value(s, u"man_bold"_s, false));

    p.opt_ner->setChecked(bool_value(s, u"opt_ner"_s, true));
    p.opt_ocr->setChecked(bool_value(s, u"opt_ocr"_s, true));
    p.opt_suffix->setText(text_value(s, u"opt_suffix"_s, DEFAULT_SUFFIX));

    if (geometry != nullptr) {
        const QVariant g = s.value(u"geometry"_s);
        *geometry = g.isValid() ? g.toByteArray() : QByteArray();
    }
    // Called after all fields are set, so dependent widgets follow the loaded choices even when
    // setCurrentIndex found nothing to change and emitted no signal.
    p._on_red_mode_changed();
    p._on_profile_changed();
    return true;
}

}  // namespace ui
