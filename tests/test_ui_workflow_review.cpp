// Reviewing and editing in the real window: results of analyses arriving
// (also late ones), the category filter across analyses, undo order,
// Delete, texts edited and removed, and the save's refusal without work.
#include "support/modal_script.h"
#include "support/pdf_fixtures.h"
#include "support/workflow_doc.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/workers/detection_worker.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace Qt::StringLiterals;
using kwtest::ModalScript;
using kwtest::WorkflowDoc;

// Keeps list order, so a test compares both which findings of one source remain and the order in
// which they were added.
std::vector<int> ids_of(const std::vector<core::Finding>& list, core::Source source) {
    std::vector<int> ids;
    for (const core::Finding& f : list)
        if (f.source == source)
            ids.push_back(f.id);
    return ids;
}

// True when at least one finding has the category; an empty list gives false.
bool has_category(const std::vector<core::Finding>& list, core::Category c) {
    return std::any_of(list.begin(), list.end(), [c](const core::Finding& f) { return f.category == c; });
}

// Builds a step for the text dialog. The filler writes the text into the child QPlainTextEdit
// named "text_edit" when the dialog has one, and does nothing otherwise. kwtest::fill_and_accept
// then accepts the dialog.
kwtest::DialogStep type_text(const QString& text) {
    return kwtest::fill_and_accept([text](QWidget* d) {
        if (auto* edit = d->findChild<QPlainTextEdit*>(u"text_edit"_s))
            edit->setPlainText(text);
    });
}

// Every test gets its own window, settings file and copy of the workflow document, so findings,
// undo history and saved state never carry over from another test.
class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The settings file lies in the temporary directory, so no test reads or writes settings
        // outside it.
        window_ = std::make_unique<ui::MainWindow>(nullptr, dir_.filePath(u"prefs.ini"_s));
        w().right->opt_ner->setChecked(false);
        w().right->opt_ocr->setChecked(false);
        w().show();
        // Tests drag on the view and answer modal boxes, so setup stops here if the window is
        // never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w()));
        source_ = dir_.filePath(u"umowa.pdf"_s);
        // The variant written without a second argument holds PESEL numbers; tests below write it
        // with false to get a document without them.
        kwtest::write_workflow_doc(source_);
        ASSERT_TRUE(w()._load(source_));
    }
    // Resets the window before the fixture members are destroyed, so the window goes while its
    // settings file and document still exist.
    void TearDown() override { window_.reset(); }

    ui::MainWindow& w() { return *window_; }
    // Draws a box 128 wide and 15 high on page 0, starting at x 72; draw(300) sends {72, 300, 200,
    // 315}. The id is read from the last finding, so this relies on manual black-outs being
    // appended at the end.
    int draw(float y) {
        w()._on_manual_redaction(0, {72, y, 200, y + 15});
        return w().findings.back().id;
    }
    void press_undo() { w().act_undo->trigger(); }
    // Emits activated() on every Delete shortcut of the window instead of sending a key press, so
    // the handlers run whatever widget holds the focus.
    void press_delete() {
        for (QShortcut* s : w().findChildren<QShortcut*>())
            if (s->key() == QKeySequence(Qt::Key_Delete))
                emit s->activated();
    }

    QTemporaryDir dir_;
    QString source_;
    std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(ReviewTest, UndoRemovesAdditionsNewestFirst) {
    const int a = draw(300);
    const int b = draw(330);
    const int c = draw(360);
    // Ids come back in drawing order, and each undo below drops the newest one.
    EXPECT_EQ(ids_of(w().findings, core::Source::MANUAL), (std::vector<int>{a, b, c}));
    press_undo();
    EXPECT_EQ(ids_of(w().findings, core::Source::MANUAL), (std::vector<int>{a, b}));
    press_undo();
    EXPECT_EQ(ids_of(w().findings, core::Source::MANUAL), (std::vector<int>{a}));
    press_undo();
    EXPECT_TRUE(w().findings.empty());
    // The fourth undo meets an empty history; it must change nothing, and the counter must still
    // read zero.
    press_undo();
    EXPECT_TRUE(w().findings.empty());
    EXPECT_EQ(w().right->count_label->text(), u"Znaleziska: 0"_s);
}

