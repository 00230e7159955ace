// The main window driven as the user does: its actions before and after a
// load, the status texts, the busy state, pasting, dragging, thumbnails and
// the preferences kept across a restart.
#include "core/pdf_engine.h"
#include "support/modal_script.h"
#include "support/pdf_fixtures.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/thumbnail_strip.h"

#include <QAction>
#include <QCheckBox>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Qt::StringLiterals;

// Answers the next message box: remembers its title and text, then closes it.
struct BoxSeen {
    QString title;
    QString text;
    bool seen = false;
};

// Must be called before the call that opens the box, whose exec() blocks; the timer then fires
// inside the box's own event loop. It polls every 10 ms, records and rejects the first QMessageBox
// that is the active modal widget, and stops itself once it has seen one or after 500 ticks, about
// 5 s.
std::shared_ptr<BoxSeen> answer_next_box() {
    auto seen = std::make_shared<BoxSeen>();
    auto* timer = new QTimer;
    // The counter is shared through a pointer, so each run of the lambda sees the same countdown.
    auto deadline = std::make_shared<int>(500);
    QObject::connect(timer, &QTimer::timeout, [seen, timer, deadline] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->seen = true;
            box->reject();
        }
        // The timer deletes itself, so nothing leaks when no box ever appears.
        if (seen->seen || --*deadline <= 0) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
    return seen;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The caller's TMPDIR is saved so that TearDown can put it back or unset it.
        old_tmp_ = qgetenv("TMPDIR");
        // Pasted data lands in the temporary directory; keep it inside the test's own.
        qputenv("TMPDIR", QFile::encodeName(dir_.filePath(u"tmp"_s)));
        QDir().mkpath(dir_.filePath(u"tmp"_s));
        // Each test window reads and writes its preferences in an ini file inside the temporary
        // directory.
        window_ = std::make_unique<ui::MainWindow>(nullptr, prefs());
    }
    void TearDown() override {
        // The window goes first, then TMPDIR is restored and the clipboard cleared, so content
        // pasted in one test cannot reach the next.
        window_.reset();
        if (old_tmp_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old_tmp_);
        QApplication::clipboard()->clear();
    }

    QString prefs() const { return dir_.filePath(u"prefs.ini"_s); }

    // A document of `pages` text pages, written once per name.
    QString pdf(const QString& name, int pages = 3) {
        const QString path = dir_.filePath(name);
        // An existing file is reused whatever `pages` says, so each name must always be asked for
        // with the same page count.
        if (!QFile::exists(path)) {
            std::vector<fixtures::PageSpec> specs;
            for (int i = 0; i < pages; ++i)
                specs.push_back(fixtures::lines_page({u"Strona numer %1"_s.arg(i + 1)}));
            fixtures::write_pdf(path, specs);
        }
        return path;
    }
    // Two identical pages that each hold one image and no text; the file is written anew on every
    // call.
    QString scanned_pdf() {
        const QString path = dir_.filePath(u"skan.pdf"_s);
        fixtures::PageSpec page;
        page.images.push_back(fixtures::ImageSpec{});
        fixtures::write_pdf(path, {page, page});
        return path;
    }

    ui::MainWindow& w() { return *window_; }

    // Actions that only make sense with an open document; always_actions lists the ones that work
    // without one.
    std::vector<QAction*> document_actions() { return {w().act_save, w().act_analyze, w().act_find}; }
    std::vector<QAction*> always_actions() {
        return {w().act_open, w().act_paste, w().act_batch, w().act_undo, w().act_all,   w().act_none,
                w().act_zoom_in, w().act_zoom_out, w().act_fit, w().act_panel, w().act_quit};
    }

    QTemporaryDir dir_;
    QByteArray old_tmp_;
    std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(MainWindowTest, EmptyWindowOffersOnlyWhatNeedsNoDocument) {
    EXPECT_EQ(w().windowTitle(), u"Kwerdal — anonimizacja dokumentów"_s);
    // The window opens at 1360 by 880, with no file, an empty page status and the progress bar
    // hidden.
    EXPECT_EQ(w().size(), QSize(1360, 880));
    EXPECT_EQ(w().status_file->text(), u"Brak dokumentu"_s);
    EXPECT_EQ(w().status_page->text(), QString());
    EXPECT_TRUE(w().progress->isHidden());
    for (QAction* a : document_actions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    for (QAction* a : always_actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // The side panel's analyse and save buttons also start disabled.
    EXPECT_FALSE(w().right->btn_analyze->isEnabled());
    EXPECT_FALSE(w().right->btn_save->isEnabled());
    EXPECT_TRUE(w().acceptDrops());
    // The test reaches the view, the thumbnails and the side panel by object name as well as
    // through the members.
    EXPECT_EQ(w().findChild<ui::ThumbnailStrip*>(u"nav"_s), w().nav);
    EXPECT_EQ(w().findChild<ui::PdfView*>(u"view"_s), w().view);
    EXPECT_EQ(w().findChild<ui::SidePanel*>(u"right"_s), w().right);
}

TEST_F(MainWindowTest, MenusToolbarAndKeysAreInPlace) {
    QStringList menus;
    for (QAction* a : w().menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{u"&Plik"_s, u"&Edycja"_s, u"&Widok"_s, u"&Narzędzia"_s, u"Pomo&c"_s}));

    // Each action's shortcut, some through standard key sequences and some written out.
    const struct {
        QAction* action;
        QKeySequence key;
    } keys[] = {
        {w().act_open, QKeySequence(QKeySequence::Open)},     {w().act_save, QKeySequence(QKeySequence::Save)},
        {w().act_undo, QKeySequence(QKeySequence::Undo)},     {w().act_zoom_in, QKeySequence(QKeySequence::ZoomIn)},
        {w().act_zoom_out, QKeySequence(QKeySequence::ZoomOut)}, {w().act_fit, QKeySequence(u"Ctrl+0"_s)},
        {w().act_panel, QKeySequence(u"Ctrl+B"_s)},           {w().act_analyze, QKeySequence(u"F5"_s)},
        {w().act_find, QKeySequence(u"Ctrl+F"_s)},            {w().act_quit, QKeySequence(u"Ctrl+Q"_s)},
    };
    for (const auto& k : keys)
        EXPECT_EQ(k.action->shortcut(), k.key) << k.action->text().toStdString();

    auto* bar = w().findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isMovable());
    EXPECT_EQ(bar->iconSize(), QSize(18, 18));
    QStringList items;
    for (QAction* a : bar->actions())
        items << (a->isSeparator() ? u"|"_s : a->text());
    // The toolbar in order, with "|" for separators; the empty-text entry is an action without
    // text that sits before the save action.
    EXPECT_EQ(items, (QStringList{u"Otwórz PDF…"_s, u"|"_s, u"Analizuj dokument (AI)"_s, u"|"_s,
                                  u"Zaznacz / przesuwaj"_s, u"Zaczerń obszar"_s, u"Dodaj tekst"_s, u"|"_s,
                                  u"Znajdź i zaczerń…"_s, u"|"_s, u"\u2212"_s, u"+"_s, u"Dopasuj"_s, u"|"_s,
                                  u"Panel boczny"_s, QString(), u"Zastosuj i zapisz…"_s}));
    EXPECT_EQ(w().act_paste->toolTip(), u"Wklej skopiowany plik PDF (Ctrl+V)"_s);
}

