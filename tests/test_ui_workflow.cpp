// The whole road of a document through the real window: open, analyse,
// review, black out by hand and by search, add texts, save, and read the
// written file back. Also saving again, batch runs, closing while workers
// run and showing the output's folder.
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/modal_script.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_inspect.h"
#include "support/workflow_doc.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using kwtest::ModalScript;
using kwtest::WorkflowDoc;

// Reads the whole file, or gives empty bytes when it cannot be opened. A missing file and an empty
// one therefore compare equal in the byte checks below.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists files, subdirectories and hidden entries, sorted by name. A hidden leftover, or a
// directory made where a file was, therefore changes the listing that tests compare before and
// after a save.
QStringList listing(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Gives the first finding whose text equals the string exactly, or null. The pointer points into
// the vector, so any later change to the window's findings makes it invalid.
const core::Finding* find_text(const std::vector<core::Finding>& list, const QString& text) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const core::Finding& f) { return f.text == text; });
    return it == list.end() ? nullptr : &*it;
}

// A dialog step that puts the phrase into the child line edit named "phrase_edit" and then lets
// fill_and_accept accept the dialog. Without such a child, the fill part does nothing.
kwtest::DialogStep type_phrase(const QString& phrase) {
    return kwtest::fill_and_accept([phrase](QWidget* d) {
        if (auto* edit = d->findChild<QLineEdit*>(u"phrase_edit"_s))
            edit->setText(phrase);
    });
}

// The same as type_phrase, but for the multi-line edit named "text_edit" that the text-addition
// dialog uses.
kwtest::DialogStep type_text(const QString& text) {
    return kwtest::fill_and_accept([text](QWidget* d) {
        if (auto* edit = d->findChild<QPlainTextEdit*>(u"text_edit"_s))
            edit->setPlainText(text);
    });
}