TEST_F(ReviewTest, UndoFollowsTextsAndBlackOutsInTheirOrderAndFindsMovedTexts) {
    {
        ModalScript script({type_text(u"Pierwszy"_s)});
        w()._on_text_requested(0, {100, 400});
    }
    {
        ModalScript script({type_text(u"Drugi"_s)});
        w()._on_text_requested(0, {100, 450});
    }
    const int drawn = draw(300);
    // The first text is dragged elsewhere, the second removed through its dialog.
    w()._on_text_moved(0, 250.0, 500.0);
    // The move rewrites the entry in place, still at index 0.
    EXPECT_EQ(w()._text_additions[0].x, 250.0);
    {
        ModalScript script({[](QWidget* d) {
            if (auto* del = d->findChild<QPushButton*>(u"Danger"_s))
                del->click();
        }});
        // Index 1 is the second text. The script presses the dialog's "Danger" button, which
        // deletes the text and leaves a status message.
        w()._on_text_edit(1);
    }
    ASSERT_EQ(w()._text_additions.size(), 1u);
    EXPECT_EQ(w().statusBar()->currentMessage(), u"Usunięto dopisany tekst."_s);

    press_undo();  // the black-out
    // Undo takes the newest step first, so the black-out drawn after both texts goes before any
    // text is touched.
    EXPECT_EQ(w()._finding(drawn), nullptr);
    EXPECT_EQ(w()._text_additions.size(), 1u);
    press_undo();  // the removed text: nothing left to remove
    ASSERT_EQ(w()._text_additions.size(), 1u);
    EXPECT_EQ(w()._text_additions[0].text, u"Pierwszy"_s);
    press_undo();  // the moved text
    // The first text's step still removes it after the move, so undo does not look a text up by
    // its position.
    EXPECT_TRUE(w()._text_additions.empty());
}

TEST_F(ReviewTest, EditingATextInPlaceAndClearingItRemovesItSilently) {
    {
        ModalScript script({type_text(u"Stary"_s)});
        w()._on_text_requested(0, {100, 400});
    }
    // Moved before the edit so the check below can show that editing keeps the new position.
    w()._on_text_moved(0, 120.0, 410.0);
    {
        ModalScript script({type_text(u"Nowy\ntekst"_s)});
        w()._on_text_edit(0);
    }
    ASSERT_EQ(w()._text_additions.size(), 1u);
    EXPECT_EQ(w()._text_additions[0].text, u"Nowy\ntekst"_s);
    // The edit keeps the moved x of 120 rather than the 100 the text was created at.
    EXPECT_EQ(w()._text_additions[0].x, 120.0);
    EXPECT_EQ(w()._text_additions[0].width, 320.0);
    // Cleared so the check below proves that blanking a text writes no message, unlike deletion
    // with the Danger button.
    w().statusBar()->clearMessage();
    {
        // Text made only of spaces and line breaks counts as empty, so accepting it removes the
        // entry instead of storing blanks.
        ModalScript script({type_text(u"   \n "_s)});
        w()._on_text_edit(0);
    }
    EXPECT_TRUE(w()._text_additions.empty());
    EXPECT_EQ(w().statusBar()->currentMessage(), QString());
    // Indexes the view may send after a change are ignored.
    w()._on_text_moved(0, 1.0, 1.0);
    w()._on_text_edit(3);
}

