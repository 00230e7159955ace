#pragma once
// The right-hand pane of the main window: six cards of settings (detection,
// findings, automatic style, manual black-out, footer, options) above the
// save button. It maps its controls to AppSettings and knows the two small
// behaviours of the cards; the window wires the buttons to its workflows.

#include "core/models.h"

#include <QString>
#include <QWidget>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace ui {

class ColorButton;
class FindingsPanel;

// Label of a card: object name "PanelTitle", word wrap on.
QLabel* _title(const QString& text);

// Text the button "Wstaw klauzulę RODO" puts into the footer field.
inline const QString RODO_CLAUSE = QStringLiteral(
    "Dokument zanonimizowano zgodnie z RODO (ochrona danych osobowych). "
    "Anonimizacji dokonano programem Kwerdal.");
inline const QString DEFAULT_STAMP_TEXT = QStringLiteral("ZANONIMIZOWANO");
inline const QString DEFAULT_SUFFIX = QStringLiteral("_jawny");

// Look of a black-out drawn by hand, read from the card "RĘCZNE ZACZERNIANIE"
// at the moment the rectangle is drawn.
struct ManualStyle {
    core::Rgb fill;
    core::Rgb text_color;
    QString label;  // empty: a plain box
    QString mode;   // "label" when there is a label, otherwise "box"
    QString fontname;
};

class SidePanel : public QWidget {
    Q_OBJECT
public:
    explicit SidePanel(QWidget* parent = nullptr);

    // Copies the controls into `settings`. An emptied footer field keeps the
    // footer text `settings` already holds.
    void collect_settings(core::AppSettings& settings) const;
    ManualStyle manual_style() const;
    // Data of the current profile item (a profile key).
    QString profile_key() const;
    // Data of the current category filter item; empty means all categories.
    QString category_filter() const;

    // "WYKRYWANIE"
    QComboBox* profile_combo;
    QLabel* profile_desc;
    QPushButton* btn_analyze;
    // "ZNALEZISKA"
    QLabel* count_label;
    QComboBox* filter_combo;
    FindingsPanel* panel;
    QPushButton* btn_all;
    QPushButton* btn_none;
    // "STYL ZACZERNIENIA (AUTOMATYCZNY)"
    QComboBox* red_mode;
    QLineEdit* red_stamp;
    ColorButton* red_fill;
    ColorButton* red_textcol;
    QComboBox* red_font;
    QCheckBox* red_bold;
    // "RĘCZNE ZACZERNIANIE"
    ColorButton* manual_color_btn;
    ColorButton* manual_textcol;
    QCheckBox* manual_label_on;
    QLineEdit* manual_label;
    QComboBox* manual_font;
    QCheckBox* manual_bold;
    // "INFORMACJA NA STRONACH (STOPKA)"
    QCheckBox* foot_on;
    QPlainTextEdit* foot_text;
    QComboBox* foot_scope;
    QSpinBox* foot_size;
    QComboBox* foot_font;
    QCheckBox* foot_bold;
    ColorButton* foot_color;
    QPushButton* btn_rodo;
    // "OPCJE"
    QCheckBox* opt_ner;
    QCheckBox* opt_ocr;
    QLineEdit* opt_suffix;
    // Always visible below the cards.
    QPushButton* btn_save;

public slots:
    // The label field is usable only in the mode "Prostokąt z napisem".
    void _on_red_mode_changed();
    // Shows the description of the chosen profile.
    void _on_profile_changed();
    // Replaces the footer text with the data-protection clause and turns the footer on.
    void _insert_rodo_footer();

private:
    QVBoxLayout* card(QVBoxLayout* column, const QString& title);
    void build_detection(QVBoxLayout* column);
    void build_findings(QVBoxLayout* column);
    void build_auto_style(QVBoxLayout* column);
    void build_manual(QVBoxLayout* column);
    void build_footer(QVBoxLayout* column);
    void build_options(QVBoxLayout* column);
};

}  // namespace ui