// Types a full path into the window's save dialog and accepts it; remembers
// what the dialog suggested.
struct SaveDialogSeen {
    // Absolute path of the folder the file dialog showed when the step ran.
    QString directory;
    // Text of the dialog's file-name edit at that moment, or empty when there is no child named
    // "fileNameEdit".
    QString file_name;
};
// Ignores any widget that is not a QFileDialog. It records the dialog's suggestion before changing
// anything, so the recorded values are what the window proposed and not the typed path. An empty
// path cancels the dialog. Any other path is typed in and accepted.
kwtest::DialogStep save_as(const QString& path, std::shared_ptr<SaveDialogSeen> seen = nullptr) {
    return [path, seen](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr)
            return;
        auto* edit = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        if (seen) {
            seen->directory = dialog->directory().absolutePath();
            seen->file_name = edit != nullptr ? edit->text() : QString();
        }
        // Rejecting leaves no name chosen, which is how tests cancel a save from inside the file
        // dialog.
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (edit != nullptr)
            edit->setText(path);
        // accept is virtual, so the file dialog's own accept runs. That is why the dialog can
        // still ask before replacing an existing file, as later tests expect.
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Each test gets a fresh temporary folder and a window whose preferences file lives in that
// folder. Settings cannot leak between tests or into the user's own preferences.
class WorkflowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The second argument is the preferences file, kept inside the temporary folder.
        window_ = std::make_unique<ui::MainWindow>(nullptr, dir_.filePath(u"prefs.ini"_s));
        // Pattern detection only: fast, and the same on every machine.
        w().right->opt_ner->setChecked(false);
        // OCR is switched off as well, so findings come only from text patterns.
        w().right->opt_ocr->setChecked(false);
        // The window is shown and the test waits until it is exposed, so simulated clicks and
        // drags on the view hit real on-screen geometry.
        w().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
    }
    // The window, with any workers it still owns, goes before the temporary folder is deleted. The
    // member order, window_ after dir_, would also give this order.
    void TearDown() override { window_.reset(); }

    ui::MainWindow& w() { return *window_; }
    // Only builds a path inside the temporary folder. It creates nothing.
    QString file(const QString& name) const { return dir_.filePath(name); }
    // Writes the prepared contract to the given name and returns its path. with_pesel is passed
    // on, and later tests pass false to get a document in which the PESEL must not be found.
    QString doc(const QString& name = u"umowa.pdf"_s, bool with_pesel = true) {
        const QString path = file(name);
        kwtest::write_workflow_doc(path, with_pesel);
        return path;
    }

    // Deleted with everything in it when the fixture is destroyed.
    QTemporaryDir dir_;
    std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(WorkflowTest, ReviewedDocumentIsSavedWithExactlyTheAcceptedDataRemoved) {
    const QString source = doc();
    // Kept so the test can show that the save wrote a separate file and left the source
    // byte-for-byte unchanged.
    const QByteArray source_bytes = read_all(source);
    ASSERT_TRUE(w()._load(source));
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    // All four planted values must be found by pattern detection alone before the review begins.
    for (const QString& planted : {WorkflowDoc::PESEL, WorkflowDoc::NIP, WorkflowDoc::EMAIL, WorkflowDoc::PESEL_2})
        ASSERT_NE(find_text(w().findings, planted), nullptr) << planted.toStdString();

    // Untick the e-mail in the list.
    const int email_id = find_text(w().findings, WorkflowDoc::EMAIL)->id;
    ui::FindingRow* row = w().panel->row(email_id);
    ASSERT_NE(row, nullptr);
    // A real mouse click at the checkbox centre, so the change goes through the panel's own signal
    // handling and not through a direct setter.
    QTest::mouseClick(row->cb(), Qt::LeftButton, {}, row->cb()->rect().center());
    // An unaccepted finding is skipped when black-outs are applied. The e-mail must therefore
    // still be readable in the output.
    EXPECT_FALSE(w()._finding(email_id)->accepted);

    // Black out an area by hand.
    w().act_mode_redact->trigger();
    const core::RectT area = WorkflowDoc::DRAWN;
    // Corners are given in page coordinates. The helper maps them to the view, and the window maps
    // them back.
    kwtest::drag_on_view(w(), {area.x0, area.y0}, {area.x1, area.y1});
    ASSERT_FALSE(w().findings.empty());
    const core::Finding& drawn = w().findings.back();
    ASSERT_EQ(drawn.source, core::Source::MANUAL);
    ASSERT_EQ(drawn.rects.size(), 1u);
    // The 1.5 tolerance absorbs rounding in the page-to-screen-to-page round trip of the drag.
    EXPECT_NEAR(drawn.rects[0].x0, area.x0, 1.5);
    EXPECT_NEAR(drawn.rects[0].y1, area.y1, 1.5);
    // Hand-drawn findings get ids above MANUAL_ID_BASE, so they cannot collide with the ids of
    // detected findings.
    EXPECT_GT(drawn.id, core::MANUAL_ID_BASE);

    // Black out a phrase that wraps over a line end.
    {
        // The first step fills in and accepts the search dialog. The second dismisses the result
        // box. seen() records both boxes in the order shown.
        ModalScript script({type_phrase(WorkflowDoc::WRAPPED), kwtest::click(u"OK"_s)});
        w().act_find->trigger();
        ASSERT_EQ(script.seen().size(), 2u);
        EXPECT_EQ(script.seen()[1].title, u"Znajdź i zaczerń"_s);
        // The box reports 2, and the count of SEARCH findings below must match it.
        EXPECT_EQ(script.seen()[1].text, u"Dodano 2 zaczernień dla frazy: Zielona Dolina"_s);
    }
    const auto searched = std::count_if(w().findings.begin(), w().findings.end(),
                                        [](const core::Finding& f) { return f.source == core::Source::SEARCH; });
    EXPECT_EQ(searched, 2);

    // One text inside the drawn black-out, one outside every black-out.
    w().act_mode_text->trigger();
    {
        ModalScript script({type_text(u"TAJNA NOTATKA"_s)});
        // The point lies 20 and 50 units inside the drawn area's corner, so this text falls under
        // a black-out and must not survive the save ("TAJNA" is checked below).
        kwtest::click_on_view(w(), {area.x0 + 20, area.y0 + 50});
    }
    {
        ModalScript script({type_text(u"Notatka jawna"_s)});
        // The point (72, 480) lies outside every black-out, so this text must be readable in the
        // output.
        kwtest::click_on_view(w(), {72, 480});
    }
    ASSERT_EQ(w()._text_additions.size(), 2u);
    EXPECT_EQ(w()._text_additions[0].width, 320.0);

    ModalScript saved({kwtest::click(u"OK"_s)});
    // The save is started through the panel's button, the path a user takes.
    w().right->btn_save->click();
    ASSERT_EQ(saved.titles(), QStringList{u"Zapisano"_s});
    EXPECT_EQ(saved.seen()[0].text, u"Dokument został zanonimizowany i zapisany."_s);
    EXPECT_EQ(saved.seen()[0].informative,
              u"Plik: umowa_jawny.pdf\n\nDane zostały trwale usunięte, metadane wyczyszczone."_s);

    // With the default suffix, the output sits beside the source as umowa_jawny.pdf.
    const QString out = file(u"umowa_jawny.pdf"_s);
    ASSERT_TRUE(QFile::exists(out));
    EXPECT_EQ(read_all(source), source_bytes);
    // The window still shows the source with its review.
    EXPECT_EQ(w().path, source);
    EXPECT_FALSE(w().findings.empty());

    // For every accepted finding, each of its rectangles must hold no text on its page of the
    // written file. The unticked e-mail is skipped.
    for (const core::Finding& f : w().findings) {
        if (!f.accepted)
            continue;
        const auto lines = inspect::page_lines(out, f.page);
        for (const core::RectT& r : f.rects)
            EXPECT_EQ(inspect::text_in(lines, r), QString()) << f.text.toStdString();
    }
    // simplified() collapses whitespace and line breaks, so each checked word is matched
    // regardless of where lines break.
    const QString text = fixtures::extract_text(out).simplified();
    for (const QString& gone : {WorkflowDoc::PESEL, WorkflowDoc::PESEL_2, u"Zielona"_s, u"Dolina"_s,
                                WorkflowDoc::SECRET, u"TAJNA"_s})
        EXPECT_FALSE(text.contains(gone)) << gone.toStdString();
    EXPECT_FALSE(text.contains(u"32-18"_s));
    for (const QString& kept : {WorkflowDoc::EMAIL, u"Notatka jawna"_s, u"UMOWA ZLECENIA"_s})
        EXPECT_TRUE(text.contains(kept)) << kept.toStdString();
    // The footer from the settings must be on both pages of the two-page document.
    const QString footer = w().settings.footer.text.simplified();
    ASSERT_FALSE(footer.isEmpty());
    for (int page = 0; page < 2; ++page)
        EXPECT_TRUE(fixtures::extract_page_text(out, page).simplified().contains(footer)) << page;

    // Metadata check: Producer is set, Author and Title are empty, and there is no XMP stream.
    const auto info = fixtures::info_entries(out);
    EXPECT_EQ(info.value(u"Producer"_s), u"Kwerdal"_s);
    EXPECT_EQ(info.value(u"Author"_s), QString());
    EXPECT_EQ(info.value(u"Title"_s), QString());
    EXPECT_FALSE(fixtures::has_xmp(out));
}