TEST_F(ReviewTest, TextDialogAcceptedUnchangedLeavesASavedReviewSaved) {
    ASSERT_TRUE(w()._load(source_));
    // Removes any earlier output so that the save answers with the "Zapisano" box alone; an
    // existing output brings up "Plik już istnieje" instead.
    QFile::remove(dir_.filePath(u"umowa_jawny.pdf"_s));
    {
        ModalScript script({type_text(u"Dopisek"_s)});
        w()._on_text_requested(0, {100, 400});
    }
    {
        ModalScript saved({kwtest::click(u"OK"_s)});
        w().apply_and_save();
        // The save must show exactly one box, titled "Zapisano", which the script closes with OK.
        ASSERT_EQ(saved.titles(), QStringList{u"Zapisano"_s});
    }
    ASSERT_FALSE(w()._unsaved.has_changes());
    {
        // The filler changes nothing, so the accepted dialog holds the old values and the review
        // must stay saved.
        ModalScript script({kwtest::fill_and_accept([](QWidget*) {})});
        w()._on_text_edit(0);
    }
    EXPECT_FALSE(w()._unsaved.has_changes());
    ASSERT_EQ(w()._text_additions.size(), 1u);
    EXPECT_EQ(w()._text_additions[0].text, u"Dopisek"_s);
    {
        // Flipping the bold box is a real change. The text starts not bold, so after the flip it
        // is bold and the review counts as changed again.
        ModalScript script({kwtest::fill_and_accept([](QWidget* d) {
            if (auto* bold = d->findChild<QCheckBox*>(u"bold_check"_s))
                bold->setChecked(!bold->isChecked());
        })});
        w()._on_text_edit(0);
    }
    EXPECT_TRUE(w()._text_additions[0].bold);
    EXPECT_TRUE(w()._unsaved.has_changes());
}

TEST_F(ReviewTest, DeleteRemovesTheSelectionAndLeavesTheUndoStepWithoutEffect) {
    const int keep = draw(300);
    const int gone = draw(330);
    // Activating the finding selects it, and Delete acts on the selected finding.
    w()._on_finding_activated(gone);
    press_delete();
    EXPECT_EQ(w()._finding(gone), nullptr);
    EXPECT_NE(w()._finding(keep), nullptr);
    // Deleting also ends the selection, so a second Delete would have nothing to act on.
    EXPECT_FALSE(w()._selected_id.has_value());
    press_undo();  // the deleted black-out: used up, nothing changes
    EXPECT_EQ(ids_of(w().findings, core::Source::MANUAL), (std::vector<int>{keep}));
    // The older step still works: the kept black-out goes.
    press_undo();
    EXPECT_TRUE(w().findings.empty());
}

