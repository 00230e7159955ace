/*
 * Builds the window's chrome and wires the widgets to the handlers declared in main_window.h,
 * which are defined across the sibling sources. The constructor's order matters: the menu creates
 * the actions that the toolbar then reuses, and the central panes create the page view and side
 * panel that act_fit and _update_actions_enabled need. _set_working and _work_ended share the
 * progress bar and status_file. They show progress messages while a run goes on, and the stored
 * document summary once none does. The destructor tears down the document and the panes before Qt
 * destroys the remaining children.
 */
#include "ui/main_window.h"

#include "core/ner.h"
#include "core/ocr.h"
#include "core/pdf_engine.h"
#include "ui/dialogs.h"
#include "ui/findings_panel.h"
#include "ui/pdf_page_source.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/style.h"
#include "ui/thumbnail_strip.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

namespace ui {

using namespace Qt::StringLiterals;

// ner is built at once, while ocr is left empty here. The builders below must run in this order,
// since each one uses widgets or actions that the one before it made.
MainWindow::MainWindow(QWidget* parent, const QString& prefs_file)
    : QMainWindow(parent), ner(std::make_unique<core::NerDetector>()), prefs_file_(prefs_file) {
    setWindowTitle(APP_NAME + u" — anonimizacja dokumentów"_s);
    resize(1360, 880);

    _build_menu();
    _build_toolbar();
    _build_central();
    _build_status();
    // No document is open yet, so pdf is null and save, analyse and find start disabled.
    _update_actions_enabled();
    setAcceptDrops(true);
    _route_pdf_drops();

    // Window-wide keys. A focused text field claims Paste and Delete for its
    // own editing before these shortcuts see them.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    // act_paste carries no shortcut of its own because this window-wide one owns the Paste key.
    // Two bindings of the same key in one context would make Qt treat it as ambiguous.
    connect(paste, &QShortcut::activated, this, &MainWindow::paste_pdf);
    auto* del = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    connect(del, &QShortcut::activated, this, &MainWindow::_delete_selected);

    // Runs only after every widget above exists.
    _load_prefs();
}

MainWindow::~MainWindow() {
    // The page view points at the document and at the lists below; it goes
    // before them, not after them with the other child widgets.
    _close_document();
    // takeCentralWidget detaches the splitter, so deleting it destroys the thumbnails, the page
    // view and the side panel here. The members are then nulled, because the widgets they named no
    // longer exist.
    delete takeCentralWidget();
    view = nullptr;
    nav = nullptr;
    right = nullptr;
    panel = nullptr;
}

void MainWindow::_build_menu() {
    QMenu* file = menuBar()->addMenu(u"&Plik"_s);
    act_open = file->addAction(u"Otwórz PDF…"_s, this, &MainWindow::open_pdf);
    act_open->setShortcut(QKeySequence::Open);
    // The tooltip names Ctrl+V, but the key is served by the QShortcut made in the constructor.
    act_paste = file->addAction(u"Wklej PDF ze schowka"_s, this, &MainWindow::paste_pdf);
    act_paste->setToolTip(u"Wklej skopiowany plik PDF (Ctrl+V)"_s);
    act_save = file->addAction(u"Zastosuj i zapisz…"_s, this, &MainWindow::apply_and_save);
    act_save->setShortcut(QKeySequence::Save);
    file->addSeparator();
    act_batch = file->addAction(u"Przetwarzanie wsadowe…"_s, this, &MainWindow::batch_process);
    file->addSeparator();
    // Closing goes through closeEvent, like the window's own close button.
    act_quit = file->addAction(u"Zakończ"_s, this, &QWidget::close);
    act_quit->setShortcut(QKeySequence(u"Ctrl+Q"_s));

    QMenu* edit = menuBar()->addMenu(u"&Edycja"_s);
    act_undo = edit->addAction(u"Cofnij dodane zaczernienie"_s, this, &MainWindow::undo_last);
    act_undo->setShortcut(QKeySequence::Undo);
    // Lambdas are needed because _set_all takes the value to set.
    act_all = edit->addAction(u"Zaznacz wszystkie znaleziska"_s, this, [this] { _set_all(true); });
    act_none = edit->addAction(u"Odznacz wszystkie znaleziska"_s, this, [this] { _set_all(false); });

    QMenu* viewMenu = menuBar()->addMenu(u"&Widok"_s);
    act_zoom_in = viewMenu->addAction(u"Powiększ"_s, this, [this] { _zoom(1); });
    act_zoom_in->setShortcut(QKeySequence::ZoomIn);
    act_zoom_out = viewMenu->addAction(u"Pomniejsz"_s, this, [this] { _zoom(-1); });
    act_zoom_out->setShortcut(QKeySequence::ZoomOut);
    // Connected to the page view once it exists (_build_central).
    act_fit = viewMenu->addAction(u"Dopasuj do szerokości"_s);
    act_fit->setShortcut(QKeySequence(u"Ctrl+0"_s));
    viewMenu->addSeparator();
    act_panel = viewMenu->addAction(u"Panel boczny"_s, this, &MainWindow::_toggle_panel);
    act_panel->setCheckable(true);
    act_panel->setChecked(true);
    act_panel->setShortcut(QKeySequence(u"Ctrl+B"_s));
    act_panel->setToolTip(u"Pokaż/ukryj panel boczny (większy obszar roboczy)"_s);

    QMenu* tools = menuBar()->addMenu(u"&Narzędzia"_s);
    act_analyze = tools->addAction(u"Analizuj dokument (AI)"_s, this, &MainWindow::analyze);
    act_analyze->setShortcut(QKeySequence(Qt::Key_F5));
    act_find = tools->addAction(u"Znajdź i zaczerń…"_s, this, &MainWindow::find_and_redact);
    act_find->setShortcut(QKeySequence(u"Ctrl+F"_s));

    QMenu* help = menuBar()->addMenu(u"Pomo&c"_s);
    act_help = help->addAction(u"Instrukcja"_s, this, &MainWindow::_show_help);
    act_about = help->addAction(u"O programie"_s, this, &MainWindow::_show_about);
}

void MainWindow::_build_toolbar() {
    QToolBar* bar = addToolBar(u"Narzędzia"_s);
    bar->setObjectName(u"toolbar"_s);
    bar->setMovable(false);
    bar->setIconSize(QSize(18, 18));
    bar->addAction(act_open);
    bar->addSeparator();
    bar->addAction(act_analyze);
    bar->addSeparator();

    // The three mode actions share no QActionGroup. Triggering a checked one would uncheck it, and
    // _set_mode then re-checks it, so exactly one stays checked.
    act_mode_select = bar->addAction(u"Zaznacz / przesuwaj"_s, this, [this] { _set_mode(MODE_SELECT); });
    act_mode_select->setCheckable(true);
    act_mode_select->setChecked(true);
    act_mode_select->setToolTip(
        u"Przeciągaj, aby przesuwać stronę. Kliknij zaczernienie, aby je wybrać (klawisz Delete usuwa zaznaczone)."_s);
    act_mode_redact = bar->addAction(u"Zaczerń obszar"_s, this, [this] { _set_mode(MODE_REDACT); });
    act_mode_redact->setCheckable(true);
    act_mode_redact->setToolTip(
        u"Narysuj prostokąt myszą, aby trwale zaczernić obszar (kolor i napis ustawisz w panelu po prawej)."_s);
    act_mode_text = bar->addAction(u"Dodaj tekst"_s, this, [this] { _set_mode(MODE_TEXT); });
    act_mode_text->setCheckable(true);
    act_mode_text->setToolTip(u"Kliknij miejsce na stronie, aby wstawić tekst."_s);
    bar->addSeparator();

    bar->addAction(act_find);
    bar->addSeparator();
    // Labelled with the Unicode minus sign. The zoom keys live on the menu actions, so these
    // buttons need none.
    bar->addAction(u"\u2212"_s, this, [this] { _zoom(-1); });
    bar->addAction(u"+"_s, this, [this] { _zoom(1); });
    // Left unconnected and named, because the page view it drives does not exist yet.
    // _build_central finds it by this name and connects it.
    QAction* fit = bar->addAction(u"Dopasuj"_s);
    fit->setObjectName(u"toolbar_fit"_s);
    bar->addSeparator();
    bar->addAction(act_panel);
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    bar->addAction(act_save);
    style_toolbar_overflow(bar);
}

void MainWindow::_build_central() {
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(u"splitter"_s);
    nav = new ThumbnailStrip(splitter);
    nav->setObjectName(u"nav"_s);
    // Splitter index 1 is the page view, so the stretch factor below gives all extra width to it.
    view = new PdfView(splitter);
    view->setObjectName(u"view"_s);
    right = new SidePanel(splitter);
    panel = right->panel;
    splitter->addWidget(nav);
    splitter->addWidget(view);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    // The side panes have fixed widths; start them at those widths so no
    // empty strip is left beside them.
    splitter->setSizes({nav->maximumWidth(), width() - nav->maximumWidth() - right->maximumWidth(),
                        right->maximumWidth()});
    setCentralWidget(splitter);

    connect(act_fit, &QAction::triggered, view, &PdfView::fit_width);
    // findChild searches recursively and so reaches the action held by the toolbar. If the action
    // is absent, only the menu entry fits the width.
    if (QAction* fit = findChild<QAction*>(u"toolbar_fit"_s))
        connect(fit, &QAction::triggered, view, &PdfView::fit_width);

    connect(view, &PdfView::manualRedaction, this, &MainWindow::_on_manual_redaction);
    connect(view, &PdfView::textRequested, this, &MainWindow::_on_text_requested);
    connect(view, &PdfView::findingActivated, this, &MainWindow::_on_finding_activated);
    connect(view, &PdfView::zoomChanged, this, &MainWindow::_update_view_status);
    connect(view, &PdfView::pageChanged, this, &MainWindow::_on_view_page_changed);
    connect(view, &PdfView::deleteRequested, this, &MainWindow::_on_delete_requested);
    connect(view, &PdfView::textActivated, this, &MainWindow::_on_text_edit);
    connect(view, &PdfView::textMoved, this, &MainWindow::_on_text_moved);
    connect(view, &PdfView::renderFailed, this, &MainWindow::_on_render_failed);
    connect(view, &PdfView::selectionCleared, this, &MainWindow::_on_selection_cleared);
    connect(nav, &QListWidget::currentRowChanged, this, &MainWindow::_on_nav_changed);
    connect(panel, &FindingsPanel::findingToggled, this, &MainWindow::_on_finding_toggled);
    // A click on a frame in the page and a selection in the list end in the same handler.
    connect(panel, &FindingsPanel::findingSelected, this, &MainWindow::_on_finding_activated);
    // The panel itself updates the profile description and the label field.
    connect(right->filter_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_refresh_findings_list);
    connect(right->btn_analyze, &QPushButton::clicked, this, &MainWindow::analyze);
    connect(right->btn_save, &QPushButton::clicked, this, &MainWindow::apply_and_save);
    connect(right->btn_all, &QPushButton::clicked, this, [this] { _set_all(true); });
    connect(right->btn_none, &QPushButton::clicked, this, [this] { _set_all(false); });
    _on_red_mode_changed();
}

void MainWindow::_build_status() {
    // Set before the label is made so it starts with this text, and _work_ended puts this value
    // back after each run.
    _document_summary = u"Brak dokumentu"_s;
    status_file = new QLabel(_document_summary);
    status_file->setObjectName(u"status_file"_s);
    status_page = new QLabel;
    status_page->setObjectName(u"status_page"_s);
    status_ai = new QLabel;
    status_ai->setObjectName(u"status_ai"_s);
    progress = new QProgressBar;
    progress->setObjectName(u"progress"_s);
    // Hidden until _set_working(true) shows it. Its range and value come from _on_progress.
    progress->setFixedWidth(220);
    progress->hide();
    // Kept off the window's edge and off each other.
    for (QLabel* label : {status_file, status_page, status_ai})
        label->setContentsMargins(8, 0, 8, 0);
    // Stretch 1 lets the file label take the free width. The permanent widgets sit on the right
    // and stay visible while a temporary message covers the normal area.
    statusBar()->addWidget(status_file, 1);
    statusBar()->addPermanentWidget(status_page);
    statusBar()->addPermanentWidget(status_ai);
    statusBar()->addPermanentWidget(progress);
}

// Only actions that need a document are switched here; open, paste and batch stay available
// without one.
void MainWindow::_update_actions_enabled() {
    const bool open = pdf != nullptr;
    for (QAction* a : {act_save, act_analyze, act_find})
        a->setEnabled(open);
    right->btn_analyze->setEnabled(open);
    right->btn_save->setEnabled(open);
}

// An empty msg, or ending work, leaves status_file unchanged. Restoring the summary is left to
// _work_ended.
void MainWindow::_set_working(bool working, const QString& msg) {
    progress->setVisible(working);
    right->btn_analyze->setEnabled(!working);
    right->btn_save->setEnabled(!working);
    act_analyze->setEnabled(!working);
    if (working && !msg.isEmpty())
        status_file->setText(msg);
}

// Each run clears its own flag before calling this. For example, an analysis ending during a batch
// returns here, and the bar stays until the batch ends as well.
void MainWindow::_work_ended() {
    if (_analysis_running || _batch_running)
        return;
    _set_working(false);
    status_file->setText(_document_summary);
}

// The bar shows i of n; for example, 3 of 10 draws 30%. With n of 0, QProgressBar shows a busy
// indicator instead.
void MainWindow::_on_progress(int i, int n, const QString& msg) {
    progress->setMaximum(n);
    progress->setValue(i);
    status_file->setText(msg);
}

void MainWindow::_show_help() {
    const QString text = u"1. Otwórz plik PDF (menu „Plik” → „Otwórz PDF…”), przeciągnij go na okno "
                         u"albo wklej ze schowka.\n"
                         u"2. Wybierz profil i naciśnij „Analizuj dokument”.\n"
                         u"3. Przejrzyj listę znalezisk, odznacz błędne i dodaj własne w trybie "
                         u"„Zaczerń obszar”.\n"
                         u"4. W razie potrzeby dopisz tekst w trybie „Dodaj tekst” albo użyj "
                         u"„Znajdź i zaczerń”.\n"
                         u"5. Naciśnij „Zastosuj anonimizację i zapisz” — powstanie plik z sufiksem "
                         u"„_jawny”.\n\n"
                         u"Skróty: F5 analiza · Ctrl+F znajdź · Ctrl+Z cofnij · Ctrl+0 dopasuj · "
                         u"Ctrl+kółko myszy zoom."_s;
    // A modal box that returns once the user closes it.
    QMessageBox::information(this, u"Instrukcja"_s, text);
}

void MainWindow::_show_about() {
    // Runs modally and lives on the stack, so it is destroyed when exec returns.
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::_set_mode(const QString& mode) {
    view->set_mode(mode);
    act_mode_select->setChecked(mode == MODE_SELECT);
    act_mode_redact->setChecked(mode == MODE_REDACT);
    act_mode_text->setChecked(mode == MODE_TEXT);
}

void MainWindow::_toggle_panel() {
    right->setHidden(!right->isHidden());
    // Triggering the checkable action has already flipped its check mark. This sets the mark from
    // the panel's real visibility, so the two never disagree.
    act_panel->setChecked(!right->isHidden());
}

void MainWindow::_on_render_failed(const QString& message) {
    // A temporary message shown for 8 seconds. It covers status_file but not the permanent
    // widgets, and any later message replaces it.
    statusBar()->showMessage(message, 8000);
}

}  // namespace ui