// Which answer to "Plik już istnieje" writes what.
struct ExistingCase {
    // Also used as the suffix of the generated test name.
    const char* name;
    // Label of the button clicked in the "Plik już istnieje" box.
    QString answer;
    // When true, the first output is made unwritable before the second save.
    bool lock_existing;
    QStringList titles;     // boxes shown, in order
    QString new_file;       // created by the save; empty: none
    bool existing_changes;  // the earlier output was replaced
};

// Runs the parameterised cases on the same window fixture.
class ExistingOutputTest : public WorkflowTest, public ::testing::WithParamInterface<ExistingCase> {};

TEST_P(ExistingOutputTest, AnswerDecidesWhatIsWritten) {
    const ExistingCase& c = GetParam();
    const QString source = doc();
    ASSERT_TRUE(w()._load(source));
    // One hand-drawn black-out on page 0 gives the save something to apply.
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    {
        ModalScript first({kwtest::click(u"OK"_s)});
        // The first save creates umowa_jawny.pdf without any question, because no output exists
        // yet.
        w().apply_and_save();
        ASSERT_EQ(first.titles(), QStringList{u"Zapisano"_s});
    }
    const QString existing = file(u"umowa_jawny.pdf"_s);
    ASSERT_TRUE(QFile::exists(existing));
    if (c.lock_existing) {
        // The file becomes owner-read-only. If the user can still write it, for example when
        // running with elevated rights, it is replaced by a directory of the same name. read_all
        // then returns empty bytes before and after, so "unchanged" still holds.
        QFile::setPermissions(existing, QFile::ReadOwner);
        if (core::PdfDocument::_is_writable(existing)) {
            // Permissions do not stop this user; a directory cannot be opened for writing either.
            QFile::remove(existing);
            ASSERT_TRUE(QDir().mkdir(existing));
        }
    }
    // The earlier output differs from a fresh one by the black-out added now.
    w()._on_manual_redaction(0, {72, 590, 300, 610});
    const QByteArray before = read_all(existing);
    const QStringList files_before = listing(dir_.path());

    // The first click answers the existing-file box, and "OK" dismisses whatever box follows. In
    // the cancel case the second step is never used.
    ModalScript script({kwtest::click(c.answer), kwtest::click(u"OK"_s)});
    w().apply_and_save();
    EXPECT_EQ(script.titles(), c.titles);
    ASSERT_FALSE(script.seen().empty());
    EXPECT_EQ(script.seen()[0].text, u"Plik umowa_jawny.pdf już istnieje."_s);
    EXPECT_EQ(script.seen()[0].informative, u"Co chcesz zrobić?"_s);

    // The expected listing is the earlier one plus the new file, if any. It is sorted so it
    // compares equal to listing()'s name order.
    QStringList expected = files_before;
    if (!c.new_file.isEmpty())
        expected << c.new_file;
    expected.sort();
    EXPECT_EQ(listing(dir_.path()), expected);
    // The bytes differ only when the earlier output was really replaced.
    EXPECT_EQ(read_all(existing) != before, c.existing_changes);
    if (!c.new_file.isEmpty()) {
        // The phrase must be absent from whichever file this save wrote.
        EXPECT_FALSE(fixtures::extract_text(file(c.new_file)).contains(u"Strona pierwsza"_s));
    }
    if (c.existing_changes) {
        EXPECT_FALSE(fixtures::extract_text(existing).contains(u"Strona pierwsza"_s));
    }
}