TEST_F(ReviewTest, UndoOfAnAdditionDeletedBeforeTheSaveLeavesTheSavedReviewSaved) {
    struct Case {
        const char* name;
        bool text;
    };
    // Each case reloads the document and removes any earlier output, so the second case starts as
    // if the first had never run.
    for (const Case c : {Case{"black-out removed with Delete", false}, Case{"text removed in its dialog", true}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(w()._load(source_));
        QFile::remove(dir_.filePath(u"umowa_jawny.pdf"_s));
        const int kept = draw(300);
        if (c.text) {
            {
                ModalScript script({type_text(u"Dopisek"_s)});
                w()._on_text_requested(0, {100, 400});
            }
            // This script lives to the end of the branch, so it answers the dialog opened for text
            // 0 by pressing Danger.
            ModalScript script({[](QWidget* d) {
                if (auto* del = d->findChild<QPushButton*>(u"Danger"_s))
                    del->click();
            }});
            w()._on_text_edit(0);
            ASSERT_TRUE(w()._text_additions.empty());
        } else {
            // draw returns the new id, which is selected at once and then deleted.
            w()._on_finding_activated(draw(330));
            press_delete();
            ASSERT_EQ(w().findings.size(), 1u);
        }
        {
            ModalScript saved({kwtest::click(u"OK"_s)});
            w().apply_and_save();
            ASSERT_EQ(saved.titles(), QStringList{u"Zapisano"_s});
        }

        press_undo();  // the addition deleted before the save: nothing to undo
        EXPECT_EQ(w().findings.size(), 1u);
        {
            // Opening another document asks nothing: the saved copy holds it all.
            ModalScript none({});
            // An empty script records any box that appears. A true result with nothing recorded
            // shows that the spent undo step left the review saved.
            EXPECT_TRUE(w()._unsaved.may_discard(&w(), ui::UnsavedReview::Action::Open));
            EXPECT_TRUE(none.seen().empty());
        }
        press_undo();  // the kept black-out really goes
        EXPECT_EQ(w()._finding(kept), nullptr);
        // Removing a black-out that the save wrote out is a real change.
        EXPECT_TRUE(w()._unsaved.has_changes());
    }
}

TEST_F(ReviewTest, DrawnBlackOutCarriesTheManualCardAtDrawingTime) {
    // The label option is on but its text is blank; trimming leaves nothing, so the first box is
    // drawn plain.
    w().right->manual_label_on->setChecked(true);
    w().right->manual_label->setText(u"  "_s);
    // The two mode actions exclude each other: choosing redact unchecks select.
    w().act_mode_redact->trigger();
    EXPECT_TRUE(w().act_mode_redact->isChecked());
    EXPECT_FALSE(w().act_mode_select->isChecked());
    kwtest::drag_on_view(w(), {100, 300}, {250, 340});
    ASSERT_EQ(w().findings.size(), 1u);
    const core::Finding plain = w().findings[0];
    EXPECT_EQ(plain.text, u"(zaznaczenie ręczne)"_s);
    EXPECT_EQ(plain.label, u"[UTAJNIONO]"_s);
    EXPECT_EQ(plain.category, core::Category::INNE);
    EXPECT_EQ(plain.custom_mode, u"box"_s);
    EXPECT_EQ(plain.custom_label, QString());

    // Surrounding spaces are trimmed, so " POUFNE " is stored as "POUFNE" in label mode.
    w().right->manual_label->setText(u" POUFNE "_s);
    kwtest::drag_on_view(w(), {100, 400}, {250, 440});
    ASSERT_EQ(w().findings.size(), 2u);
    EXPECT_EQ(w().findings[1].custom_mode, u"label"_s);
    EXPECT_EQ(w().findings[1].custom_label, u"POUFNE"_s);
    EXPECT_EQ(w().findings[0].custom_mode, u"box"_s) << "earlier black-outs keep their look";
    // Ids of manual black-outs rise by one per drawing.
    EXPECT_EQ(w().findings[1].id, plain.id + 1);
}

TEST_F(ReviewTest, NewAnalysisKeepsUserFindingsAfterFreshOnesAndClearsTheSelection) {
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    const std::size_t detected = w().findings.size();
    ASSERT_GT(detected, 2u);
    const int manual = draw(300);
    // Unticks the manual black-out and the first detected finding, and selects the second, to see
    // which of these states the next run keeps.
    w()._on_finding_toggled(manual, false);
    w()._on_finding_toggled(w().findings[0].id, false);
    w()._on_finding_activated(w().findings[1].id);
    ASSERT_TRUE(w()._selected_id.has_value());

    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    // The rerun replaces the detected findings, so the count grows only by the manual one. That
    // one moves to the end and stays unticked, while every fresh finding starts accepted,
    // including the one unticked before.
    ASSERT_EQ(w().findings.size(), detected + 1);
    EXPECT_EQ(w().findings.back().id, manual);
    EXPECT_FALSE(w().findings.back().accepted);
    EXPECT_TRUE(std::all_of(w().findings.begin(), w().findings.end() - 1,
                            [](const core::Finding& f) { return f.accepted; }));
    // The selected finding was replaced, so the selection is gone.
    EXPECT_FALSE(w()._selected_id.has_value());
    // Delete now acts on nothing.
    press_delete();
    EXPECT_EQ(w().findings.size(), detected + 1);
    EXPECT_EQ(w().right->count_label->text(), u"Znaleziska: %1"_s.arg(detected + 1));
}

TEST_F(ReviewTest, FilterStaysOnItsCategoryAcrossAnalysesWhileItHasFindings) {
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    QComboBox* filter = w().right->filter_combo;
    // Filter entries carry the category name as item data; findData gives -1 if the analysis found
    // no PESEL.
    const int pesel = filter->findData(u"PESEL"_s);
    ASSERT_GE(pesel, 0);
    filter->setCurrentIndex(pesel);
    const auto pesel_count = std::count_if(w().findings.begin(), w().findings.end(),
                                           [](const core::Finding& f) { return f.category == core::Category::PESEL; });
    // The panel lists only PESEL findings, while the counter still reports every finding.
    EXPECT_EQ(w().panel->count(), pesel_count);
    EXPECT_EQ(w().right->count_label->text(), u"Znaleziska: %1"_s.arg(w().findings.size()));

    // "Odznacz" unticks findings the filter hides too.
    w().right->btn_none->click();
    // The button unticks hidden findings as well as the listed ones.
    EXPECT_TRUE(std::none_of(w().findings.begin(), w().findings.end(), [](const core::Finding& f) { return f.accepted; }));

    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    // A second analysis of the same file keeps the chosen category and shows the same number of
    // rows.
    EXPECT_EQ(filter->currentData().toString(), u"PESEL"_s);
    EXPECT_EQ(w().panel->count(), pesel_count);

    // The file on disk loses its PESEL numbers; the next result has none.
    kwtest::replace_workflow_doc(source_, false);
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    ASSERT_FALSE(has_category(w().findings, core::Category::PESEL));
    // With no PESEL left, the filter falls back to its first entry, all categories, and the panel
    // shows every finding again.
    EXPECT_EQ(filter->currentIndex(), 0);
    EXPECT_EQ(filter->currentText(), u"Wszystkie kategorie"_s);
    EXPECT_EQ(w().panel->count(), static_cast<int>(w().findings.size()));
}

TEST_F(ReviewTest, ResultForADocumentReplacedMeanwhileIsDropped) {
    const QString other = dir_.filePath(u"inny.pdf"_s);
    // false gives a document without PESEL numbers, so its findings can be told apart from those
    // of umowa.pdf.
    kwtest::write_workflow_doc(other, false);
    w().right->btn_analyze->click();
    // Kept so the test can wait for this run to end after the other file has been loaded.
    ui::DetectionWorker* worker = w()._worker.get();
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(w()._load(other));
    // Created before the wait, so any box raised by the late result would show in seen().
    ModalScript script({});
    ASSERT_TRUE(kwtest::wait_until([&] { return worker->isFinished(); }));
    // Gives the signals the finished worker queued time to reach the window before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(w().findings.empty()) << "findings of umowa.pdf must not land on inny.pdf";
    EXPECT_TRUE(script.seen().empty());
    // The dropped result still restores the controls: analysis can start again and the progress
    // bar is hidden.
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());
    EXPECT_TRUE(w().progress->isHidden());

    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    EXPECT_FALSE(w().findings.empty());
    // No PESEL shows that this run analysed inny.pdf.
    EXPECT_FALSE(has_category(w().findings, core::Category::PESEL));
}