TEST_F(MainWindowTest, LoadEnablesTheDocumentActionsAndWritesTheStatus) {
    // _load returns whether the document opened; on success the window starts on page 0 with an
    // empty review.
    ASSERT_TRUE(w()._load(pdf(u"umowa.pdf"_s)));
    for (QAction* a : document_actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());
    EXPECT_TRUE(w().right->btn_save->isEnabled());
    EXPECT_EQ(w().status_file->text(), u"umowa.pdf  ·  3 str."_s);
    EXPECT_EQ(w().right->count_label->text(), u"Znaleziska: 0"_s);
    EXPECT_EQ(w().nav->count(), 3);
    EXPECT_EQ(w().nav->currentRow(), 0);
    EXPECT_EQ(w().view->page_index(), 0);

    // Each step acts either on the view or on the thumbnails and then checks that the page status,
    // the thumbnail row and the view page agree.
    struct Step {
        std::function<void()> act;
        QString status;
        int nav_row;
    };
    // Zoom is shown as a percent cut down, not rounded (1.239 reads 123%), and is held at 500% (99
    // reads 500%); one step out from 500% reads 416% and one step in brings it back to 500%.
    // Choosing a thumbnail turns the view's page and turning the view's page moves the thumbnail,
    // and show_page(7) on a three-page document changes nothing.
    const std::vector<Step> steps = {
        {[&] { w().view->set_zoom(1.0); }, u"Strona 1 z 3  ·  100%"_s, 0},
        {[&] { w().view->set_zoom(1.239); }, u"Strona 1 z 3  ·  123%"_s, 0},
        {[&] { w().nav->setCurrentRow(2); }, u"Strona 3 z 3  ·  123%"_s, 2},
        {[&] { w().view->show_page(1); }, u"Strona 2 z 3  ·  123%"_s, 1},
        {[&] { w().view->set_zoom(99); }, u"Strona 2 z 3  ·  500%"_s, 1},
        {[&] { w()._zoom(-1); }, u"Strona 2 z 3  ·  416%"_s, 1},
        {[&] { w()._zoom(1); }, u"Strona 2 z 3  ·  500%"_s, 1},
        {[&] { w().view->show_page(7); }, u"Strona 2 z 3  ·  500%"_s, 1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].act();
        EXPECT_EQ(w().status_page->text(), steps[i].status);
        EXPECT_EQ(w().nav->currentRow(), steps[i].nav_row);
        EXPECT_EQ(w().view->page_index(), steps[i].nav_row);
    }
}

