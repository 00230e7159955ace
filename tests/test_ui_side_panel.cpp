// The right-hand panel: its built state, how it maps to AppSettings, its two
// small behaviours, and how its state survives in the preferences store.
#include "core/models.h"
#include "core/profiles.h"
#include "ui/dialogs.h"
#include "ui/findings_panel.h"
#include "ui/prefs.h"
#include "ui/side_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// Looks up a named child and records a non-fatal failure naming the object when it is absent. It
// then returns nullptr, and callers use the result directly.
template <typename W>
W* child(const QWidget& parent, const QString& name) {
    W* w = parent.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}

// The tolerance of 0.003 is below one 8-bit step (1/255 ≈ 0.0039). A channel set as 128 must
// therefore read back as about 0.502 and not a neighbouring value.
void expect_rgb(const core::Rgb& got, float r, float g, float b) {
    EXPECT_NEAR(got.r, r, 0.003f);
    EXPECT_NEAR(got.g, g, 0.003f);
    EXPECT_NEAR(got.b, b, 0.003f);
}

TEST(SidePanel, StartsWithTheDefaultsOfEveryCard) {
    ui::SidePanel p;
    EXPECT_EQ(p.objectName(), u"right"_s);
    // Equal minimum and maximum fix the panel's width at 416.
    EXPECT_EQ(p.minimumWidth(), 416);
    EXPECT_EQ(p.maximumWidth(), 416);

    QStringList titles;
    // Cards are found by the object name "Panel", and their titles are compared in the order
    // findChildren walks the children.
    for (const QFrame* frame : p.findChildren<QFrame*>(u"Panel"_s))
        titles << frame->findChild<QLabel*>(u"PanelTitle"_s)->text();
    EXPECT_EQ(titles, (QStringList{u"WYKRYWANIE"_s, u"ZNALEZISKA"_s, u"STYL ZACZERNIENIA (AUTOMATYCZNY)"_s,
                                   u"RĘCZNE ZACZERNIANIE"_s, u"INFORMACJA NA STRONACH (STOPKA)"_s, u"OPCJE"_s}));

    auto* profile = child<QComboBox>(p, u"profile_combo"_s);
    // One entry for each core::PROFILES entry, in the same order, with the profile key as item
    // data.
    ASSERT_EQ(profile->count(), static_cast<int>(core::PROFILES.size()));
    for (int i = 0; i < profile->count(); ++i) {
        EXPECT_EQ(profile->itemText(i), core::PROFILES[i].name);
        EXPECT_EQ(profile->itemData(i).toString(), core::PROFILES[i].key);
    }
    EXPECT_EQ(profile->currentData().toString(), u"standard"_s);
    EXPECT_EQ(child<QLabel>(p, u"profile_desc"_s)->text(),
              u"Dane osobowe, identyfikatory i dane kontaktowe. Zalecany domyślnie."_s);
    EXPECT_EQ(child<QLabel>(p, u"count_label"_s)->text(), u"Znaleziska: 0"_s);
    auto* filter = child<QComboBox>(p, u"filter_combo"_s);
    // With no findings loaded the filter holds only its "all categories" entry, and
    // category_filter reports an empty string for it.
    ASSERT_EQ(filter->count(), 1);
    EXPECT_EQ(filter->itemText(0), u"Wszystkie kategorie"_s);
    EXPECT_EQ(p.category_filter(), QString());
    EXPECT_GE(child<ui::FindingsPanel>(p, u"panel"_s)->minimumHeight(), 220);

    auto* mode = child<QComboBox>(p, u"red_mode"_s);
    EXPECT_EQ(mode->currentData().toString(), u"box"_s);
    QStringList modes;
    for (int i = 0; i < mode->count(); ++i)
        modes << mode->itemData(i).toString();
    EXPECT_EQ(modes, (QStringList{u"box"_s, u"stamp"_s, u"pseudo"_s}));
    auto* stamp = child<QLineEdit>(p, u"red_stamp"_s);
    EXPECT_EQ(stamp->text(), u"ZANONIMIZOWANO"_s);
    // The stamp field starts disabled because the default mode is "box".
    EXPECT_FALSE(stamp->isEnabled());
    EXPECT_EQ(p.red_fill->color().name(), u"#000000"_s);
    EXPECT_EQ(p.red_textcol->color().name(), u"#ffffff"_s);
    EXPECT_EQ(p.manual_color_btn->color().name(), u"#000000"_s);
    EXPECT_EQ(p.manual_textcol->color().name(), u"#ffffff"_s);
    EXPECT_EQ(p.foot_color->color().name(), u"#404040"_s);
    for (const ui::ColorButton* b : {p.red_fill, p.red_textcol, p.manual_color_btn, p.manual_textcol, p.foot_color}) {
        EXPECT_EQ(b->text(), QString());
        EXPECT_EQ(b->maximumWidth(), 52);
    }
    for (const QComboBox* font : {p.red_font, p.manual_font, p.foot_font}) {
        EXPECT_EQ(font->currentText(), u"Arial"_s);
        EXPECT_EQ(font->count(), ui::font_families().size());
        EXPECT_EQ(font->maximumWidth(), 150);
    }
    EXPECT_FALSE(p.manual_label_on->isChecked());
    EXPECT_EQ(p.manual_label->text(), u"[tekst zanonimizowany]"_s);
    EXPECT_TRUE(p.foot_on->isChecked());
    EXPECT_EQ(p.foot_text->toPlainText(), core::FooterOptions().text);
    EXPECT_EQ(p.foot_scope->currentData().toString(), u"all"_s);
    EXPECT_EQ(p.foot_size->value(), 8);
    // The 6–36 range is also what load_prefs clamps stored sizes to in the Prefs tests.
    EXPECT_EQ(p.foot_size->minimum(), 6);
    EXPECT_EQ(p.foot_size->maximum(), 36);
    EXPECT_TRUE(p.opt_ner->isChecked());
    EXPECT_TRUE(p.opt_ocr->isChecked());
    EXPECT_EQ(p.opt_suffix->text(), u"_jawny"_s);

    // The two main buttons carry the theme's "Primary" look, the secondary ones "Ghost".
    QStringList primary, ghost;
    // Buttons are grouped by the object names "Primary" and "Ghost", which the theme's sheet
    // styles.
    for (const QPushButton* b : p.findChildren<QPushButton*>(u"Primary"_s))
        primary << b->text();
    for (const QPushButton* b : p.findChildren<QPushButton*>(u"Ghost"_s))
        ghost << b->text();
    EXPECT_EQ(primary, (QStringList{u"Analizuj dokument"_s, u"Zastosuj anonimizację i zapisz"_s}));
    EXPECT_EQ(ghost, (QStringList{u"Zaznacz wszystkie"_s, u"Odznacz"_s, u"Wstaw klauzulę RODO"_s}));
}