TEST_F(ReviewTest, AnalysingTheNextDocumentWhileTheLastRunStillGoesShowsOnlyItsOwnResult) {
    const QString other = dir_.filePath(u"inny.pdf"_s);
    kwtest::write_workflow_doc(other, false);
    w().right->btn_analyze->click();
    ui::DetectionWorker* first = w()._worker.get();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(w()._load(other));
    // Starts a second run while the first may still be going; the window now holds a new worker.
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    EXPECT_NE(w()._worker.get(), first);
    ASSERT_FALSE(w().findings.empty());
    // Whatever the order in which the two runs ended, only the second one counts.
    ASSERT_TRUE(kwtest::wait_until([&] { return w()._retired_workers.empty(); }, 20000));
    QTest::qWait(20);
    // Only umowa.pdf holds PESEL numbers, so none here means the first run's result did not
    // replace the second's.
    EXPECT_FALSE(has_category(w().findings, core::Category::PESEL));
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());
}

TEST_F(ReviewTest, EmptyResultIsReportedAndKeepsManualBlackOuts) {
    const QString blank = dir_.filePath(u"pusty.pdf"_s);
    // A one-page PDF with a single line of text and no personal data.
    fixtures::write_pdf(blank, {fixtures::lines_page({u"Strona bez danych osobowych."_s})});
    ASSERT_TRUE(w()._load(blank));
    const int manual = draw(300);
    w()._on_finding_toggled(manual, false);
    ModalScript script({kwtest::click(u"OK"_s)});
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    // An analysis that finds nothing still ends with one "Analiza zakończona" box, whose text
    // points to manual black-outs.
    ASSERT_EQ(script.titles(), QStringList{u"Analiza zakończona"_s});
    EXPECT_EQ(script.seen()[0].text,
              u"Nie wykryto danych osobowych pasujących do profilu. Możesz zaczernić fragmenty ręcznie."_s);
    // The manual black-out outlives the empty result and stays unticked.
    ASSERT_EQ(w().findings.size(), 1u);
    EXPECT_EQ(w().findings[0].id, manual);
    EXPECT_FALSE(w().findings[0].accepted);
}