// Four cases: save under a new numbered name, overwrite, overwrite of a locked file, and cancel.
// The lambda names each test after its name field.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExistingOutputTest,
    ::testing::Values(
        ExistingCase{"as_new", u"Zapisz jako nowy"_s, false, {u"Plik już istnieje"_s, u"Zapisano"_s},
                     u"umowa_jawny_2.pdf"_s, false},
        ExistingCase{"overwrite", u"Nadpisz"_s, false, {u"Plik już istnieje"_s, u"Zapisano"_s}, QString(), true},
        ExistingCase{"overwrite_locked", u"Nadpisz"_s, true, {u"Plik już istnieje"_s, u"Plik zablokowany"_s},
                     QString(), false},
        ExistingCase{"cancel", u"Anuluj"_s, false, {u"Plik już istnieje"_s}, QString(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Escape in the existing-file box counts as cancel. Exactly one box appears and no entry is added
// to the folder.
TEST_F(WorkflowTest, EscapeInTheExistingFileBoxWritesNothing) {
    ASSERT_TRUE(w()._load(doc()));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    {
        ModalScript first({kwtest::click(u"OK"_s)});
        w().apply_and_save();
    }
    const QStringList before = listing(dir_.path());
    ModalScript script({kwtest::escape()});
    w().apply_and_save();
    EXPECT_EQ(script.titles(), QStringList{u"Plik już istnieje"_s});
    EXPECT_EQ(listing(dir_.path()), before);
}

TEST_F(WorkflowTest, LockedMessageNamesTheReason) {
    ASSERT_TRUE(w()._load(doc()));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    // The output name is a directory from the start, so "Nadpisz" fails for every user. The second
    // box must explain why.
    ASSERT_TRUE(QDir().mkdir(file(u"umowa_jawny.pdf"_s)));
    ModalScript script({kwtest::click(u"Nadpisz"_s)});
    w().apply_and_save();
    ASSERT_EQ(script.seen().size(), 2u);
    EXPECT_EQ(script.seen()[1].text,
              u"Nie można nadpisać pliku — prawdopodobnie jest otwarty w innym programie. Zamknij go i spróbuj "
              u"ponownie."_s);
}

// A suffix is part of a file name. With a separator, "umowa" + "/../umowa" +
// ".pdf" spells the source itself: it was replaced without a question.
TEST_F(WorkflowTest, SuffixWithAPathSeparatorWritesNothing) {
    const QString source = doc();
    const QByteArray original = read_all(source);
    ASSERT_TRUE(w()._load(source));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    const QStringList before = listing(dir_.path());
    // Two suffixes with '/' and one with a backslash. Each must be refused before anything is
    // written, including the one that would spell the source's own path.
    for (const QString& suffix : {u"/../umowa"_s, u"/../inny"_s, u"_a\\b"_s}) {
        SCOPED_TRACE(suffix.toStdString());
        w().right->opt_suffix->setText(suffix);
        ModalScript script({kwtest::click(u"OK"_s)});
        w().apply_and_save();
        ASSERT_EQ(script.titles(), QStringList{u"Błąd zapisu"_s});
        // The error box must say that the suffix contains a path separator.
        EXPECT_TRUE(script.seen()[0].text.contains(u"separatora ścieżki"_s)) << script.seen()[0].text.toStdString();
        EXPECT_TRUE(read_all(source) == original) << "the source was replaced";
        EXPECT_EQ(listing(dir_.path()), before);
        // The refusal keeps the review: still the one hand-drawn finding.
        EXPECT_EQ(w().findings.size(), 1u) << "the review stays";
    }
}

TEST_F(WorkflowTest, ChoosingTheSourceItselfReplacesItAndShowsTheResultWithAnEmptyReview) {
    const QString source = doc();
    ASSERT_TRUE(w()._load(source));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    {
        ModalScript first({kwtest::click(u"OK"_s)});
        w().apply_and_save();
    }
    // The analysis runs after the first save, so the window holds findings and undo history that a
    // replaced source must clear.
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    ASSERT_FALSE(w()._undo_stack.empty());
    const QStringList before = listing(dir_.path());

    // The file dialog itself asks before replacing an existing file.
    ModalScript script({kwtest::click(u"Wybierz nazwę…"_s), save_as(source), kwtest::click(u"Yes"_s),
                        kwtest::click(u"OK"_s)});
    w().apply_and_save();
    EXPECT_EQ(script.titles().last(), u"Zapisano"_s);
    // No new entry appears, because the source itself was rewritten in place.
    EXPECT_EQ(listing(dir_.path()), before);
    const QString text = fixtures::extract_text(source);
    EXPECT_FALSE(text.contains(WorkflowDoc::PESEL));
    EXPECT_FALSE(text.contains(WorkflowDoc::SECRET));
    EXPECT_TRUE(text.contains(u"UMOWA ZLECENIA"_s));
    ASSERT_NE(w().pdf, nullptr);
    EXPECT_EQ(w().path, source);
    // The window now shows the redacted file, so the old findings and undo steps no longer belong
    // to it and are cleared.
    EXPECT_TRUE(w().findings.empty());
    EXPECT_TRUE(w()._undo_stack.empty());
    EXPECT_FALSE(w().pdf->page_text(0).contains(WorkflowDoc::PESEL)) << "the window shows the new file";
}

// A name typed without ".pdf" is saved as a PDF, and the dialog asks before
// that PDF is replaced (it used to write a file without an extension beside
// it, and to replace "wynik.pdf" unasked once the extension was added).
TEST_F(WorkflowTest, NameTypedWithoutExtensionIsSavedAsPdfAfterTheDialogsQuestion) {
    const QString source = doc();
    ASSERT_TRUE(w()._load(source));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    {
        ModalScript first({kwtest::click(u"OK"_s)});
        w().apply_and_save();
    }
    const QString typed = file(u"wynik"_s);
    const QString written = typed + u".pdf"_s;
    {
        // No replace question appears here, because wynik.pdf does not exist yet.
        ModalScript script({kwtest::click(u"Wybierz nazwę…"_s), save_as(typed), kwtest::click(u"OK"_s)});
        w().apply_and_save();
        EXPECT_EQ(script.titles().last(), u"Zapisano"_s);
    }
    // The ".pdf" extension is added to the typed name, and no file named exactly as typed is
    // written.
    EXPECT_FALSE(QFile::exists(typed));
    ASSERT_TRUE(QFile::exists(written));
    EXPECT_FALSE(fixtures::extract_text(written).contains(WorkflowDoc::SECRET));

    // Different bytes are put under the name, so a later replacement would be visible.
    ASSERT_TRUE(kwtest::write_file(written, QByteArrayLiteral("inny dokument")));
    {
        // Declining the question leaves the dialog open; cancelling it writes nothing.
        ModalScript script(
            {kwtest::click(u"Wybierz nazwę…"_s), save_as(typed), kwtest::click(u"No"_s), save_as(QString())});
        w().apply_and_save();
        EXPECT_TRUE(script.done());
        ASSERT_GE(script.seen().size(), 3u);
        // The third box is the dialog's question. It names wynik.pdf with the extension added, so
        // the replace check sees the real target.
        EXPECT_TRUE(script.seen()[2].text.contains(u"wynik.pdf"_s)) << script.seen()[2].text.toStdString();
    }
    EXPECT_EQ(read_all(written), QByteArrayLiteral("inny dokument"));
}

// HOME is pointed into the temporary folder, so the dialog's Documents folder is one the test
// controls. TMPDIR moves the pasted copy there as well.
TEST_F(WorkflowTest, PastedDocumentIsSavedWhereTheUserChoosesStartingInDocuments) {
    const QString home = file(u"home"_s);
    ASSERT_TRUE(QDir().mkpath(home + u"/Documents"_s));
    const QByteArray old_home = qgetenv("HOME");
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("HOME", QFile::encodeName(home));
    ASSERT_TRUE(QDir().mkpath(file(u"tmp"_s)));
    qputenv("TMPDIR", QFile::encodeName(file(u"tmp"_s)));
    // setMimeData takes ownership of the object, so it is not deleted here.
    auto* mime = new QMimeData;
    mime->setData(u"application/pdf"_s, read_all(doc(u"zrodlo.pdf"_s)));
    QApplication::clipboard()->setMimeData(mime);
    w().paste_pdf();
    // The window marks the document as coming from the clipboard, which changes where the save
    // goes.
    ASSERT_TRUE(w()._from_clipboard);
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);

    auto cancelled = std::make_shared<SaveDialogSeen>();
    {
        // A pasted document opens the file dialog directly, with no existing-file box, so the
        // script has only the dialog step.
        ModalScript script({save_as(QString(), cancelled)});
        w().apply_and_save();
    }
    const QString chosen = file(u"wybrany.pdf"_s);
    {
        ModalScript script({save_as(chosen), kwtest::click(u"OK"_s)});
        w().apply_and_save();
        EXPECT_EQ(script.titles().last(), u"Zapisano"_s);
    }
    // The environment is restored before the assertions, so a failing ASSERT cannot leave HOME or
    // TMPDIR changed for later tests.
    qputenv("HOME", old_home);
    qputenv("TMPDIR", old_tmp);
    QApplication::clipboard()->clear();

    // The cancelled dialog had proposed the Documents folder under HOME and the name
    // wklejony_jawny.pdf.
    EXPECT_EQ(cancelled->directory, QDir(home + u"/Documents"_s).absolutePath());
    EXPECT_EQ(cancelled->file_name, u"wklejony_jawny.pdf"_s);
    // No output is written next to the pasted copy in TMPDIR.
    EXPECT_FALSE(QFile::exists(file(u"tmp/wklejony_jawny.pdf"_s))) << "nothing written beside the pasted copy";
    ASSERT_TRUE(QFile::exists(chosen));
    EXPECT_FALSE(fixtures::extract_text(chosen).contains(WorkflowDoc::SECRET));
}

// Pasting data that does not open while an earlier paste is shown: the box
// says why, and the shown document keeps its file, so its review can still
// be saved (the new data used to replace the file first).
TEST_F(WorkflowTest, PasteThatDoesNotOpenLeavesTheShownPasteItsFile) {
    ASSERT_TRUE(QDir().mkpath(file(u"tmp"_s)));
    const QByteArray old_tmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(file(u"tmp"_s)));
    const QByteArray first = read_all(doc(u"zrodlo.pdf"_s));
    // Each call puts new bytes on the clipboard. The clipboard owns the QMimeData.
    auto paste = [](const QByteArray& data) {
        auto* mime = new QMimeData;
        mime->setData(u"application/pdf"_s, data);
        QApplication::clipboard()->setMimeData(mime);
    };
    paste(first);
    w().paste_pdf();
    // The path of the first paste's copy. The rejected paste must not change it.
    const QString pasted = w().path;
    ASSERT_TRUE(w()._from_clipboard);
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);

    // The data starts with a PDF header but is not a valid document, so opening it fails after the
    // window has already decided to replace the shown one.
    paste(QByteArrayLiteral("%PDF-1.7\nto nie jest dokument"));
    {
        // The hand-drawn black-out is unsaved, so the window asks first. "Otwórz bez zapisywania"
        // goes on, and the open then fails with "Błąd".
        ModalScript script({kwtest::click(u"Otwórz bez zapisywania"_s), kwtest::click(u"OK"_s)});
        w().paste_pdf();
        EXPECT_EQ(script.titles(), QStringList({u"Niezapisane zmiany"_s, u"Błąd"_s}));
        ASSERT_EQ(script.seen().size(), 2u);
        EXPECT_TRUE(script.seen()[1].text.startsWith(u"Nie udało się otworzyć pliku:"_s));
    }
    QApplication::clipboard()->clear();
    qputenv("TMPDIR", old_tmp);
    EXPECT_EQ(w().path, pasted);
    EXPECT_EQ(read_all(pasted), first);
    // Only the first paste's copy remains in TMPDIR.
    EXPECT_EQ(QDir(file(u"tmp"_s)).entryList(QDir::Files | QDir::Hidden), QStringList({u"wklejony.pdf"_s}))
        << "the rejected data leaves no file behind";

    const QString chosen = file(u"wybrany.pdf"_s);
    ModalScript script({save_as(chosen), kwtest::click(u"OK"_s)});
    w().apply_and_save();
    EXPECT_EQ(script.titles().last(), u"Zapisano"_s);
    ASSERT_TRUE(QFile::exists(chosen));
    EXPECT_FALSE(fixtures::extract_text(chosen).contains(WorkflowDoc::SECRET));
}

