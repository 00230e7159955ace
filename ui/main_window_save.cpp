// "Zastosuj anonimizację i zapisz": choosing the output, writing it and the
// confirmation that can show it in its folder.
#include "ui/main_window.h"

#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "ui/dialogs.h"
#include "ui/pdf_view.h"
#include "ui/save_workflow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include <exception>

namespace ui {

using namespace Qt::StringLiterals;

namespace {

// A name typed without an extension gets ".pdf" inside the dialog, so the
// dialog's own question before replacing a file is asked about the file that
// will be written.
QString ask_save_path(QWidget* parent, const QString& suggested) {
    QFileDialog dialog(parent, u"Zapisz zanonimizowany dokument jako"_s, QString(), u"Dokumenty PDF (*.pdf)"_s);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(u"pdf"_s);
    dialog.selectFile(suggested);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

}  // namespace

void MainWindow::apply_and_save() {
    if (!pdf || path.isEmpty())
        return;
    _collect_settings();
    const bool nothing_accepted = accepted_findings(findings).empty();
    if (nothing_accepted && _text_additions.empty()) {
        QMessageBox::information(this, u"Nic do zrobienia"_s, u"Brak zaznaczonych danych do zaczernienia."_s);
        return;
    }

    try {
        core::check_suffix(settings.suffix);
    } catch (const std::exception&) {
        show_message(this, QMessageBox::Critical, u"Błąd zapisu"_s, core::error_message(std::current_exception()));
        return;
    }

    const QString source = path;
    const QString default_out = core::PdfDocument::output_path(source, settings.suffix);
    QString destination;
    if (_from_clipboard) {
        const QString suggested =
            QDir(QDir::home().filePath(u"Documents"_s)).filePath(QFileInfo(default_out).fileName());
        destination = ask_save_path(this, suggested);
        if (destination.isEmpty())
            return;
    } else if (QFileInfo::exists(default_out)) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(u"Plik już istnieje"_s);
        box.setTextFormat(Qt::PlainText);  // a file name is shown as it is written
        box.setText(u"Plik %1 już istnieje."_s.arg(QFileInfo(default_out).fileName()));
        box.setInformativeText(u"Co chcesz zrobić?"_s);
        QPushButton* as_new = box.addButton(u"Zapisz jako nowy"_s, QMessageBox::AcceptRole);
        QPushButton* overwrite = box.addButton(u"Nadpisz"_s, QMessageBox::DestructiveRole);
        QPushButton* choose = box.addButton(u"Wybierz nazwę…"_s, QMessageBox::ActionRole);
        box.addButton(u"Anuluj"_s, QMessageBox::RejectRole);
        box.setDefaultButton(as_new);
        box.exec();
        const QAbstractButton* clicked = box.clickedButton();
        if (clicked == as_new) {
            destination = core::PdfDocument::unique_output_path(source, settings.suffix);
        } else if (clicked == choose) {
            destination = ask_save_path(this, default_out);
            if (destination.isEmpty())
                return;
        } else if (clicked == overwrite) {
            if (!core::PdfDocument::_is_writable(default_out)) {
                QMessageBox::warning(this, u"Plik zablokowany"_s,
                                     u"Nie można nadpisać pliku — prawdopodobnie jest otwarty w innym programie. "
                                     u"Zamknij go i spróbuj ponownie."_s);
                return;
            }
            destination = default_out;
        } else {
            return;
        }
    } else {
        destination = default_out;
    }
    // The document may have been replaced or closed while a dialog was open.
    if (!pdf || path != source)
        return;

    const bool overwrites_displayed = same_file(destination, source);
    bool released = false;
    SaveOutcome outcome;
    try {
        outcome = write_anonymized(source, destination, findings, _text_additions, settings.redaction, settings.footer,
                         [&] {
                             if (overwrites_displayed && pdf) {
                                 // Its file is about to be replaced under it.
                                 _close_document();
                                 released = true;
                             }
                         });
    } catch (const std::exception&) {
        show_message(this, QMessageBox::Critical, u"Błąd zapisu"_s, core::error_message(std::current_exception()));
        if (released)
            _reopen_keeping_review(source);
        _update_actions_enabled();
        return;
    }
    if (overwrites_displayed && !_load(destination))
        _update_actions_enabled();
    if (!outcome.verification.clean()) {
        // Never "Zapisano" for a file that still holds data; it stays on disk
        // so the user can see what was left.
        show_message(this, QMessageBox::Critical, u"Wykryto pozostałości danych"_s,
                              u"Zapisany plik %1 nadal zawiera dane, które miały zostać usunięte:\n\n%2\n\n"
                              u"Plik pozostawiono do sprawdzenia."_s.arg(QFileInfo(destination).fileName(),
                                                                         core::verify_summary(outcome.verification)));
        return;
    }
    // The copy holds every decision made so far.
    _unsaved.settled();
    _saved_dialog(destination);
}

void MainWindow::_reopen_keeping_review(const QString& source) {
    std::vector<core::Finding> kept_findings = std::move(findings);
    std::vector<core::TextMarker> kept_texts = std::move(_text_additions);
    std::vector<int> kept_serials = std::move(_text_serials);
    std::vector<UndoEntry> kept_undo = std::move(_undo_stack);
    const core::Pseudonymizer kept_pseudo = _pseudo;
    const bool kept_clipboard = _from_clipboard;
    const UnsavedReview kept_unsaved = _unsaved;
    // The review goes back also when the file cannot be opened again: the
    // list still shows it, and its index must match what the list holds.
    const bool reopened = _load(source);
    findings = std::move(kept_findings);
    _text_additions = std::move(kept_texts);
    _text_serials = std::move(kept_serials);
    _undo_stack = std::move(kept_undo);
    _pseudo = kept_pseudo;
    _from_clipboard = kept_clipboard;
    _unsaved = kept_unsaved;
    _reindex();
    if (!reopened)
        return;
    _populate_filter();
    _refresh_findings_list();
    view->set_findings(findings);
    view->set_text_markers(_text_additions);
}

void MainWindow::_saved_dialog(const QString& out) {
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(u"Zapisano"_s);
    box.setText(u"Dokument został zanonimizowany i zapisany."_s);
    box.setInformativeText(u"Plik: %1\n\nDane zostały trwale usunięte, metadane wyczyszczone."_s.arg(
        QFileInfo(out).fileName()));
    // The file name is shown as it is written (the label is QMessageBox's own).
    if (auto* informative = box.findChild<QLabel*>(u"qt_msgbox_informativelabel"_s))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* show = box.addButton(u"Pokaż w folderze"_s, QMessageBox::ActionRole);
    box.addButton(QMessageBox::Ok);
    box.exec();
    if (box.clickedButton() == show)
        _reveal(out);
}

void MainWindow::_reveal(const QString& out) {
    const QString folder = QFileInfo(out).absolutePath();
#ifdef Q_OS_WIN
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#else
    // The folder is one argument of the program, never part of a command
    // line: a name with quotes or semicolons is just a name. A missing
    // program is ignored like any other failure to show the folder.
    QProcess::startDetached(u"xdg-open"_s, {folder});
#endif
}

}  // namespace ui