TEST_F(ReviewTest, SearchBlackOutsShareOneLabelWhateverTheSpellingOfThePhrase) {
    // The same phrase in two spellings gives two searches. Each shows the phrase dialog and then a
    // result box closed with OK.
    for (const QString& phrase : {u"UMOWA"_s, u"umowa"_s}) {
        ModalScript script({kwtest::fill_and_accept([phrase](QWidget* d) {
                                d->findChild<QLineEdit*>(u"phrase_edit"_s)->setText(phrase);
                            }),
                            kwtest::click(u"OK"_s)});
        w().act_find->trigger();
        ASSERT_EQ(script.seen().size(), 2u);
    }
    const std::vector<int> ids = ids_of(w().findings, core::Source::SEARCH);
    ASSERT_EQ(ids.size(), 2u);
    // Both spellings get one shared label, so letter case does not split a phrase into two labels.
    EXPECT_EQ(w()._finding(ids[0])->label, w()._finding(ids[1])->label);
    EXPECT_TRUE(w()._finding(ids[0])->label.startsWith(u"[DANE "_s));
    // Search ids come from the range above MANUAL_ID_BASE.
    EXPECT_GT(ids[0], core::MANUAL_ID_BASE);
    press_undo();  // search black-outs push no undo step
    EXPECT_EQ(ids_of(w().findings, core::Source::SEARCH).size(), 2u);

    // A missing phrase is reported, a blank one is not.
    {
        ModalScript missing({kwtest::fill_and_accept([](QWidget* d) {
                                 d->findChild<QLineEdit*>(u"phrase_edit"_s)->setText(u"Wrocław"_s);
                             }),
                             kwtest::click(u"OK"_s)});
        w().act_find->trigger();
        ASSERT_EQ(missing.seen().size(), 2u);
        EXPECT_TRUE(missing.seen()[1].text.startsWith(u"Nie znaleziono frazy: Wrocław\n\nWskazówka:"_s));
    }
    // A phrase of only spaces: the phrase dialog is the last box shown and no finding is added.
    ModalScript blank({kwtest::fill_and_accept([](QWidget* d) {
        d->findChild<QLineEdit*>(u"phrase_edit"_s)->setText(u"   "_s);
    })});
    w().act_find->trigger();
    // Gives a late box time to appear before the count.
    QTest::qWait(30);
    EXPECT_EQ(blank.seen().size(), 1u);
    EXPECT_EQ(ids_of(w().findings, core::Source::SEARCH).size(), 2u);
}