TEST_F(WorkflowTest, WriteErrorIsShownAndKeepsTheReview) {
    const QString source = doc();
    ASSERT_TRUE(w()._load(source));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    // The file was moved away after it was opened.
    ASSERT_TRUE(QFile::rename(source, file(u"gdzie_indziej.pdf"_s)));
    const QStringList before = listing(dir_.path());
    ModalScript script({kwtest::click(u"OK"_s)});
    w().apply_and_save();
    ASSERT_EQ(script.titles(), QStringList{u"Błąd zapisu"_s});
    EXPECT_FALSE(script.seen()[0].text.isEmpty());
    // The listing was taken after the rename, so any leftover partial output would show here.
    EXPECT_EQ(listing(dir_.path()), before);
    // The document stays loaded and its one finding is kept, so the user can retry.
    EXPECT_NE(w().pdf, nullptr);
    EXPECT_EQ(w().findings.size(), 1u);
}

TEST_F(WorkflowTest, BatchOfTwoFilesWritesTwoOutputsAndReportsThem) {
    doc(u"a.pdf"_s);
    doc(u"b.pdf"_s);
    // pick_files answers the batch's file dialog, and "OK" closes the finishing box.
    ModalScript script({kwtest::pick_files(dir_.path(), {u"a.pdf"_s, u"b.pdf"_s}), kwtest::click(u"OK"_s)});
    w().act_batch->trigger();
    // The batch runs on a worker thread, so the test waits until the second box has appeared.
    ASSERT_TRUE(kwtest::wait_until([&] { return script.seen().size() >= 2; }));
    EXPECT_EQ(script.seen()[1].title, u"Przetwarzanie wsadowe zakończone"_s);
    EXPECT_EQ(script.seen()[1].text, u"Zanonimizowano 2 plików. Zapisano z sufiksem: _jawny"_s);
    for (const QString& out : {file(u"a_jawny.pdf"_s), file(u"b_jawny.pdf"_s)}) {
        ASSERT_TRUE(QFile::exists(out)) << out.toStdString();
        const QString text = fixtures::extract_text(out);
        EXPECT_FALSE(text.contains(WorkflowDoc::PESEL));
        EXPECT_TRUE(text.contains(u"UMOWA ZLECENIA"_s));
    }
    // The progress bar is hidden once the batch is done.
    EXPECT_TRUE(w().progress->isHidden());
}

