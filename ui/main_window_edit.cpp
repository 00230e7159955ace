// The user's own edits: drawn black-outs, find-and-redact, added texts and
// the undo of additions.
#include "ui/main_window.h"

#include "core/anonymize.h"
#include "core/ocr.h"
#include "core/pdf_engine.h"
#include "ui/dialogs.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QStatusBar>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ui {

using namespace Qt::StringLiterals;

namespace {

// Restores the cursor on every way out of a search, failures included.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Copying is deleted so that each override cursor set by the constructor is restored exactly
    // once, by the one destructor.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Text made only of whitespace counts as blank, so the add and edit handlers treat a text of
// spaces like an empty one.
bool blank(const QString& text) {
    return text.trimmed().isEmpty();
}

}  // namespace

// Turns a rectangle drawn on a page into an already accepted finding with full confidence, styled
// from the side panel's current manual style, and records it on the undo stack by id so undo_last
// removes exactly this finding.
void MainWindow::_on_manual_redaction(int page, core::RectT rect) {
    const ManualStyle style = right->manual_style();
    core::Finding f(core::Category::INNE, u"(zaznaczenie ręczne)"_s, page, {rect});
    f.source = core::Source::MANUAL;
    f.confidence = 1.0;
    f.accepted = true;
    f.label = u"[UTAJNIONO]"_s;
    f.id = _next_manual_id();
    f.custom_fill = style.fill;
    f.custom_label = style.label;
    f.custom_mode = style.mode;
    f.custom_text_color = style.text_color;
    f.custom_fontname = style.fontname;
    _add_finding(f);
    _unsaved.changed();
    // The entry carries the finding id and a zero text serial; undo_last reads only the field that
    // matches the entry's kind.
    _undo_stack.push_back(UndoEntry{UndoEntry::Kind::Finding, f.id, 0});
    // The filter combo is rebuilt first because the list below is filled using the category the
    // combo currently selects.
    _populate_filter();
    _update_findings_list();
    view->set_findings(findings);
}

// Searches every page for the phrase and adds one accepted finding per match rectangle; unlike
// drawn black-outs, these additions push no undo entries.
void MainWindow::find_and_redact() {
    if (!pdf)
        return;
    QString phrase;
    {
        FindRedactDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        phrase = dialog.value();
    }
    // The document may have been replaced or closed while the dialog was open.
    if (phrase.isEmpty() || !pdf)
        return;

    // Stays null for a document with a text layer, so the search gets no OCR engine and uses that
    // text.
    core::OcrRecognizer* engine = nullptr;
    bool scanned = false;
    // A failure to tell whether the document is scanned ends the search before anything is added.
    try {
        scanned = pdf->document_looks_scanned();
    } catch (const std::exception&) {
        show_message(this, QMessageBox::Critical, u"Błąd"_s, core::error_message(std::current_exception()));
        return;
    }
    if (scanned) {
        if (!right->opt_ocr->isChecked()) {
            QMessageBox::information(this, u"Dokument jest skanem"_s,
                                     u"Ten dokument nie zawiera warstwy tekstu. Aby wyszukiwać w nim tekst, "
                                     u"włącz opcję „OCR dla skanów” w panelu i spróbuj ponownie."_s);
            return;
        }
        // The OCR engine is created on first need and kept in the window for later searches.
        if (!ocr)
            ocr = std::make_unique<core::OcrEngine>();
        if (!ocr->ready()) {
            QMessageBox::warning(this, u"OCR niedostępny"_s,
                                 u"Nie znaleziono programu Tesseract, więc nie można odczytać tekstu ze skanu."
                                 u"\n\n"
                                 u"Zainstaluj Tesseract z pakietem języka polskiego albo zaczerń fragmenty "
                                 u"ręcznie (tryb „Zaczerń obszar”)."_s);
            return;
        }
        engine = ocr.get();
    }

    // Totals matches over all pages: a phrase found 3 times on page 0 and twice on page 2 leaves
    // added at 5, and the message reports 5.
    int added = 0;
    try {
        // The wait cursor lives only for the search loop, so it is restored before any message box
        // appears, on success and on an exception alike.
        WaitCursor wait;
        const int pages = pdf->page_count();
        for (int page = 0; page < pages; ++page) {
            for (const core::RectT& rect : pdf->search_rects_any(page, phrase, engine)) {
                core::Finding f(core::Category::INNE, phrase, page, {rect});
                f.source = core::Source::SEARCH;
                f.confidence = 1.0;
                f.accepted = true;
                // Every match of this phrase gets the label the pseudonymizer gives that phrase in
                // category INNE.
                f.label = _pseudo.label_for(core::Category::INNE, phrase);
                f.id = _next_manual_id();
                _add_finding(f);
                // Marked per match, so a failure partway through still flags the black-outs
                // already added.
                _unsaved.changed();
                ++added;
            }
        }
    } catch (const std::exception&) {
        // Black-outs found before the failure stay; they are shown below.
        _populate_filter();
        _update_findings_list();
        view->set_findings(findings);
        show_message(this, QMessageBox::Critical, u"Błąd"_s, core::error_message(std::current_exception()));
        return;
    }

    // The lists and the view are refreshed even when nothing matched.
    _populate_filter();
    _update_findings_list();
    view->set_findings(findings);
    if (added > 0)
        show_message(this, QMessageBox::Information, u"Znajdź i zaczerń"_s,
                                 u"Dodano %1 zaczernień dla frazy: %2"_s.arg(added).arg(phrase));
    else
        show_message(this, QMessageBox::Information, u"Znajdź i zaczerń"_s,
                                 u"Nie znaleziono frazy: %1\n\nWskazówka: przy skanach tekst bywa rozpoznany z "
                                 u"drobnymi błędami — spróbuj krótszego fragmentu (np. samego nazwiska)."_s
                                     .arg(phrase));
}