// Typed phrases and file names reach message boxes as they are written:
// "<b>" stays "<b>" instead of turning the rest bold.
TEST_F(ReviewTest, OutsideTextInMessageBoxesIsShownAsWritten) {
    struct Seen {
        QString label;
        Qt::TextFormat format;
    };
    std::vector<Seen> seen;
    // Notes each label of the box that shows "<b>", then closes the box.
    auto note_and_ok = [&seen](QWidget* d) {
        for (QLabel* label : d->findChildren<QLabel*>())
            if (label->text().contains(u"<b>"_s))
                seen.push_back({label->text(), label->textFormat()});
        kwtest::click(u"OK"_s)(d);
    };

    {
        // A phrase with markup that is not found, so the "not found" box quotes it.
        ModalScript script({kwtest::fill_and_accept([](QWidget* d) {
                                d->findChild<QLineEdit*>(u"phrase_edit"_s)->setText(u"<b>Wrocław"_s);
                            }),
                            note_and_ok});
        w().act_find->trigger();
    }
    // A file whose name holds markup and whose content is no PDF, so loading fails with a box that
    // quotes the path.
    const QString bad = dir_.filePath(u"<b>zły.pdf"_s);
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("to nie jest PDF");
    }
    {
        ModalScript script({note_and_ok});
        EXPECT_FALSE(w()._load(bad));
    }
    // A valid copy under a name with markup, so the save boxes quote a path that holds it.
    const QString named = dir_.filePath(u"<b>umowa.pdf"_s);
    ASSERT_TRUE(QFile::copy(source_, named));
    ASSERT_TRUE(w()._load(named));
    // One black-out gives the save something to write.
    draw(300);
    {
        ModalScript script({note_and_ok});
        w().apply_and_save();
        ASSERT_EQ(script.titles(), QStringList{u"Zapisano"_s});
    }
    {
        ModalScript script({[&](QWidget* d) {
            for (QLabel* label : d->findChildren<QLabel*>())
                if (label->text().contains(u"<b>"_s))
                    seen.push_back({label->text(), label->textFormat()});
            // Escape dismisses the question without choosing an answer.
            kwtest::escape()(d);
        }});
        w().apply_and_save();  // the output exists now: the box asks what to do
        ASSERT_EQ(script.titles(), QStringList{u"Plik już istnieje"_s});
    }

    // Four labels quoting markup were noted across the boxes, and each must use plain text format
    // so "<b>" shows literally.
    ASSERT_EQ(seen.size(), 4u);
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.label.toStdString());
        EXPECT_EQ(s.format, Qt::PlainText);
    }
}