// The save stays available while a batch runs and copies the panel again:
// the closing box must name the suffix the batch wrote with, not the new one.
TEST_F(WorkflowTest, BatchReportsTheSuffixItWroteWithAfterThePanelChangedMeanwhile) {
    doc(u"a.pdf"_s);
    // The suffix is set before the batch starts. It is the one the batch must write with and
    // report.
    w().right->opt_suffix->setText(u"_anon"_s);
    ModalScript script({kwtest::pick_files(dir_.path(), {u"a.pdf"_s}), kwtest::click(u"OK"_s)});
    w().act_batch->trigger();
    ASSERT_NE(w()._batch, nullptr);
    w().right->opt_suffix->setText(u"_inny"_s);
    // The panel is read again while the batch runs. The running batch must keep its own copy of
    // the settings.
    w()._collect_settings();
    ASSERT_TRUE(kwtest::wait_until([&] { return script.seen().size() >= 2; }));
    EXPECT_EQ(script.seen()[1].title, u"Przetwarzanie wsadowe zakończone"_s);
    EXPECT_EQ(script.seen()[1].text.toStdString(), "Zanonimizowano 1 plików. Zapisano z sufiksem: _anon");
    EXPECT_TRUE(QFile::exists(file(u"a_anon.pdf"_s)));
    EXPECT_FALSE(QFile::exists(file(u"a_inny.pdf"_s)));
}