// The last case returns to "stamp" after "box", showing that the field becomes enabled again and
// not just the first time.
TEST(SidePanel, LabelFieldFollowsTheModeAndProfileShowsItsDescription) {
    ui::SidePanel p;
    const struct {
        const char* mode;
        bool enabled;
    } cases[] = {{"stamp", true}, {"pseudo", false}, {"box", false}, {"stamp", true}};
    for (const auto& c : cases) {
        p.red_mode->setCurrentIndex(p.red_mode->findData(QString::fromLatin1(c.mode)));
        EXPECT_EQ(p.red_stamp->isEnabled(), c.enabled) << c.mode;
    }
    for (const core::Profile& profile : core::PROFILES) {
        p.profile_combo->setCurrentIndex(p.profile_combo->findData(profile.key));
        EXPECT_EQ(p.profile_desc->text(), profile.description);
        EXPECT_EQ(p.profile_key(), profile.key);
    }
}

// "box" keeps mode "box" and clears the label. "stamp" becomes mode "label" with the typed text
// trimmed, and whitespace-only text falls back to "ZANONIMIZOWANO". "pseudo" also becomes "label",
// sets use_pseudonym, clears the label and ignores the typed text.
TEST(SidePanel, CollectSettingsMapsTheRedactionModes) {
    struct Case {
        const char* mode;
        QString typed;
        QString want_mode;
        bool pseudonym;
        QString label;
    };
    const std::vector<Case> cases = {
        {"box", u"coś"_s, u"box"_s, false, QString()},
        {"stamp", u"  [UTAJNIONO]  "_s, u"label"_s, false, u"[UTAJNIONO]"_s},
        {"stamp", u"   "_s, u"label"_s, false, u"ZANONIMIZOWANO"_s},
        {"pseudo", u"ignorowane"_s, u"label"_s, true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ui::SidePanel p;
        core::AppSettings s;
        // The label starts as "stare" so each case shows collect_settings replaces it whatever the
        // mode.
        s.redaction.label_text = u"stare"_s;
        p.red_mode->setCurrentIndex(p.red_mode->findData(QString::fromLatin1(c.mode)));
        p.red_stamp->setText(c.typed);
        p.collect_settings(s);
        EXPECT_EQ(s.redaction.mode, c.want_mode);
        EXPECT_EQ(s.redaction.use_pseudonym, c.pseudonym);
        EXPECT_EQ(s.redaction.label_text, c.label);
    }
}

TEST(SidePanel, CollectSettingsCopiesColoursFontsFooterAndOptions) {
    ui::SidePanel p;
    p.red_fill->set_color(QColor(255, 0, 0));
    p.red_textcol->set_color(QColor(0, 0, 255));
    p.red_font->setCurrentText(u"Times"_s);
    p.red_bold->setChecked(true);
    p.foot_on->setChecked(false);
    p.foot_text->setPlainText(u"  Stopka\nw dwóch liniach  "_s);
    p.foot_scope->setCurrentIndex(p.foot_scope->findData(u"last"_s));
    p.foot_size->setValue(14);
    p.foot_font->setCurrentText(u"Courier"_s);
    p.foot_bold->setChecked(true);
    p.foot_color->set_color(QColor(0, 128, 0));
    p.opt_ner->setChecked(false);
    p.opt_ocr->setChecked(false);
    p.opt_suffix->setText(u"  _anon "_s);

    core::AppSettings s;
    p.collect_settings(s);
    expect_rgb(s.redaction.fill, 1, 0, 0);
    expect_rgb(s.redaction.text_color, 0, 0, 1);
    EXPECT_EQ(s.redaction.fontname, u"serif:b"_s);
    EXPECT_FALSE(s.footer.enabled);
    EXPECT_EQ(s.footer.text, u"Stopka\nw dwóch liniach"_s);
    EXPECT_EQ(s.footer.scope, u"last"_s);
    EXPECT_DOUBLE_EQ(s.footer.font_size, 14.0);
    EXPECT_EQ(s.footer.fontname, u"mono:b"_s);
    expect_rgb(s.footer.text_color, 0, 128 / 255.f, 0);
    EXPECT_FALSE(s.use_ner);
    EXPECT_FALSE(s.use_ocr);
    EXPECT_EQ(s.suffix, u"_anon"_s);

    // An emptied footer field keeps the last text; a blank suffix falls back.
    p.foot_text->setPlainText(u" \n "_s);
    p.opt_suffix->setText(u"   "_s);
    p.collect_settings(s);
    // A blank footer field leaves the text s already held, while a blank suffix is reset to
    // "_jawny". The fresh settings object below therefore keeps the FooterOptions default text.
    EXPECT_EQ(s.footer.text, u"Stopka\nw dwóch liniach"_s);
    EXPECT_EQ(s.suffix, u"_jawny"_s);
    core::AppSettings fresh;
    p.collect_settings(fresh);
    EXPECT_EQ(fresh.footer.text, core::FooterOptions().text);
}

// A label is produced only when the box is ticked and the text is not blank after trimming, and
// only then is the mode "label". Fill, font and the untouched white text colour are passed on in
// every case.
TEST(SidePanel, ManualStyleNeedsATickAndANonBlankLabel) {
    struct Case {
        bool on;
        QString typed;
        QString label;
        QString mode;
    };
    const std::vector<Case> cases = {
        {false, u"[X]"_s, QString(), u"box"_s},
        {true, u"   "_s, QString(), u"box"_s},
        {true, u" [UTAJNIONO] "_s, u"[UTAJNIONO]"_s, u"label"_s},
    };
    for (const Case& c : cases) {
        ui::SidePanel p;
        p.manual_label_on->setChecked(c.on);
        p.manual_label->setText(c.typed);
        p.manual_color_btn->set_color(QColor(255, 255, 0));
        p.manual_font->setCurrentText(u"Calibri"_s);
        p.manual_bold->setChecked(true);
        const ui::ManualStyle m = p.manual_style();
        EXPECT_EQ(m.label, c.label);
        EXPECT_EQ(m.mode, c.mode);
        expect_rgb(m.fill, 1, 1, 0);
        expect_rgb(m.text_color, 1, 1, 1);
        EXPECT_EQ(m.fontname, u"calibri:b"_s);
    }
}

// The RODO button replaces any footer text with a fixed clause and ticks the footer box.
TEST(SidePanel, RodoButtonReplacesTheTextAndTurnsTheFooterOn) {
    ui::SidePanel p;
    p.foot_on->setChecked(false);
    p.foot_text->setPlainText(u"coś innego"_s);
    p.btn_rodo->click();
    EXPECT_TRUE(p.foot_on->isChecked());
    EXPECT_EQ(p.foot_text->toPlainText(),
              u"Dokument zanonimizowano zgodnie z RODO (ochrona danych osobowych). "
              u"Anonimizacji dokonano programem Kwerdal."_s);
}

class Prefs : public ::testing::Test {
protected:
    QString ini() const { return dir_.filePath(u"kwerdal.ini"_s); }
    QTemporaryDir dir_;
};

// The first panel saves and is destroyed, then a second panel loads from the same file. The store
// must hold exactly the pref_keys entries, no more.
TEST_F(Prefs, EveryChoiceComesBackAfterARestart) {
    {
        ui::SidePanel p;
        p.profile_combo->setCurrentIndex(p.profile_combo->findData(u"kadry"_s));
        p.red_mode->setCurrentIndex(p.red_mode->findData(u"stamp"_s));
        p.red_stamp->setText(u" [UTAJNIONO] "_s);
        p.red_fill->set_color(QColor(u"#102030"_s));
        p.red_textcol->set_color(QColor(u"#a0b0c0"_s));
        p.red_font->setCurrentText(u"Poppins"_s);
        p.red_bold->setChecked(true);
        p.foot_on->setChecked(false);
        p.foot_text->setPlainText(u"Linia 1\nLinia 2 zażółć"_s);
        // Index 1 of the scope combo is the entry whose data is "last", as checked after loading.
        p.foot_scope->setCurrentIndex(1);
        p.foot_size->setValue(21);
        p.foot_font->setCurrentText(u"Cambria"_s);
        p.foot_color->set_color(QColor(u"#ff8800"_s));
        p.foot_bold->setChecked(true);
        p.manual_color_btn->set_color(QColor(u"#00ff00"_s));
        p.manual_textcol->set_color(QColor(u"#123456"_s));
        p.manual_label_on->setChecked(true);
        p.manual_label->setText(u"[OSOBA], tekst"_s);
        p.manual_font->setCurrentText(u"DejaVu Sans"_s);
        p.manual_bold->setChecked(true);
        p.opt_ner->setChecked(false);
        p.opt_ocr->setChecked(false);
        p.opt_suffix->setText(u" _anon"_s);
        auto store = ui::open_prefs(ini());
        ui::save_prefs(*store, p, QByteArray("geometria"));
        EXPECT_EQ(store->allKeys().size(), ui::pref_keys().size());
        for (const QString& key : ui::pref_keys())
            EXPECT_TRUE(store->contains(key)) << key.toStdString();
        EXPECT_EQ(store->value(u"red_fill"_s).toString(), u"#102030"_s);
        EXPECT_EQ(store->value(u"foot_size"_s).toInt(), 21);
    }
    ui::SidePanel q;
    auto store = ui::open_prefs(ini());
    QByteArray geometry;
    ASSERT_TRUE(ui::load_prefs(*store, q, &geometry));
    EXPECT_EQ(geometry, QByteArray("geometria"));
    EXPECT_EQ(q.profile_key(), u"kadry"_s);
    EXPECT_EQ(q.profile_desc->text(), core::get_profile(u"kadry"_s).description);
    EXPECT_EQ(q.red_mode->currentData().toString(), u"stamp"_s);
    EXPECT_TRUE(q.red_stamp->isEnabled());
    // The store keeps field text as typed, surrounding spaces included. Trimming happens only in
    // collect_settings.
    EXPECT_EQ(q.red_stamp->text(), u" [UTAJNIONO] "_s);
    EXPECT_EQ(q.red_fill->color().name(), u"#102030"_s);
    EXPECT_EQ(q.red_textcol->color().name(), u"#a0b0c0"_s);
    EXPECT_EQ(q.red_font->currentText(), u"Poppins"_s);
    EXPECT_TRUE(q.red_bold->isChecked());
    EXPECT_FALSE(q.foot_on->isChecked());
    EXPECT_EQ(q.foot_text->toPlainText(), u"Linia 1\nLinia 2 zażółć"_s);
    EXPECT_EQ(q.foot_scope->currentData().toString(), u"last"_s);
    EXPECT_EQ(q.foot_size->value(), 21);
    EXPECT_EQ(q.foot_font->currentText(), u"Cambria"_s);
    EXPECT_EQ(q.foot_color->color().name(), u"#ff8800"_s);
    EXPECT_TRUE(q.foot_bold->isChecked());
    EXPECT_EQ(q.manual_color_btn->color().name(), u"#00ff00"_s);
    EXPECT_EQ(q.manual_textcol->color().name(), u"#123456"_s);
    EXPECT_TRUE(q.manual_label_on->isChecked());
    EXPECT_EQ(q.manual_label->text(), u"[OSOBA], tekst"_s);
    EXPECT_EQ(q.manual_font->currentText(), u"DejaVu Sans"_s);
    EXPECT_TRUE(q.manual_bold->isChecked());
    EXPECT_FALSE(q.opt_ner->isChecked());
    EXPECT_FALSE(q.opt_ocr->isChecked());
    EXPECT_EQ(q.opt_suffix->text(), u" _anon"_s);
}

// A store without a red_mode key is treated as unusable. load_prefs returns false and changes
// neither the panel (not even red_mode index 2) nor the geometry.
TEST_F(Prefs, StoreWithoutRedModeIsIgnoredWhole) {
    {
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(u"profile"_s, u"kadry"_s);
        s.setValue(u"opt_suffix"_s, u"_x"_s);
    }
    ui::SidePanel p;
    p.red_mode->setCurrentIndex(2);  // a state the store must not undo
    auto store = ui::open_prefs(ini());
    QByteArray geometry("bez zmian");
    EXPECT_FALSE(ui::load_prefs(*store, p, &geometry));
    EXPECT_EQ(geometry, QByteArray("bez zmian"));
    EXPECT_EQ(p.profile_key(), u"standard"_s);
    EXPECT_EQ(p.opt_suffix->text(), u"_jawny"_s);
    EXPECT_EQ(p.red_mode->currentIndex(), 2);
}

// Each case writes red_mode "box" so the store is accepted, a usable opt_suffix, and one value
// under test. A bad value must leave its control at the default while opt_suffix still loads.
TEST_F(Prefs, UnusableValuesLeaveTheirControlAndTheRestStillApplies) {
    struct Case {
        QString key;
        QVariant stored;
        std::function<void(const ui::SidePanel&)> check;
    };
    const std::vector<Case> cases = {
        {u"profile"_s, u"nieznany"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.profile_key(), u"standard"_s); }},
        {u"red_mode"_s, u"ukosny"_s,
         [](const ui::SidePanel& p) {
             EXPECT_EQ(p.red_mode->currentData().toString(), u"box"_s);
             EXPECT_FALSE(p.red_stamp->isEnabled());
         }},
        {u"red_font"_s, u"Helvetica"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.red_font->currentText(), u"Arial"_s); }},
        {u"man_font"_s, u"arial"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.manual_font->currentText(), u"Arial"_s); }},
        {u"red_fill"_s, u"nie-kolor"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.red_fill->color().name(), u"#000000"_s); }},
        {u"foot_color"_s, u"#12345"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.foot_color->color().name(), u"#404040"_s); }},
        {u"foot_scope"_s, u"co druga"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.foot_scope->currentData().toString(), u"all"_s); }},
        {u"foot_size"_s, u"duży"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.foot_size->value(), 8); }},
        {u"foot_size"_s, u"12.5"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.foot_size->value(), 8); }},
        {u"foot_size"_s, 40, [](const ui::SidePanel& p) { EXPECT_EQ(p.foot_size->value(), 36); }},
        {u"foot_size"_s, u"2"_s, [](const ui::SidePanel& p) { EXPECT_EQ(p.foot_size->value(), 6); }},
        {u"opt_ner"_s, u"false"_s, [](const ui::SidePanel& p) { EXPECT_FALSE(p.opt_ner->isChecked()); }},
        {u"man_on"_s, u"true"_s, [](const ui::SidePanel& p) { EXPECT_TRUE(p.manual_label_on->isChecked()); }},
        {u"geometry"_s, u"śmieci"_s, [](const ui::SidePanel&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString() + " = " + c.stored.toString().toStdString());
        // The file is deleted first, so each case reads only the three keys it writes.
        QFile::remove(ini());
        {
            QSettings s(ini(), QSettings::IniFormat);
            s.setValue(u"red_mode"_s, u"box"_s);
            s.setValue(u"opt_suffix"_s, u"_zawsze"_s);  // a usable neighbour
            s.setValue(c.key, c.stored);
        }
        ui::SidePanel p;
        auto store = ui::open_prefs(ini());
        // Passing nullptr for the geometry is accepted.
        EXPECT_TRUE(ui::load_prefs(*store, p, nullptr));
        c.check(p);
        if (c.key != u"opt_suffix"_s) {
            EXPECT_EQ(p.opt_suffix->text(), u"_zawsze"_s);
        }
    }
}

