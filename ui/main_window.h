#pragma once
// MainWindow: the one window of the program. It builds the menus, the
// toolbar, the three panes (thumbnails, page view, settings column) and the
// status bar, holds the displayed document and the review state, and wires
// the widgets to its handlers. Behaviour that stands on its own lives beside
// it: SidePanel (cards and settings mapping), ThumbnailStrip, the clipboard
// rules (clipboard_reader.h) and the preferences store (prefs.h).
//
// The sources are split by concern: main_window.cpp (construction and
// chrome), main_window_open.cpp (loading, pasting, dropping, navigation,
// closing), main_window_prefs.cpp (settings and preferences),
// main_window_workflows.cpp (the review list), main_window_analysis.cpp
// (analysis and batch runs), main_window_edit.cpp (black-outs, search,
// texts, undo) and main_window_save.cpp (saving; the writing itself is
// save_workflow.h).

#include "core/models.h"
#include "core/pseudonymizer.h"
#include "ui/unsaved_review.h"

#include <QMainWindow>
#include <QPointF>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QProgressBar;
class QSettings;

namespace core {
class NerDetector;
class OcrEngine;
class PdfDocument;
}  // namespace core

namespace ui {

class BatchWorker;
class DetectionWorker;
class FindingsPanel;
class PdfPageSource;
class PdfView;
class SidePanel;
class ThumbnailStrip;

using core::MANUAL_ID_BASE;

// One step of the undo history of additions: a drawn black-out, named by its
// finding id, or an added text, named by the serial in _text_serials (a
// marker's position in _text_additions changes when others are removed).
struct UndoEntry {
    enum class Kind { Finding, Text };
    Kind kind = Kind::Finding;
    int finding_id = 0;
    int text_serial = 0;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `prefs_file`: keep the preferences in this INI file instead of the
    // user's store (tests).
    explicit MainWindow(QWidget* parent = nullptr, const QString& prefs_file = QString());
    ~MainWindow() override;

    // ---- State ----
    core::AppSettings settings;
    std::unique_ptr<core::NerDetector> ner;
    std::unique_ptr<core::OcrEngine> ocr;
    std::unique_ptr<core::PdfDocument> pdf;
    QString path;
    std::vector<core::Finding> findings;
    // id -> position in `findings`; rebuilt or extended together with it.
    std::map<int, std::size_t> _by_id;
    int _manual_seq = MANUAL_ID_BASE;
    std::vector<core::TextMarker> _text_additions;
    // Serial of each marker, parallel to _text_additions.
    std::vector<int> _text_serials;
    int _text_seq = 0;
    std::vector<UndoEntry> _undo_stack;
    core::Pseudonymizer _pseudo;
    bool _from_clipboard = false;
    std::optional<int> _selected_id;
    // Counts loads; an analysis remembers the count it started under, so a
    // result for a document that has since been replaced is dropped.
    int _load_serial = 0;
    int _analysis_serial = -1;
    // Set on close: results of workers still running are no longer wanted.
    bool _closed = false;
    // Which runs have not yet reported their end. The window stays busy
    // (progress bar shown, analyse and save buttons off) until both have.
    bool _analysis_running = false;
    bool _batch_running = false;
    // Decisions of the user not yet written to an anonymised copy.
    UnsavedReview _unsaved;
    // What status_file shows when no work runs: the displayed document's
    // name, page count and scan hint.
    QString _document_summary;
    // Declared after the shared services they borrow, so they are destroyed
    // (and waited for) first.
    std::unique_ptr<DetectionWorker> _worker;
    std::unique_ptr<BatchWorker> _batch;
    // Analyses of documents replaced since they started: nobody listens to
    // them; each is kept until it has ended.
    std::vector<std::unique_ptr<DetectionWorker>> _retired_workers;