// An analysis of the first document ends while the window is busy loading
// the second, and the second is analysed before the first result arrives.
// The new run is often built where the old one was: its late result must
// still not count as the new run's (the first document's data in the list
// of the second, and the busy state ended while the new run goes on).
TEST_F(WorkflowTest, LateResultOfAReplacedRunIsNotTakenForTheNewOne) {
    const QString first = doc(u"a.pdf"_s);
    // The second document has no PESEL, so any PESEL in its list can only come from the first run.
    const QString second = doc(u"b.pdf"_s, false);
    // Repeated five times, because the new worker is only sometimes created at the old one's
    // address.
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(w()._load(first));
        w().analyze();
        ui::DetectionWorker* old = w()._worker.get();
        ASSERT_NE(old, nullptr);
        // The old thread has ended, but its queued result is not delivered yet.
        ASSERT_TRUE(old->wait(20000));  // ended; its result waits in the queue
        ASSERT_TRUE(w()._load(second));
        w().analyze();
        // Delivers the queued result of the old run. The window must not take it as the result of
        // the current run.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(find_text(w().findings, WorkflowDoc::PESEL), nullptr) << "the first document's PESEL";
        EXPECT_TRUE(w()._analysis_running) << "the new run still goes on";
        // Waits for the real end of the second run, which must also bring no PESEL.
        ASSERT_TRUE(kwtest::wait_until([&] { return !w()._analysis_running; }));
        EXPECT_EQ(find_text(w().findings, WorkflowDoc::PESEL), nullptr);
    }
}

// A run of a document that has been replaced fails: no "Błąd analizy" box
// over the document now shown, whose review stays, and the busy state ends.
TEST_F(WorkflowTest, FailureOfAReplacedRunIsNotShownOverTheNewDocument) {
    const QString gone = doc(u"a.pdf"_s);
    const QString second = doc(u"b.pdf"_s);
    ASSERT_TRUE(w()._load(gone));
    // The file is deleted after loading, so the analysis fails when it reads it.
    ASSERT_TRUE(QFile::remove(gone));
    // An empty script: any box shown would be recorded in seen() and fail the check below.
    ModalScript script({});
    w().analyze();
    ui::DetectionWorker* old = w()._worker.get();
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(old->wait(20000));  // failed; its signal waits in the queue
    ASSERT_TRUE(w()._load(second));
    // One hand-drawn finding on the second document must survive the old run's failure.
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    ASSERT_TRUE(kwtest::wait_until([&] { return !w()._analysis_running; }));
    // Gives any remaining queued signals time to be delivered before the checks.
    QTest::qWait(100);
    EXPECT_TRUE(script.seen().empty()) << script.titles().join(u" | "_s).toStdString();
    EXPECT_EQ(w().path, second);
    EXPECT_EQ(w().findings.size(), 1u);
    EXPECT_TRUE(w().right->btn_analyze->isEnabled()) << "the busy state ended";
}

TEST_F(WorkflowTest, WorkerFailuresAreShownAsAnalysisErrors) {
    // An analysis of a file that disappeared after it was opened.
    ASSERT_TRUE(w()._load(doc()));
    w()._on_manual_redaction(0, WorkflowDoc::DRAWN);
    // The loaded file is removed, so the started analysis fails.
    ASSERT_TRUE(QFile::remove(file(u"umowa.pdf"_s)));
    {
        ModalScript script({kwtest::click(u"OK"_s)});
        w().right->btn_analyze->click();
        ASSERT_TRUE(kwtest::wait_until([&] { return !script.seen().empty(); }));
        EXPECT_EQ(script.titles(), QStringList{u"Błąd analizy"_s});
        EXPECT_FALSE(script.seen()[0].text.isEmpty());
    }
    // A failed run leaves the earlier list, the single hand-drawn finding, in place.
    EXPECT_EQ(w().findings.size(), 1u) << "the list stays as before the run";
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());

    // A batch whose second file is not a PDF: the first output stays.
    doc(u"dobry.pdf"_s);
    {
        // A file with a .pdf name that holds plain text and cannot be opened as a PDF.
        QFile broken(file(u"zepsuty.pdf"_s));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("to nie jest PDF");
    }
    {
        ModalScript script({kwtest::pick_files(dir_.path(), {u"dobry.pdf"_s, u"zepsuty.pdf"_s}), kwtest::click(u"OK"_s)});
        w().act_batch->trigger();
        ASSERT_TRUE(kwtest::wait_until([&] { return script.seen().size() >= 2; }));
        // The second box, after the file picker, is the error, and it names the broken file.
        EXPECT_EQ(script.seen()[1].title, u"Błąd analizy"_s);
        EXPECT_TRUE(script.seen()[1].text.contains(u"zepsuty.pdf"_s));
    }
    // The good file's output stays, and the broken file gets no output.
    EXPECT_TRUE(QFile::exists(file(u"dobry_jawny.pdf"_s)));
    EXPECT_FALSE(QFile::exists(file(u"zepsuty_jawny.pdf"_s)));
    EXPECT_TRUE(w().progress->isHidden());
}