TEST_F(ReviewTest, SearchingAScanWithoutUsableOcrExplainsWhyAndAddsNothing) {
    const QString scan = dir_.filePath(u"skan.pdf"_s);
    fixtures::PageSpec page;
    // A page holding only an image has no text layer, which makes the document a scan.
    page.images.push_back(fixtures::ImageSpec{});
    fixtures::write_pdf(scan, {page});
    struct Case {
        const char* name;
        bool ocr_on;
        QString title;
        QString text;
    };
    const Case cases[] = {
        {"OCR switched off", false, u"Dokument jest skanem"_s,
         u"Ten dokument nie zawiera warstwy tekstu. Aby wyszukiwać w nim tekst, włącz opcję „OCR dla skanów” "
         u"w panelu i spróbuj ponownie."_s},
        {"no Tesseract on the search path", true, u"OCR niedostępny"_s,
         u"Nie znaleziono programu Tesseract, więc nie można odczytać tekstu ze skanu.\n\nZainstaluj Tesseract z "
         u"pakietem języka polskiego albo zaczerń fragmenty ręcznie (tryb „Zaczerń obszar”)."_s},
    };
    // The search path is saved here and put back after the loop.
    const QByteArray old_path = qgetenv("PATH");
    // The engine is made on first use, with the search path of that moment.
    qputenv("PATH", QFile::encodeName(dir_.filePath(u"brak"_s)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(w()._load(scan));
        // The OCR switch picks the case. Off gives the hint to turn OCR on; on, with no Tesseract
        // found, gives the missing-program message.
        w().right->opt_ocr->setChecked(c.ocr_on);
        ModalScript script({kwtest::fill_and_accept([](QWidget* d) {
                                d->findChild<QLineEdit*>(u"phrase_edit"_s)->setText(u"Kowalski"_s);
                            }),
                            kwtest::click(u"OK"_s)});
        w().act_find->trigger();
        // The phrase dialog and then one explanation box.
        ASSERT_EQ(script.seen().size(), 2u);
        EXPECT_EQ(script.seen()[1].title, c.title);
        EXPECT_EQ(script.seen()[1].text, c.text);
        EXPECT_TRUE(w().findings.empty());
    }
    qputenv("PATH", old_path);
}

TEST_F(ReviewTest, OcrWarningFollowsEveryAnalysisOfAScanAndAMissingTesseractLeavesNone) {
    const QString scan = dir_.filePath(u"skan.pdf"_s);
    fixtures::PageSpec page;
    page.images.push_back(fixtures::ImageSpec{});
    fixtures::write_pdf(scan, {page});
    // A Tesseract without Polish data: it offers English and reads no words.
    const QString bin = dir_.filePath(u"bin"_s);
    ASSERT_TRUE(QDir().mkpath(bin));
    QFile script(bin + u"/tesseract"_s);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script answers --list-langs with English only. For any other call it reads its input and
    // prints just the header row of tab-separated results, so no word is ever recognised.
    script.write("#!/bin/sh\ncase \"$1\" in\n"
                 "--version) echo 'tesseract 5.3.0' ;;\n"
                 "--list-langs) echo 'List of available languages (1):'; echo eng ;;\n"
                 "*) /bin/cat >/dev/null; printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\t"
                 "left\\ttop\\twidth\\theight\\tconf\\ttext\\n' ;;\nesac\n");
    script.close();
    // Without the owner-execute bit the program could not be run from the search path.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);

    struct Case {
        const char* name;
        QString search_path;
        QString message;
    };
    const Case cases[] = {
        {"language fallback", bin,
         u"OCR: Brak pakietu języka 'pol' dla OCR — używam 'eng'. Aby poprawić rozpoznawanie polskich skanów, "
         u"doinstaluj dane języka polskiego (pol.traineddata)."_s},
        {"no Tesseract at all", dir_.filePath(u"brak"_s), QString()},
    };
    const QByteArray old_path = qgetenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine is made once per window, with the search path of that moment.
        qputenv("PATH", QFile::encodeName(c.search_path));
        // A new window per case, so its engine is made under that case's PATH.
        ui::MainWindow win(nullptr, dir_.filePath(u"prefs_ocr.ini"_s));
        win.right->opt_ner->setChecked(false);
        win.right->opt_ocr->setChecked(true);
        win.show();
        ASSERT_TRUE(win._load(scan));
        // Shown after every analysis, not only the first that left it.
        for (int run = 0; run < 2; ++run) {
            // Cleared before each run so the message checked below comes from that run.
            win.statusBar()->clearMessage();
            ModalScript boxes({kwtest::click(u"OK"_s)});
            ASSERT_TRUE(kwtest::analyze_and_wait(win));
            QTest::qWait(20);
            EXPECT_EQ(boxes.titles(), QStringList{u"Analiza zakończona"_s}) << "run " << run;
            EXPECT_TRUE(win.findings.empty());
            EXPECT_EQ(win.statusBar()->currentMessage(), c.message) << "run " << run;
        }
    }
    qputenv("PATH", old_path);
}

TEST_F(ReviewTest, SavingWithNothingAcceptedAndNoTextsWritesNothing) {
    const int a = draw(300);
    // Unticking the only black-out leaves nothing to apply, and no text was added.
    w()._on_finding_toggled(a, false);
    // The directory is listed before the save to show that the refused save adds no file.
    const QStringList before = QDir(dir_.path()).entryList(QDir::Files);
    ModalScript script({kwtest::click(u"OK"_s)});
    w().apply_and_save();
    ASSERT_EQ(script.titles(), QStringList{u"Nic do zrobienia"_s});
    EXPECT_EQ(script.seen()[0].text, u"Brak zaznaczonych danych do zaczernienia."_s);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), before);
}

}  // namespace
