// Getting a document into the window: the open dialog, the clipboard, drag
// and drop, thumbnails, page navigation and closing.
#include "ui/main_window.h"

#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "ui/clipboard_reader.h"
#include "ui/dialogs.h"
#include "ui/pdf_page_source.h"
#include "ui/pdf_view.h"
#include "ui/thumbnail_strip.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>

#include <exception>

namespace ui {

using namespace Qt::StringLiterals;

namespace {

QString error_text(const std::exception& e) {
    if (const auto* pdf_error = dynamic_cast<const core::PdfError*>(&e))
        return pdf_error->message();
    return QString::fromUtf8(e.what());
}

// The box of a file that does not open, with the reason.
void show_open_error(QWidget* parent, const QString& reason) {
    show_message(parent, QMessageBox::Critical, u"Błąd"_s, u"Nie udało się otworzyć pliku:\n"_s + reason);
}

// A drag that carries a file the window opens.
bool carries_pdf(const QMimeData* mime) {
    return mime != nullptr && mime->hasUrls() && !first_pdf_path(mime->urls(), false).isEmpty();
}

}  // namespace

void MainWindow::open_pdf() {
    const QString chosen =
        QFileDialog::getOpenFileName(this, u"Otwórz dokument PDF"_s, QString(), u"Dokumenty PDF (*.pdf)"_s);
    if (!chosen.isEmpty() && _unsaved.may_discard(this, UnsavedReview::Action::Open))
        _load(chosen);
}

bool MainWindow::_load(const QString& new_path) {
    std::unique_ptr<core::PdfDocument> doc;
    try {
        // The same Polish reason as the batch and the command line give
        // (missing, empty, not a PDF...), the engine's own words after it.
        doc = core::open_document(new_path);
    } catch (const std::exception& e) {
        show_open_error(this, error_text(e));
        return false;
    }

    // Only now that the new document is open does the old one go.
    _close_document();
    pdf = std::move(doc);
    page_source_ = std::make_unique<PdfPageSource>(*pdf);
    path = new_path;
    ++_load_serial;
    _from_clipboard = false;
    findings.clear();
    _by_id.clear();
    _text_additions.clear();
    _text_serials.clear();
    _undo_stack.clear();
    _pseudo.reset();
    _unsaved.settled();
    // Analysis ids start at 1 for every document: a remembered id would point
    // the Delete key at an unrelated finding of the new one.
    _selected_id.reset();
    view->clear_selection();

    // The lists go to the view before the document, so the page renders once here.
    view->set_findings(findings);
    view->set_text_markers(_text_additions);
    try {
        view->set_document(page_source_.get(), 0);
    } catch (const std::exception& e) {
        statusBar()->showMessage(error_text(e), 8000);
    }
    nav->build(page_source_.get());
    _refresh_findings_list();

    bool scanned = false;
    try {
        scanned = pdf->document_looks_scanned();
    } catch (const std::exception&) {
        // Only a hint in the status line; the document itself opened fine.
    }
    QString summary = QFileInfo(new_path).fileName() + u"  ·  %1 str."_s.arg(pdf->page_count());
    if (scanned)
        summary += u"  ·  wygląda na skan (OCR zalecany)"_s;
    _document_summary = summary;
    status_file->setText(summary);

    view->fit_width();
    _update_actions_enabled();
    _update_view_status();
    return true;
}

void MainWindow::_close_document() {
    if (view != nullptr)
        view->set_document(nullptr);
    page_source_.reset();
    if (pdf)
        pdf->close();
    pdf.reset();
}

void MainWindow::paste_pdf() {
    const ClipboardPdf found = read_clipboard_pdf(QApplication::clipboard()->mimeData());
    if (found.kind != ClipboardPdf::Kind::None && !_unsaved.may_discard(this, UnsavedReview::Action::Open))
        return;
    switch (found.kind) {
    case ClipboardPdf::Kind::File:
        _load(found.path);
        return;
    case ClipboardPdf::Kind::Data: {
        // Data that does not open leaves the earlier paste in place: the
        // displayed document may be that paste, and its review would lose
        // the file it is saved from.
        QString reason;
        const QString written = write_pasted_pdf(found.data, QDir::tempPath(), [&reason](const QString& fresh) {
            try {
                core::open_document(fresh);
                return true;
            } catch (const std::exception& e) {
                reason = error_text(e);
                return false;
            }
        });
        if (written.isEmpty()) {
            if (!reason.isEmpty())
                show_open_error(this, reason);
            return;
        }
        if (_load(written)) {
            _from_clipboard = true;
            statusBar()->showMessage(u"Wklejono dokument ze schowka. Przy zapisie wskażesz docelowy folder."_s, 8000);
        }
        return;
    }
    case ClipboardPdf::Kind::None:
        QMessageBox::information(this, u"Wklej PDF"_s,
                                 u"W schowku nie znaleziono pliku PDF. Skopiuj plik PDF (Ctrl+C w Eksploratorze) "
                                 u"i spróbuj ponownie."_s);
        return;
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
    if (carries_pdf(e->mimeData())) {
        e->acceptProposedAction();
        return;
    }
    QMainWindow::dragEnterEvent(e);
}

void MainWindow::_route_pdf_drops() {
    // Qt gives a drag to the innermost widget under the pointer that takes
    // drops. The page view's scene took a file and refused to let it go, so
    // nothing opened; a text field typed the file's address into itself (into
    // the footer, onto every page). Other drags still reach them.
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->acceptDrops())
            child->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        if (carries_pdf(e->mimeData())) {
            e->acceptProposedAction();
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        if (carries_pdf(e->mimeData())) {
            dropEvent(e);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::dropEvent(QDropEvent* e) {
    const QMimeData* mime = e->mimeData();
    const QString dropped = mime != nullptr && mime->hasUrls() ? first_pdf_path(mime->urls(), false) : QString();
    if (dropped.isEmpty()) {
        QMainWindow::dropEvent(e);
        return;
    }
    e->acceptProposedAction();
    // Loaded once the drop has finished: an error box shown inside the drop
    // would hold the source application's drag until it is dismissed.
    QTimer::singleShot(0, this, [this, dropped] {
        if (_unsaved.may_discard(this, UnsavedReview::Action::Open))
            _load(dropped);
    });
}

void MainWindow::_on_nav_changed(int row) {
    if (row >= 0)
        view->show_page(row);
}

void MainWindow::_on_view_page_changed(int i) {
    nav->select_row_silently(i);
    _update_view_status();
}

void MainWindow::_update_view_status() {
    if (!pdf)
        return;
    const int percent = static_cast<int>(view->zoom() * 100.0);
    status_page->setText(
        u"Strona %1 z %2  ·  %3%"_s.arg(view->page_index() + 1).arg(pdf->page_count()).arg(percent));
}

void MainWindow::_zoom(int direction) {
    if (direction > 0)
        view->zoom_in();
    else
        view->zoom_out();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!_unsaved.may_discard(this, UnsavedReview::Action::Close)) {
        e->ignore();
        return;
    }
    try {
        _save_prefs();
    } catch (...) {
        // Preferences are a convenience; closing goes on.
    }
    _stop_listening_to_workers();
    _close_document();
    e->accept();
}

}  // namespace ui