TEST_F(WorkflowTest, ClosingDuringABatchLetsItFinishEveryOutput) {
    QStringList names;
    // Eight files make the batch still run when the window is closed.
    for (int i = 0; i < 8; ++i) {
        names << u"plik%1.pdf"_s.arg(i);
        doc(names.back());
    }
    // Only the picker step is scripted. No finishing box is expected once the window is gone.
    ModalScript script({kwtest::pick_files(dir_.path(), names)});
    w().act_batch->trigger();
    ASSERT_NE(w()._batch, nullptr);
    ASSERT_TRUE(w()._batch->isRunning());
    w().close();
    // Destroying the window waits for the worker; nothing may be half-written.
    window_.reset();
    for (const QString& n : names) {
        const QString out = file(QString(n).replace(u".pdf"_s, u"_jawny.pdf"_s));
        ASSERT_TRUE(QFile::exists(out)) << out.toStdString();
        EXPECT_EQ(fixtures::page_count(out), 2);
        EXPECT_FALSE(fixtures::extract_text(out).contains(WorkflowDoc::PESEL));
    }
    // No entry whose name begins with ".anon_" may remain in the folder.
    for (const QString& left : listing(dir_.path()))
        EXPECT_FALSE(left.startsWith(u".anon_"_s)) << left.toStdString();
}

TEST_F(WorkflowTest, ClosingDuringAnAnalysisStopsListeningToIt) {
    ASSERT_TRUE(w()._load(doc()));
    ModalScript script({});
    w().right->btn_analyze->click();
    ui::DetectionWorker* worker = w()._worker.get();
    ASSERT_NE(worker, nullptr);
    // The window object stays alive after close(), so a late result could still reach it. It must
    // be ignored.
    w().close();
    ASSERT_TRUE(kwtest::wait_until([&] { return worker->isFinished(); }));
    // Lets queued signals from the finished worker be delivered before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(w().findings.empty());
    EXPECT_TRUE(script.seen().empty());
}

TEST_F(WorkflowTest, RevealStartsTheFileManagerWithTheFolderAsOneArgument) {
    // A stand-in file manager that writes down its arguments.
    const QString bin = file(u"bin"_s);
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString record = file(u"args.txt"_s);
    {
        // The script writes its argument count and first argument to a side file, then renames it
        // into place. The record appears complete at once, so the waiting loop never reads half a
        // file.
        QFile script(bin + u"/xdg-open"_s);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$KW_ARGS.tmp\" && mv \"$KW_ARGS.tmp\" \"$KW_ARGS\"\n");
    }
    // Owner read, write and execute, so the program can be found and run through PATH.
    QFile::setPermissions(bin + u"/xdg-open"_s, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray old_path = qgetenv("PATH");
    // The test folder comes first in PATH, so this xdg-open is found before any other.
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
    qputenv("KW_ARGS", QFile::encodeName(record));

    // The folder name holds spaces, quotes, command substitutions and '&'. If the path passed
    // through a shell, one of the touch commands would create a PWNED file.
    const QString hostile = file(u"a b'; touch PWNED; echo \"$(touch PWNED2)\" `touch PWNED3` &"_s);
    ASSERT_TRUE(QDir().mkpath(hostile));
    const QString out = hostile + u"/umowa_jawny.pdf"_s;
    {
        ModalScript script({kwtest::click(u"Pokaż w folderze"_s)});
        // Shows the saved box for a file in that folder and clicks "Pokaż w folderze".
        w()._saved_dialog(out);
        EXPECT_EQ(script.titles(), QStringList{u"Zapisano"_s});
    }
    // The program starts asynchronously, so the test waits up to 10000 ms for the record.
    const bool started = kwtest::wait_until([&] { return QFile::exists(record); }, 10000);
    // PATH and KW_ARGS are restored before the ASSERT, which could otherwise return early and
    // leave them set.
    qputenv("PATH", old_path);
    qunsetenv("KW_ARGS");
    ASSERT_TRUE(started);
    const QStringList got = QString::fromUtf8(read_all(record)).split(u'\n', Qt::SkipEmptyParts);
    // Exactly one argument arrives, and it is the folder, not the file.
    EXPECT_EQ(got, (QStringList{u"1"_s, hostile}));
    for (const QString& name : {u"PWNED"_s, u"PWNED2"_s, u"PWNED3"_s}) {
        EXPECT_FALSE(QFile::exists(file(name)));
        // Checked both in the temporary folder and in the current directory, the places a shell's
        // touch would have written to.
        EXPECT_FALSE(QFile::exists(QDir::current().filePath(name)));
    }
}

TEST_F(WorkflowTest, RevealWithoutAFileManagerIsIgnored) {
    const QByteArray old_path = qgetenv("PATH");
    // PATH points to a folder that does not exist, so no xdg-open can be found.
    qputenv("PATH", QFile::encodeName(file(u"nowhere"_s)));
    w()._reveal(file(u"umowa_jawny.pdf"_s));
    qputenv("PATH", old_path);
    // A missing file manager leaves the window open and usable.
    EXPECT_TRUE(w().isVisible());
}

}  // namespace