// Adds a text marker at the clicked point after the dialog is accepted; a blank text adds nothing.
// Each marker's serial is kept in _text_serials at the same index as the marker, which lets edits
// and undo find it after other markers were removed.
void MainWindow::_on_text_requested(int page, QPointF point) {
    TextValue value;
    {
        AddTextDialog dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        value = dialog.value();
    }
    if (blank(value.text))
        return;
    core::TextMarker m;
    m.page = page;
    m.x = point.x();
    m.y = point.y();
    m.text = value.text;
    m.size = value.size;
    m.fontname = value.fontname;
    m.family = value.family;
    m.bold = value.bold;
    m.italic = value.italic;
    m.color = value.color;
    // New markers get a fixed width; the dialog's value does not set one.
    m.width = 320.0;
    _text_additions.push_back(m);
    _unsaved.changed();
    // Serials only grow, so a serial is never reused for another marker after deletions.
    _text_serials.push_back(++_text_seq);
    _undo_stack.push_back(UndoEntry{UndoEntry::Kind::Text, 0, _text_seq});
    view->set_text_markers(_text_additions);
}

void MainWindow::_on_text_moved(int idx, double x, double y) {
    // Indexes outside the marker list are ignored.
    if (idx < 0 || idx >= static_cast<int>(_text_additions.size()))
        return;
    core::TextMarker& m = _text_additions[idx];
    // The view reports every release, a plain click too (its position then
    // comes back through the zoom, equal but for rounding).
    if (std::abs(m.x - x) > 1e-3 || std::abs(m.y - y) > 1e-3)
        _unsaved.changed();
    // The reported position is stored even within the tolerance, so the marker keeps the view's
    // value.
    m.x = x;
    m.y = y;
}

void MainWindow::_on_text_edit(int idx) {
    if (idx < 0 || idx >= static_cast<int>(_text_additions.size()))
        return;
    // The serial is read before the dialog because the index may name another marker, or none,
    // once it returns.
    const int serial = _text_serials[idx];
    bool deleted = false;
    TextValue value;
    {
        AddTextDialog dialog(this, &_text_additions[idx]);
        if (dialog.exec() != QDialog::Accepted)
            return;
        deleted = dialog.deleted();
        value = dialog.value();
    }
    // Find the marker again: the list may have changed while the dialog was open.
    const auto it = std::find(_text_serials.begin(), _text_serials.end(), serial);
    if (it == _text_serials.end())
        return;
    // Markers and serials share indexes, so this position addresses the marker the serial belongs
    // to.
    const auto pos = it - _text_serials.begin();
    core::TextMarker& m = _text_additions[pos];
    // OK on an untouched dialog changes nothing, so a saved review stays saved.
    const bool same = m.text == value.text && m.size == value.size && m.fontname == value.fontname &&
                      m.family == value.family && m.bold == value.bold && m.italic == value.italic &&
                      m.color == value.color;
    if (!deleted && same)
        return;
    _unsaved.changed();
    // Deleting in the dialog or clearing the text both remove the marker; only an explicit delete
    // shows the status message.
    if (deleted || blank(value.text)) {
        _text_additions.erase(_text_additions.begin() + pos);
        _text_serials.erase(it);
        view->set_text_markers(_text_additions);
        if (deleted)
            statusBar()->showMessage(u"Usunięto dopisany tekst."_s, 4000);
        return;
    }
    m.text = value.text;
    m.size = value.size;
    m.fontname = value.fontname;
    m.family = value.family;
    m.bold = value.bold;
    m.italic = value.italic;
    m.color = value.color;
    view->set_text_markers(_text_additions);
}

// Pops the latest addition and removes it by finding id or text serial rather than by position, so
// earlier removals or deletions do not make it hit another item.
void MainWindow::undo_last() {
    if (_undo_stack.empty())
        return;
    const UndoEntry entry = _undo_stack.back();
    _undo_stack.pop_back();
    // A step whose addition was deleted since changes nothing, so a review
    // already saved stays saved.
    if (entry.kind == UndoEntry::Kind::Finding) {
        const int fid = entry.finding_id;
        const std::size_t before = findings.size();
        findings.erase(std::remove_if(findings.begin(), findings.end(),
                                      [fid](const core::Finding& f) { return f.id == fid; }),
                       findings.end());
        if (findings.size() != before)
            _unsaved.changed();
        // Erasing shifts later findings, so the id-to-position index is rebuilt before anything
        // looks findings up by id.
        _reindex();
        view->set_findings(findings);
    } else {
        const auto it = std::find(_text_serials.begin(), _text_serials.end(), entry.text_serial);
        if (it != _text_serials.end()) {
            _text_additions.erase(_text_additions.begin() + (it - _text_serials.begin()));
            _text_serials.erase(it);
            _unsaved.changed();
        }
        view->set_text_markers(_text_additions);
    }
    // Runs for both kinds so the list and its count match the remaining findings.
    _update_findings_list();
}

}  // namespace ui