    // ---- Widgets ----
    QAction* act_open = nullptr;
    QAction* act_paste = nullptr;
    QAction* act_save = nullptr;
    QAction* act_batch = nullptr;
    QAction* act_quit = nullptr;
    QAction* act_undo = nullptr;
    QAction* act_all = nullptr;
    QAction* act_none = nullptr;
    QAction* act_zoom_in = nullptr;
    QAction* act_zoom_out = nullptr;
    QAction* act_fit = nullptr;
    QAction* act_panel = nullptr;
    QAction* act_analyze = nullptr;
    QAction* act_find = nullptr;
    QAction* act_help = nullptr;
    QAction* act_about = nullptr;
    QAction* act_mode_select = nullptr;
    QAction* act_mode_redact = nullptr;
    QAction* act_mode_text = nullptr;
    ThumbnailStrip* nav = nullptr;
    PdfView* view = nullptr;
    SidePanel* right = nullptr;
    FindingsPanel* panel = nullptr;  // the list inside `right`
    QLabel* status_file = nullptr;
    QLabel* status_page = nullptr;
    QLabel* status_ai = nullptr;
    QProgressBar* progress = nullptr;

    // The finding with this id, or nullptr.
    core::Finding* _finding(int id);
    // Issues the next id of a finding made by the user.
    int _next_manual_id() { return ++_manual_seq; }
    // A new handle on the preferences store.
    std::unique_ptr<QSettings> _prefs() const;

public slots:
    // Opening (main_window_open.cpp).
    void open_pdf();
    // Opens `path` and makes it the displayed document; false (after a
    // "Błąd" box) when it cannot be opened, leaving everything as it was.
    bool _load(const QString& path);
    void paste_pdf();
    void _on_nav_changed(int row);
    void _on_view_page_changed(int i);
    void _update_view_status();
    void _zoom(int direction);
    void _on_render_failed(const QString& message);

    // Shell (main_window.cpp).
    void _update_actions_enabled();
    void _set_working(bool working, const QString& msg = QString());
    void _on_progress(int i, int n, const QString& msg);
    void _show_help();
    void _show_about();
    void _set_mode(const QString& mode);
    void _toggle_panel();

    // Settings and preferences (main_window_prefs.cpp).
    void _collect_settings();
    void _insert_rodo_footer();
    void _on_red_mode_changed();
    void _on_profile_changed();
    void _save_prefs();
    void _load_prefs();

    // Analysis, review, editing, saving and batch (main_window_workflows.cpp).
    void analyze();
    void _on_findings_ready(const std::vector<core::Finding>& found, const QString& status);
    void _on_worker_failed(const QString& msg);
    void _add_finding(const core::Finding& f);
    void _reindex();
    void _on_finding_toggled(int fid, bool value);
    void _set_all(bool value);
    void _populate_filter();
    // Builds every row of the list anew: after the whole list or the filter changed.
    void _refresh_findings_list();
    // Brings the list in line after a change of a few findings (a black-out
    // drawn or undone, a finding deleted): only their rows change.
    void _update_findings_list();
    void _on_finding_activated(int fid);
    // A click on the page away from any frame: nothing is selected any more.
    void _on_selection_cleared();
    void _on_manual_redaction(int page, core::RectT rect);
    void find_and_redact();
    void _on_text_requested(int page, QPointF point);
    void _on_text_moved(int idx, double x, double y);
    void _on_text_edit(int idx);
    void _delete_selected();
    void _on_delete_requested(int fid);
    void undo_last();
    void apply_and_save();
    void batch_process();
    void _on_batch_done(const QStringList& outputs);
    void _saved_dialog(const QString& out);
    void _reveal(const QString& path);

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    // Takes a PDF dragged over a child that accepts drops (see _route_pdf_drops).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _build_menu();
    void _build_toolbar();
    void _build_central();
    void _build_status();
    // Makes a PDF dropped anywhere on the window open it, also over the
    // children that take drops themselves.
    void _route_pdf_drops();
    // Closes and forgets the displayed document (detaching it from the views first).
    void _close_document();
    // Disconnects the running workers from the window (on close): their
    // results are no longer wanted, but they run to their end.
    void _stop_listening_to_workers();
    // Shows `path` again after a failed save over it (the file is unchanged)
    // with the review the user had: findings, texts, undo history, labels.
    void _reopen_keeping_review(const QString& path);
    // A run has reported its end (its flag is already cleared): leaves the
    // busy state once no other run goes on, and puts the document summary
    // back in place of the last progress message.
    void _work_ended();

    QString prefs_file_;
    std::unique_ptr<PdfPageSource> page_source_;
};

}  // namespace ui
