// Analysis on a worker thread and the arrival of its result; batch runs.
#include "ui/main_window.h"

#include "core/ner.h"
#include "core/ocr.h"
#include "core/pdf_engine.h"
#include "core/profiles.h"
#include "ui/dialogs.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>

namespace ui {

using namespace Qt::StringLiterals;

namespace {

bool running(const QThread* worker) {
    return worker != nullptr && worker->isRunning();
}

}  // namespace

void MainWindow::analyze() {
    if (!pdf)
        return;
    if (running(_worker.get())) {
        // One run per document: the busy state normally prevents a second.
        if (_analysis_serial == _load_serial)
            return;
        // The running one belongs to a document no longer shown. It cannot be
        // stopped; it is put aside, unheard, until it ends.
        DetectionWorker* old = _worker.get();
        old->disconnect(this);
        const auto forget = [this, old] {
            std::erase_if(_retired_workers, [old](const auto& w) { return w.get() == old; });
        };
        connect(old, &QThread::finished, this, forget);
        _retired_workers.push_back(std::move(_worker));
        // It may have ended before the connection was made.
        if (old->isFinished())
            QMetaObject::invokeMethod(this, forget, Qt::QueuedConnection);
    }
    _collect_settings();
    const core::Profile& profile = core::get_profile(right->profile_key());
    if (settings.use_ocr && !ocr)
        ocr = std::make_unique<core::OcrEngine>();
    core::OcrRecognizer* engine = settings.use_ocr ? ocr.get() : nullptr;

    _set_working(true, u"Analiza dokumentu…"_s);
    _analysis_running = true;
    _worker.reset();
    _worker = std::make_unique<DetectionWorker>(path, profile.categories, settings.use_ner, engine, ner.get());
    DetectionWorker* worker = _worker.get();
    // Tells this run from a later one built at the same address after this
    // one was destroyed with its result still queued: the pointer goes null.
    const QPointer<DetectionWorker> self(worker);
    _analysis_serial = _load_serial;
    connect(worker, &DetectionWorker::progress, this, &MainWindow::_on_progress);
    // Whether a signal of this run is heard: not once the window closed or a
    // later run replaced it. A run whose document is no longer shown only
    // ends the busy state: neither its findings nor its error box belong to
    // what is on screen.
    const auto heard = [this, self] {
        if (_closed || self.isNull() || self.data() != _worker.get())
            return false;
        _analysis_running = false;
        if (_analysis_serial != _load_serial) {
            _work_ended();
            return false;
        }
        return true;
    };
    connect(worker, &DetectionWorker::finished_ok, this,
            [this, heard](const std::vector<core::Finding>& found, const QString& status) {
                if (heard())
                    _on_findings_ready(found, status);
            });
    connect(worker, &DetectionWorker::failed, this, [this, heard](const QString& msg) {
        if (heard())
            _on_worker_failed(msg);
    });
    worker->start();
}

void MainWindow::_on_findings_ready(const std::vector<core::Finding>& found, const QString& status) {
    std::vector<core::Finding> merged = found;
    for (const core::Finding& f : findings) {
        if (f.source == core::Source::MANUAL || f.source == core::Source::SEARCH)
            merged.push_back(f);
    }
    findings = std::move(merged);
    _reindex();
    // Analysis ids start at 1 again: a remembered id may now name another finding.
    _selected_id.reset();
    view->clear_selection();
    _analysis_running = false;
    _work_ended();
    status_ai->setText(status);
    if (settings.use_ocr && ocr && !ocr->warning().isEmpty())
        statusBar()->showMessage(u"OCR: "_s + ocr->warning(), 12000);
    _populate_filter();
    _refresh_findings_list();
    view->set_findings(findings);
    if (found.empty())
        QMessageBox::information(
            this, u"Analiza zakończona"_s,
            u"Nie wykryto danych osobowych pasujących do profilu. Możesz zaczernić fragmenty ręcznie."_s);
}

void MainWindow::_on_worker_failed(const QString& msg) {
    _work_ended();
    show_message(this, QMessageBox::Critical, u"Błąd analizy"_s, msg);
}

void MainWindow::batch_process() {
    // Replacing a running batch would block the window until it ends.
    if (running(_batch.get()))
        return;
    const QStringList files =
        QFileDialog::getOpenFileNames(this, u"Wybierz pliki PDF"_s, QString(), u"Dokumenty PDF (*.pdf)"_s);
    if (files.isEmpty())
        return;
    _collect_settings();
    const core::Profile& profile = core::get_profile(right->profile_key());
    if (settings.use_ocr && !ocr)
        ocr = std::make_unique<core::OcrEngine>();
    core::OcrRecognizer* engine = settings.use_ocr ? ocr.get() : nullptr;

    _set_working(true, u"Przetwarzanie wsadowe (%1 plików)…"_s.arg(files.size()));
    _batch_running = true;
    // One batch at a time: the entry would otherwise do nothing when chosen.
    act_batch->setEnabled(false);
    _batch.reset();
    _batch = std::make_unique<BatchWorker>(files, profile.categories, settings.use_ner, engine, ner.get(),
                                           settings.redaction, settings.footer, settings.suffix);
    BatchWorker* worker = _batch.get();
    const QPointer<BatchWorker> self(worker);  // as for an analysis
    connect(worker, &BatchWorker::progress, this, &MainWindow::_on_progress);
    connect(worker, &BatchWorker::finished_ok, this, [this, self](const QStringList& outputs) {
        if (!_closed && !self.isNull() && self.data() == _batch.get()) {
            _batch_running = false;
            act_batch->setEnabled(true);
            _on_batch_done(outputs);
        }
    });
    connect(worker, &BatchWorker::failed, this, [this, self](const QString& msg) {
        if (!_closed && !self.isNull() && self.data() == _batch.get()) {
            _batch_running = false;
            act_batch->setEnabled(true);
            _on_worker_failed(msg);
        }
    });
    worker->start();
}

void MainWindow::_on_batch_done(const QStringList& outputs) {
    _batch_running = false;
    _work_ended();
    // The suffix the files were written with: a save during the run may have
    // copied another one from the panel into settings since.
    const QString suffix = _batch ? _batch->suffix : settings.suffix;
    show_message(this, QMessageBox::Information, u"Przetwarzanie wsadowe zakończone"_s,
                             u"Zanonimizowano %1 plików. Zapisano z sufiksem: %2"_s.arg(outputs.size()).arg(suffix));
}

void MainWindow::_stop_listening_to_workers() {
    // Results already queued are dropped by the flag; later ones are never sent here.
    _closed = true;
    if (_worker)
        _worker->disconnect(this);
    if (_batch)
        _batch->disconnect(this);
    for (const auto& retired : _retired_workers)
        retired->disconnect(this);
}

}  // namespace ui