// Only red_mode is stored. Every other control that load_prefs handles returns to its default,
// even when it was changed before loading. The footer text is the exception: it keeps what was
// typed.
TEST_F(Prefs, MissingKeysTakeTheirDefaults) {
    {
        QSettings s(ini(), QSettings::IniFormat);
        s.setValue(u"red_mode"_s, u"pseudo"_s);
    }
    ui::SidePanel p;
    // Controls changed before loading show that missing keys reset them.
    p.opt_suffix->setText(u"_x"_s);
    p.foot_size->setValue(30);
    p.red_fill->set_color(Qt::red);
    const QString typed_footer = u"w polu"_s;
    p.foot_text->setPlainText(typed_footer);
    auto store = ui::open_prefs(ini());
    ASSERT_TRUE(ui::load_prefs(*store, p, nullptr));
    EXPECT_EQ(p.red_mode->currentData().toString(), u"pseudo"_s);
    EXPECT_EQ(p.opt_suffix->text(), u"_jawny"_s);
    EXPECT_EQ(p.foot_size->value(), 8);
    EXPECT_EQ(p.red_fill->color().name(), u"#000000"_s);
    EXPECT_EQ(p.red_stamp->text(), u"ZANONIMIZOWANO"_s);
    EXPECT_EQ(p.foot_text->toPlainText(), typed_footer);
    EXPECT_TRUE(p.foot_on->isChecked());
}

}  // namespace