TEST_F(MainWindowTest, ScannedDocumentIsFlaggedInTheStatus) {
    ASSERT_TRUE(w()._load(scanned_pdf()));
    // A document whose pages hold images and no text gets an OCR hint after the page count.
    EXPECT_EQ(w().status_file->text(), u"skan.pdf  ·  2 str.  ·  wygląda na skan (OCR zalecany)"_s);
}

// The first document, with one finding added, must survive both a file that is not a PDF and one
// that does not exist.
TEST_F(MainWindowTest, FailedLoadKeepsTheDocumentAndItsReview) {
    const QString first = pdf(u"pierwszy.pdf"_s);
    ASSERT_TRUE(w()._load(first));
    core::Finding f(core::Category::PESEL, u"44051401359"_s, 0, {{10, 10, 50, 20}});
    f.id = 7;
    w()._add_finding(f);
    const core::PdfDocument* before = w().pdf.get();

    QFile junk(dir_.filePath(u"zepsuty.pdf"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("to nie jest PDF");
    junk.close();
    // A fresh box watcher per file, since each watcher stops after the first box it sees.
    for (const QString& bad : {junk.fileName(), dir_.filePath(u"nie_ma.pdf"_s)}) {
        auto box = answer_next_box();
        EXPECT_FALSE(w()._load(bad));
        EXPECT_TRUE(box->seen);
        EXPECT_EQ(box->title, u"Błąd"_s);
        EXPECT_TRUE(box->text.startsWith(u"Nie udało się otworzyć pliku:\n"_s)) << box->text.toStdString();
        // The reason must follow the fixed prefix, so the text is longer than the prefix alone.
        EXPECT_GT(box->text.size(), QString(u"Nie udało się otworzyć pliku:\n"_s).size());
        // Not just an open document, but the very same PdfDocument object.
        EXPECT_EQ(w().pdf.get(), before);
        EXPECT_TRUE(w().pdf->is_open());
        EXPECT_EQ(w().path, first);
        ASSERT_EQ(w().findings.size(), 1u);
        EXPECT_NE(w()._finding(7), nullptr);
        EXPECT_EQ(w().status_file->text(), u"pierwszy.pdf  ·  3 str."_s);
    }
}

TEST_F(MainWindowTest, OpenDialogSaysInPolishWhyAFileDidNotOpen) {
    const QString first = pdf(u"pierwszy.pdf"_s);
    ASSERT_TRUE(w()._load(first));
    QByteArray picture;
    {
        QBuffer buf(&picture);
        buf.open(QIODevice::WriteOnly);
        QImage(40, 30, QImage::Format_RGB32).save(&buf, "PNG");
    }
    // Each case writes a file with the given bytes, picks it in the open dialog and checks the
    // start of the error message.
    struct Case {
        const char* what;
        QString name;
        QByteArray bytes;
        QString reason;
    };
    const QString damaged = u"plik nie jest dokumentem PDF albo jest zbyt uszkodzony ("_s;
    const Case cases[] = {
        {"a PDF header over garbage", u"zepsuty.pdf"_s, "%PDF-1.4\n" + QByteArray(3000, '\x9c'), damaged},
        {"a picture named .pdf", u"obraz.pdf"_s, picture, damaged},
        {"text named .pdf", u"notatka.pdf"_s, "Spotkanie o 10:00, sala 3.\n", damaged},
        {"an empty file", u"pusty.pdf"_s, QByteArray(), u"plik jest pusty"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir_.filePath(c.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        f.close();
        // Picked in the open dialog, as the user does.
        kwtest::ModalScript script({[&](QWidget* d) {
                                        auto* dialog = qobject_cast<QFileDialog*>(d);
                                        ASSERT_NE(dialog, nullptr);
                                        // Points the dialog at the temporary directory so the bare
                                        // file name typed next resolves there.
                                        dialog->setDirectory(dir_.path());
                                        auto* edit = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
                                        ASSERT_NE(edit, nullptr);
                                        edit->setText(c.name);
                                        static_cast<QDialog*>(dialog)->accept();
                                    },
                                    kwtest::click(u"OK"_s)});
        w().open_pdf();
        // Exactly two modals appear, the open dialog and then the error box.
        ASSERT_EQ(script.titles(), QStringList({u"Otwórz dokument PDF"_s, u"Błąd"_s}));
        const QString text = script.seen()[1].text;
        // Our words come first: the window's line, then the file and the
        // reason the batch and the command line give.
        const QString head = u"Nie udało się otworzyć pliku:\nNie można otworzyć pliku %1: %2"_s.arg(path, c.reason);
        EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
        // A failed open leaves the first document loaded.
        EXPECT_EQ(w().path, first);
        EXPECT_TRUE(w().pdf->is_open());
    }
    // A file gone by the time it is loaded (the dialog only offers existing ones).
    kwtest::ModalScript script({kwtest::click(u"OK"_s)});
    // A direct _load of a missing file gives the whole message, ending in "plik nie istnieje".
    EXPECT_FALSE(w()._load(dir_.filePath(u"nie_ma.pdf"_s)));
    ASSERT_EQ(script.titles(), QStringList{u"Błąd"_s});
    EXPECT_EQ(script.seen()[0].text,
              u"Nie udało się otworzyć pliku:\nNie można otworzyć pliku %1: plik nie istnieje"_s.arg(
                  dir_.filePath(u"nie_ma.pdf"_s)));
}

// The review state is filled in first, so the test can tell what a second load clears from what it
// keeps.
TEST_F(MainWindowTest, AnotherLoadEmptiesTheReviewButKeepsTheWindowState) {
    ASSERT_TRUE(w()._load(pdf(u"a.pdf"_s)));
    for (int id : {1, 2}) {
        core::Finding f(core::Category::PESEL, u"x"_s, 0, {{10, 10, 50, 20}});
        f.id = id;
        w()._add_finding(f);
    }
    w()._populate_filter();
    // The filter is set to PESEL before the second load.
    w().right->filter_combo->setCurrentIndex(w().right->filter_combo->findData(u"PESEL"_s));
    w()._text_additions.push_back(core::TextMarker{});
    w()._undo_stack.push_back(ui::UndoEntry{});
    // Makes finding 2 the selected one.
    w()._on_finding_activated(2);
    w()._manual_seq = ui::MANUAL_ID_BASE + 5;
    w().status_ai->setText(u"AI: model"_s);
    w()._from_clipboard = true;

    ASSERT_TRUE(w()._load(pdf(u"b.pdf"_s, 2)));
    EXPECT_TRUE(w().findings.empty());
    EXPECT_TRUE(w()._by_id.empty());
    EXPECT_TRUE(w()._text_additions.empty());
    EXPECT_TRUE(w()._undo_stack.empty());
    EXPECT_FALSE(w()._from_clipboard);
    // A remembered id would let Delete remove a finding of the new document.
    EXPECT_FALSE(w()._selected_id.has_value());
    // The manual id counter and the AI status outlive the load, and so does the chosen filter even
    // though the new document has no findings.
    EXPECT_EQ(w()._manual_seq, ui::MANUAL_ID_BASE + 5);
    EXPECT_EQ(w().status_ai->text(), u"AI: model"_s);
    EXPECT_EQ(w().right->category_filter(), u"PESEL"_s);
    EXPECT_EQ(w().panel->count(), 0);
    EXPECT_EQ(w().nav->count(), 2);
    EXPECT_EQ(w().status_file->text(), u"b.pdf  ·  2 str."_s);

    // Delete right after the load finds no selection to act on.
    core::Finding f(core::Category::PESEL, u"y"_s, 0, {{10, 10, 50, 20}});
    f.id = 2;
    w()._add_finding(f);
    w()._delete_selected();
    EXPECT_EQ(w().findings.size(), 1u);
}

TEST_F(MainWindowTest, ReviewListFilterCountAndSelection) {
    ASSERT_TRUE(w()._load(pdf(u"przeglad.pdf"_s, 3)));
    // 12 findings, 3 of them PESEL, spread over the three pages.
    for (int id = 1; id <= 12; ++id) {
        const core::Category c = id % 4 == 0 ? core::Category::PESEL : core::Category::EMAIL;
        core::Finding f(c, u"dane %1"_s.arg(id), (id - 1) % 3, {{10, 10.f * id, 60, 10.f * id + 8}});
        f.id = id;
        w()._add_finding(f);
    }
    w()._populate_filter();
    // The filter combo and the panel are filled from the findings by hand here, with no analysis
    // run.
    w()._refresh_findings_list();
    QStringList filter_items;
    for (int i = 0; i < w().right->filter_combo->count(); ++i)
        filter_items << w().right->filter_combo->itemText(i);
    // The combo offers "all" and then only the categories present, in this order.
    EXPECT_EQ(filter_items, (QStringList{u"Wszystkie kategorie"_s, core::category_value(core::Category::EMAIL),
                                         core::category_value(core::Category::PESEL)}));
    EXPECT_EQ(w().panel->count(), 12);

    // Picking an item in the combo refilters the panel at once to ids 4, 8 and 12, while the count
    // label keeps counting all 12 findings.
    w().right->filter_combo->setCurrentIndex(w().right->filter_combo->findData(u"PESEL"_s));
    EXPECT_EQ(w().panel->count(), 3);
    EXPECT_EQ(w().right->count_label->text(), u"Znaleziska: 12"_s);

    // "Odznacz" reaches the findings the filter hides, too.
    w().right->btn_none->click();
    for (const core::Finding& f : w().findings)
        EXPECT_FALSE(f.accepted) << f.id;
    w().right->filter_combo->setCurrentIndex(0);
    EXPECT_EQ(w().panel->count(), 12);
    // With the filter cleared every row is shown again and each one is unchecked.
    for (int id = 1; id <= 12; ++id)
        EXPECT_FALSE(w().panel->row(id)->cb()->isChecked());

    // Ticking one row changes exactly that finding.
    w().panel->row(5)->cb()->setChecked(true);
    EXPECT_TRUE(w()._finding(5)->accepted);
    EXPECT_FALSE(w()._finding(4)->accepted);

    // Activating a finding of another page switches page and thumbnail; an
    // unknown id is only remembered.
    emit w().panel->findingSelected(3);  // page index 2
    EXPECT_EQ(w()._selected_id, 3);
    EXPECT_EQ(w().view->page_index(), 2);
    EXPECT_EQ(w().nav->currentRow(), 2);
    // An unknown id still becomes the selection, but the page stays where it is.
    emit w().panel->findingSelected(999);
    EXPECT_EQ(w()._selected_id, 999);
    EXPECT_EQ(w().view->page_index(), 2);

    // Delete removes the selected finding once; the filter is not rebuilt.
    w()._on_finding_activated(4);
    w()._delete_selected();
    EXPECT_EQ(w()._finding(4), nullptr);
    EXPECT_EQ(w().findings.size(), 11u);
    EXPECT_FALSE(w()._selected_id.has_value());
    EXPECT_EQ(w().right->count_label->text(), u"Znaleziska: 11"_s);
    // _by_id maps each id to its position in findings; after the deletion every position must
    // still point at the right finding.
    for (const auto& [id, pos] : w()._by_id)
        EXPECT_EQ(w().findings[pos].id, id);
}

// Busy mode disables the side panel's analyse and save buttons and the analyse action, but leaves
// the save, find and batch actions enabled.
TEST_F(MainWindowTest, BusyStateTouchesOnlyTheAnalyseAndSaveButtons) {
    ASSERT_TRUE(w()._load(pdf(u"umowa.pdf"_s)));
    w()._set_working(true, u"Analiza dokumentu…"_s);
    EXPECT_FALSE(w().progress->isHidden());
    EXPECT_FALSE(w().right->btn_analyze->isEnabled());
    EXPECT_FALSE(w().right->btn_save->isEnabled());
    EXPECT_FALSE(w().act_analyze->isEnabled());
    EXPECT_TRUE(w().act_save->isEnabled());
    EXPECT_TRUE(w().act_find->isEnabled());
    EXPECT_TRUE(w().act_batch->isEnabled());
    EXPECT_EQ(w().status_file->text(), u"Analiza dokumentu…"_s);

    // A maximum of 0 puts the progress bar into Qt's busy indicator, with no fixed fraction.
    w()._on_progress(0, 0, u"Strona 1"_s);
    EXPECT_EQ(w().progress->maximum(), 0);
    EXPECT_EQ(w().progress->value(), 0);
    EXPECT_EQ(w().status_file->text(), u"Strona 1"_s);
    w()._on_progress(3, 10, u"Strona 3 z 10"_s);
    EXPECT_EQ(w().progress->maximum(), 10);
    EXPECT_EQ(w().progress->value(), 3);
    EXPECT_EQ(w().status_file->text(), u"Strona 3 z 10"_s);

    // Without a message, entering busy mode keeps the last status text.
    w()._set_working(true);
    EXPECT_EQ(w().status_file->text(), u"Strona 3 z 10"_s);
    // Leaving busy mode ignores the message passed and leaves the last status in place.
    w()._set_working(false, u"ignorowane"_s);
    EXPECT_TRUE(w().progress->isHidden());
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());
    EXPECT_TRUE(w().act_analyze->isEnabled());
    EXPECT_EQ(w().status_file->text(), u"Strona 3 z 10"_s);
}

// Busy mode without a document is left with the side panel buttons enabled, while the save and
// find actions stay disabled because no document is open.
TEST_F(MainWindowTest, BatchEndingWithoutDocumentEnablesTheButtons) {
    w()._set_working(true, u"Przetwarzanie wsadowe (2 plików)…"_s);
    w()._set_working(false);
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());
    EXPECT_TRUE(w().right->btn_save->isEnabled());
    EXPECT_FALSE(w().act_save->isEnabled());
    EXPECT_FALSE(w().act_find->isEnabled());
}

TEST_F(MainWindowTest, PasteTakesEachKindOfClipboardContent) {
    // The upper-case extension checks that the name's case does not stop the file from being
    // taken.
    const QString upper = pdf(u"KOPIA.PDF"_s, 1);
    const QString quoted = pdf(u"z tekstu.pdf"_s, 2);
    QFile raw_src(pdf(u"surowe.pdf"_s, 4));
    ASSERT_TRUE(raw_src.open(QIODevice::ReadOnly));
    const QByteArray raw = raw_src.readAll();
    // Raw pasted data is written under the TMPDIR that SetUp pointed into the test directory.
    const QString pasted = QDir(dir_.filePath(u"tmp"_s)).filePath(u"wklejony.pdf"_s);

    // Each case gives the clipboard content, the path that must end up loaded, whether it counts
    // as pasted, and the page count that proves which file opened.
    struct Case {
        const char* name;
        std::function<QMimeData*()> mime;
        QString loaded;
        bool from_clipboard;
        int pages;
    };
    const std::vector<Case> cases = {
        {"copied file",
         [&] {
             auto* m = new QMimeData;
             m->setUrls({QUrl::fromLocalFile(upper)});
             return m;
         },
         upper, false, 1},
        {"raw PDF data",
         [&] {
             auto* m = new QMimeData;
             m->setData(u"application/pdf"_s, raw);
             return m;
         },
         pasted, true, 4},
        {"quoted path with a trailing space",
         [&] {
             auto* m = new QMimeData;
             m->setText(u"\"%1\" "_s.arg(quoted));
             return m;
         },
         quoted, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The clipboard takes ownership of the QMimeData, which is why each case allocates a new
        // one.
        QApplication::clipboard()->setMimeData(c.mime());
        w().paste_pdf();
        EXPECT_EQ(w().path, c.loaded);
        ASSERT_TRUE(w().pdf);
        EXPECT_EQ(w().pdf->page_count(), c.pages);
        EXPECT_EQ(w()._from_clipboard, c.from_clipboard);
        if (c.from_clipboard) {
            EXPECT_EQ(w().statusBar()->currentMessage(),
                      u"Wklejono dokument ze schowka. Przy zapisie wskażesz docelowy folder."_s);
            // The pasted copy must not be readable by the group or by others.
            EXPECT_FALSE(QFileInfo(pasted).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
        }
    }

    // Nothing usable: the box, and the document stays.
    QApplication::clipboard()->setText(u"zwykły tekst"_s);
    auto box = answer_next_box();
    w().paste_pdf();
    EXPECT_TRUE(box->seen);
    EXPECT_EQ(box->title, u"Wklej PDF"_s);
    EXPECT_EQ(box->text, u"W schowku nie znaleziono pliku PDF. Skopiuj plik PDF (Ctrl+C w Eksploratorze) i "
                         u"spróbuj ponownie."_s);
    EXPECT_EQ(w().path, quoted);
}

// A drag is accepted when any URL names a PDF, whatever the case of the extension and even if the
// file does not exist yet; text alone is not accepted.
TEST_F(MainWindowTest, DragAcceptsPdfNamesAndDropLoadsTheFirst) {
    const QString doc = pdf(u"przeciagniety.pdf"_s, 2);
    const QUrl txt = QUrl::fromLocalFile(dir_.filePath(u"notatka.txt"_s));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a text file alone", {txt}, false},
        {"a text file and a PDF", {txt, QUrl::fromLocalFile(doc)}, true},
        {"a PDF that does not exist yet", {QUrl::fromLocalFile(u"/nie/ma/x.PDF"_s)}, true},
        {"no URLs", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mime;
        // The case with no URLs offers the document's path as text instead, which must still be
        // refused.
        if (!c.urls.isEmpty())
            mime.setUrls(c.urls);
        else
            mime.setText(doc);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starting from not accepted means only the window's handler can accept the drag.
        enter.setAccepted(false);
        QApplication::sendEvent(&w(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }

    QMimeData mime;
    // The drop holds a text file first and then two PDFs, and the first PDF is the one that must
    // load.
    mime.setUrls({txt, QUrl::fromLocalFile(doc), QUrl::fromLocalFile(pdf(u"drugi.pdf"_s))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The test waits up to 5 s, so the load may complete after the drop event returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w().path == doc; }, 5000));
    EXPECT_EQ(w().status_file->text(), u"przeciagniety.pdf  ·  2 str."_s);
}

// A file is dropped wherever the pointer happens to be: the events go, as Qt
// routes them, to the innermost widget there that takes drops. Over the page
// view its scene took the drag and the file never opened; over a text field
// of the side panel the file's address was typed into it (into the footer,
// it would have been stamped on every page).
TEST_F(MainWindowTest, PdfDroppedAnywhereOnTheWindowOpensAndTypesNothing) {
    w().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
    ASSERT_TRUE(w()._load(pdf(u"pierwszy.pdf"_s, 1)));
    const QString footer = w().right->foot_text->toPlainText();
    const QString suffix = w().right->opt_suffix->text();
    struct Case {
        const char* name;
        QWidget* over;
    };
    const std::vector<Case> cases = {
        {"page view", w().view},
        {"thumbnails", w().nav},
        {"footer text", w().right->foot_text},
        {"suffix field", w().right->opt_suffix},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString doc = pdf(u"upuszczony_%1.pdf"_s.arg(++n), 2);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(doc)});
        // Scrolls any enclosing scroll area so the widget is on screen and childAt() can find it.
        for (QWidget* p = c.over->parentWidget(); p != nullptr; p = p->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(p))
                scroll->ensureWidgetVisible(c.over);
        }
        // The target Qt picks under the pointer.
        const QPoint at = c.over->mapTo(&w(), c.over->rect().center());
        // Walks up from the widget under the point to the first one that takes drops or is a
        // window, which is where Qt delivers the events.
        QWidget* target = w().childAt(at);
        while (target != nullptr && !target->isWindow() && !target->acceptDrops())
            target = target->parentWidget();
        ASSERT_NE(target, nullptr);
        const QPoint local = target->mapFrom(&w(), at);
        QDragEnterEvent enter(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        // Qt hands each move in accepted as the last answer left it.
        QDragMoveEvent move(local, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Presets the move with the enter's answer, as Qt does, so the target has to keep
        // accepting it.
        move.setAccepted(enter.isAccepted());
        QApplication::sendEvent(target, &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent drop(QPointF(local), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w().path == doc; }, 3000)) << w().path.toStdString();
        // Neither field may have taken the file's address as text.
        EXPECT_EQ(w().right->foot_text->toPlainText(), footer);
        EXPECT_EQ(w().right->opt_suffix->text(), suffix);
    }

    // Text dragged into a field still goes into it.
    QMimeData text;
    text.setText(u"_kopia"_s);
    w().right->opt_suffix->clear();
    QWidget* field = w().right->opt_suffix;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
    EXPECT_EQ(w().right->opt_suffix->text(), u"_kopia"_s);
}

TEST_F(MainWindowTest, ThumbnailsAreDrawnForEightyPagesButNotEightyOne) {
    // Every page gets a "Strona N" item; icons are drawn for 80 pages and left out for 81.
    for (const int pages : {80, 81}) {
        SCOPED_TRACE(pages);
        ASSERT_TRUE(w()._load(pdf(u"dlugi_%1.pdf"_s.arg(pages), pages)));
        ASSERT_EQ(w().nav->count(), pages);
        int with_icon = 0;
        for (int i = 0; i < pages; ++i) {
            EXPECT_EQ(w().nav->item(i)->text(), u"Strona %1"_s.arg(i + 1));
            with_icon += w().nav->item(i)->icon().isNull() ? 0 : 1;
        }
        EXPECT_EQ(with_icon, pages <= 80 ? pages : 0);
    }
}

TEST_F(MainWindowTest, ModesPanelRenderErrorsAndHelp) {
    // Clicking the checked mode again keeps it checked; exactly one is ever checked.
    for (QAction* a : {w().act_mode_redact, w().act_mode_redact, w().act_mode_text, w().act_mode_select}) {
        a->trigger();
        EXPECT_TRUE(a->isChecked());
        int checked = 0;
        for (QAction* m : {w().act_mode_select, w().act_mode_redact, w().act_mode_text})
            checked += m->isChecked() ? 1 : 0;
        EXPECT_EQ(checked, 1);
    }
    // The last mode triggered in the loop is select, and the view follows the mode action.
    EXPECT_EQ(w().view->mode(), ui::MODE_SELECT);
    w().act_mode_redact->trigger();
    EXPECT_EQ(w().view->mode(), ui::MODE_REDACT);

    // The panel action hides and shows the side panel, and its checked state follows.
    w().act_panel->trigger();
    EXPECT_TRUE(w().right->isHidden());
    EXPECT_FALSE(w().act_panel->isChecked());
    w().act_panel->trigger();
    EXPECT_FALSE(w().right->isHidden());
    EXPECT_TRUE(w().act_panel->isChecked());

    // A render failure from the view is shown as a status bar message.
    emit w().view->renderFailed(u"Nie można wyświetlić strony"_s);
    EXPECT_EQ(w().statusBar()->currentMessage(), u"Nie można wyświetlić strony"_s);

    auto box = answer_next_box();
    w().act_help->trigger();
    ASSERT_TRUE(box->seen);
    EXPECT_EQ(box->title, u"Instrukcja"_s);
    // The help box's last line lists the shortcuts.
    EXPECT_TRUE(box->text.endsWith(
        u"Skróty: F5 analiza · Ctrl+F znajdź · Ctrl+Z cofnij · Ctrl+0 dopasuj · Ctrl+kółko myszy zoom."_s));
}

TEST_F(MainWindowTest, PasteAndDeleteKeysBelongToTheFocusedTextField) {
    const QString doc = pdf(u"klawisz.pdf"_s, 1);
    w().show();
    // Keys reach the focused widget only while the window is active.
    QApplication::setActiveWindow(&w());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));

    QApplication::clipboard()->setText(doc);
    w().right->opt_suffix->clear();
    w().right->opt_suffix->setFocus();
    // Ctrl+V in a text field pastes the clipboard text into it and loads no document.
    QTest::keyClick(w().right->opt_suffix, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w().right->opt_suffix->text(), doc);
    EXPECT_FALSE(w().pdf);

    w().view->setFocus();
    // With the view focused, the same keys load the PDF whose path is on the clipboard.
    QTest::keyClick(w().view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w().path, doc);

    // Delete edits the focused field; elsewhere it removes the selected finding.
    core::Finding f(core::Category::PESEL, u"44051401359"_s, 0, {{10, 10, 50, 20}});
    f.id = 1;
    w()._add_finding(f);
    w()._on_finding_activated(1);
    w().right->opt_suffix->setText(u"_jawny"_s);
    w().right->opt_suffix->setFocus();
    w().right->opt_suffix->setCursorPosition(0);
    // Delete in the field removes the character after the cursor, leaving the finding alone.
    QTest::keyClick(w().right->opt_suffix, Qt::Key_Delete);
    EXPECT_EQ(w().right->opt_suffix->text(), u"jawny"_s);
    EXPECT_EQ(w().findings.size(), 1u);
    w().view->setFocus();
    // With the view focused, Delete removes the selected finding.
    QTest::keyClick(w().view, Qt::Key_Delete);
    EXPECT_TRUE(w().findings.empty());
}

TEST_F(MainWindowTest, PreferencesSurviveARestartAndCloseSavesThem) {
    // Sets panel controls and the window size that have to come back after a restart.
    w().right->red_mode->setCurrentIndex(w().right->red_mode->findData(u"stamp"_s));
    w().right->red_stamp->setText(u"[UTAJNIONO]"_s);
    w().right->profile_combo->setCurrentIndex(w().right->profile_combo->findData(u"umowa"_s));
    w().right->foot_size->setValue(12);
    w().resize(1000, 700);
    ASSERT_TRUE(w()._load(pdf(u"zamykany.pdf"_s)));
    // Closing writes the preferences to the ini file and releases the document.
    EXPECT_TRUE(w().close());
    EXPECT_FALSE(w().pdf);
    {
        QSettings store(prefs(), QSettings::IniFormat);
        EXPECT_EQ(store.value(u"red_mode"_s).toString(), u"stamp"_s);
        EXPECT_TRUE(store.contains(u"geometry"_s));
    }

    // A new window reading the same file stands in for a restart.
    window_ = std::make_unique<ui::MainWindow>(nullptr, prefs());
    EXPECT_EQ(w().right->red_mode->currentData().toString(), u"stamp"_s);
    // The stamp text field is enabled once stamp mode comes back.
    EXPECT_TRUE(w().right->red_stamp->isEnabled());
    EXPECT_EQ(w().right->red_stamp->text(), u"[UTAJNIONO]"_s);
    EXPECT_EQ(w().right->profile_key(), u"umowa"_s);
    // The restored profile key also restores its description.
    EXPECT_EQ(w().right->profile_desc->text(), u"Strony umowy: osoby, podmioty, identyfikatory, konto."_s);
    EXPECT_EQ(w().right->foot_size->value(), 12);
    EXPECT_EQ(w().size(), QSize(1000, 700));

    // The panel reaches `settings` only through _collect_settings.
    EXPECT_EQ(w().settings.redaction.mode, u"box"_s);
    w()._collect_settings();
    EXPECT_EQ(w().settings.redaction.mode, u"label"_s);
    EXPECT_EQ(w().settings.redaction.label_text, u"[UTAJNIONO]"_s);
    EXPECT_DOUBLE_EQ(w().settings.footer.font_size, 12.0);
}

}  // namespace
