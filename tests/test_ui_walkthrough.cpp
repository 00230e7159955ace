// A user's walk through the real window with the mouse and the keys: what is
// selected on the page and in the list, what the Delete key then removes,
// what the finding rows show, the busy state and the status bar once runs
// end, the review kept from closing, another file and a failed save, the
// thumbnail pane, and how the dialogs read (in Polish, nothing cut off).
#include "core/pdf_engine.h"
#include "support/modal_script.h"
#include "support/pdf_fixtures.h"
#include "support/workflow_doc.h"
#include "ui/app_entry.h"
#include "ui/dialogs.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/style.h"
#include "ui/thumbnail_strip.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSpinBox>
#include <QTest>
#include <QTranslator>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace Qt::StringLiterals;
using kwtest::WorkflowDoc;

QPointF centre(const core::RectT& r) {
    return {(r.x0 + r.x1) / 2.0, (r.y0 + r.y1) / 2.0};
}

class WalkthroughTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ui::apply_theme(*qApp);
        window_ = std::make_unique<ui::MainWindow>(nullptr, dir_.filePath(u"prefs.ini"_s));
        w().right->opt_ner->setChecked(false);
        w().right->opt_ocr->setChecked(false);
        w().show();
        QApplication::setActiveWindow(&w());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w()));
        source_ = dir_.filePath(u"umowa.pdf"_s);
        kwtest::write_workflow_doc(source_);
        ASSERT_TRUE(w()._load(source_));
    }
    void TearDown() override { window_.reset(); }

    ui::MainWindow& w() { return *window_; }
    const core::Finding* with_text(const QString& text) {
        const auto it = std::find_if(w().findings.begin(), w().findings.end(),
                                     [&](const core::Finding& f) { return f.text == text; });
        return it == w().findings.end() ? nullptr : &*it;
    }
    // Frames of one finding on the page shown.
    std::vector<ui::FindingRectItem*> frames_of(int id) {
        std::vector<ui::FindingRectItem*> out;
        for (ui::FindingRectItem* item : w().view->finding_items())
            if (item->finding_id() == id)
                out.push_back(item);
        return out;
    }
    void click_row(int id) {
        ui::FindingRow* row = w().panel->row(id);
        ASSERT_NE(row, nullptr);
        w().panel->list()->scrollToItem(w().panel->list()->itemAt(row->pos()));
        auto* summary = row->findChild<QLabel*>(u"summary_label"_s);
        ASSERT_NE(summary, nullptr);
        QTest::mouseClick(summary, Qt::LeftButton, {}, QPoint(4, summary->height() / 2));
    }

    QTemporaryDir dir_;
    QString source_;
    std::unique_ptr<ui::MainWindow> window_;
};

TEST_F(WalkthroughTest, PageAndListShowOneSelectionAndDeleteRemovesOnlyWhatIsShownSelected) {
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    const core::Finding* pesel = with_text(WorkflowDoc::PESEL);
    const core::Finding* witness = with_text(WorkflowDoc::PESEL_2);
    ASSERT_TRUE(pesel && witness);
    const int pesel_id = pesel->id;
    const int witness_id = witness->id;
    const QPointF pesel_at = centre(pesel->rects.front());
    const std::size_t all = w().findings.size();

    // A frame clicked on the page is the row marked in the list.
    kwtest::click_on_view(w(), pesel_at);
    EXPECT_EQ(w()._selected_id, pesel_id);
    EXPECT_EQ(w().panel->current(), pesel_id);

    // A click on the bare page deselects it everywhere: Delete then removes nothing.
    kwtest::click_on_view(w(), {300, 700});
    EXPECT_FALSE(w()._selected_id.has_value());
    EXPECT_FALSE(w().panel->current().has_value());
    w().view->setFocus();
    QTest::keyClick(w().view, Qt::Key_Delete);
    EXPECT_EQ(w().findings.size(), all);
    ASSERT_NE(w()._finding(pesel_id), nullptr);

    // A row clicked in the list is the frame emphasised on the page, also
    // when the page has to change first.
    click_row(witness_id);
    EXPECT_EQ(w().view->page_index(), 1);
    EXPECT_EQ(w().view->selected_id(), witness_id);
    ASSERT_FALSE(frames_of(witness_id).empty());
    for (ui::FindingRectItem* frame : frames_of(witness_id))
        EXPECT_DOUBLE_EQ(frame->pen().widthF(), 3.0);
    EXPECT_EQ(w().panel->current(), witness_id);

    // Unticking it in the list restyles its frames, still emphasised.
    w().panel->row(witness_id)->cb()->click();
    for (ui::FindingRectItem* frame : frames_of(witness_id)) {
        EXPECT_EQ(frame->pen().style(), Qt::DashLine);
        EXPECT_DOUBLE_EQ(frame->pen().widthF(), 3.0);
    }

    // Deselected on the page after a list click: Delete removes nothing either.
    kwtest::click_on_view(w(), {300, 700});
    EXPECT_FALSE(w()._selected_id.has_value());
    w().view->setFocus();
    QTest::keyClick(w().view, Qt::Key_Delete);
    EXPECT_EQ(w().findings.size(), all);

    // Selected and deleted: gone from both, and nothing stays marked.
    click_row(witness_id);
    w().view->setFocus();
    QTest::keyClick(w().view, Qt::Key_Delete);
    EXPECT_EQ(w()._finding(witness_id), nullptr);
    EXPECT_EQ(w().findings.size(), all - 1);
    EXPECT_FALSE(w().view->selected_id().has_value());
    EXPECT_FALSE(w().panel->current().has_value());
}

// The detail line of a finding carries what the user judges it by (source,
// confidence, checksum); in the side panel it is shown whole, also beside the
// longest category tag and with a three-digit page number.
TEST_F(WalkthroughTest, FindingRowsShowTheWholeDetailLineInTheSidePanel) {
    struct Case {
        core::Category category;
        core::Source source;
        double confidence;
        std::optional<bool> checksum;
        int page;
    };
    const std::vector<Case> cases = {
        {core::Category::IMIE_NAZWISKO, core::Source::NER, 0.855, std::nullopt, 0},
        {core::Category::IMIE_NAZWISKO, core::Source::REGEX, 1.0, true, 351},
        {core::Category::REJESTRACJA, core::Source::SEARCH, 1.0, std::nullopt, 351},
        {core::Category::IBAN, core::Source::REGEX, 1.0, true, 351},
        {core::Category::ORGANIZACJA, core::Source::NER, 0.5, std::nullopt, 99},
    };
    int id = 1;
    for (const Case& c : cases) {
        core::Finding f(c.category, u"Marek Kołodziejski-Wiśniewski"_s, c.page, {{72, 100, 200, 112}});
        f.source = c.source;
        f.confidence = c.confidence;
        f.checksum_valid = c.checksum;
        f.id = id++;
        w()._add_finding(f);
    }
    w()._refresh_findings_list();
    QApplication::processEvents();
    for (const core::Finding& f : w().findings) {
        ui::FindingRow* row = w().panel->row(f.id);
        ASSERT_NE(row, nullptr);
        auto* detail = row->findChild<QLabel*>(u"detail_label"_s);
        ASSERT_NE(detail, nullptr);
        SCOPED_TRACE(detail->text().toStdString());
        EXPECT_LE(detail->fontMetrics().horizontalAdvance(detail->text()), detail->contentsRect().width());
        EXPECT_TRUE(detail->toolTip().isEmpty());
    }
}

// Once a run has ended the status bar names the document again (not "Gotowe"
// or the page the run was at), and while another run still goes on the
// window stays busy: its progress bar shown, its analyse and save buttons off.
TEST_F(WalkthroughTest, StatusAndProgressFollowEveryRunToItsEnd) {
    const QString summary = u"umowa.pdf  ·  2 str."_s;
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    EXPECT_EQ(w().status_file->text(), summary);
    EXPECT_TRUE(w().progress->isHidden());

    // A run that fails: the file went bad on disk after it was opened.
    {
        QFile bad(source_);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        bad.write("to nie jest PDF");
    }
    {
        kwtest::ModalScript script({kwtest::click(u"OK"_s)});
        w().right->btn_analyze->click();
        ASSERT_TRUE(kwtest::wait_until([&] { return script.done(); }));
        EXPECT_EQ(script.titles(), QStringList{u"Błąd analizy"_s});
    }
    EXPECT_EQ(w().status_file->text(), summary);
    EXPECT_TRUE(w().progress->isHidden());
    kwtest::write_workflow_doc(source_);

    // A batch long enough to outlast an analysis started beside it.
    QStringList names;
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines << u"Wiersz %1: PESEL 44051401458, NIP 123-456-32-18, tel. 601 234 567"_s.arg(i);
    const std::vector<fixtures::PageSpec> pages(120, fixtures::lines_page(lines));
    for (int i = 0; i < 3; ++i) {
        names << u"wsad_%1.pdf"_s.arg(i);
        fixtures::write_pdf(dir_.filePath(names.back()), pages);
    }
    kwtest::ModalScript script({kwtest::pick_files(dir_.path(), names), kwtest::click(u"OK"_s)});
    w().act_batch->trigger();
    ASSERT_TRUE(w()._batch);
    EXPECT_FALSE(w().act_batch->isEnabled()) << "a second batch cannot start; its entry is off";
    w().act_analyze->setEnabled(true);  // the panel's button is off while the batch runs
    w().analyze();
    ui::DetectionWorker* analysis = w()._worker.get();
    ASSERT_NE(analysis, nullptr);
    ASSERT_TRUE(kwtest::wait_until([&] { return analysis->isFinished() && !w()._analysis_running; }));
    ASSERT_TRUE(w()._batch->isRunning()) << "the batch ended before the analysis; make it longer";
    EXPECT_FALSE(w().findings.empty());
    EXPECT_FALSE(w().progress->isHidden());
    EXPECT_FALSE(w().right->btn_analyze->isEnabled());
    EXPECT_FALSE(w().right->btn_save->isEnabled());

    ASSERT_TRUE(kwtest::wait_until([&] { return script.done(); }, 120000));
    EXPECT_EQ(script.titles().value(1), u"Przetwarzanie wsadowe zakończone"_s);
    EXPECT_TRUE(w().progress->isHidden());
    EXPECT_TRUE(w().right->btn_analyze->isEnabled());
    EXPECT_TRUE(w().act_batch->isEnabled());
    EXPECT_EQ(w().status_file->text(), summary);
}

// A reviewed document is not dropped without asking: neither by closing the
// window nor by dropping another file on it, until a copy has been saved
// from the review as it stands. An analysis alone is nothing to lose.
TEST_F(WalkthroughTest, ReviewWorkIsNotDroppedWithoutAsking) {
    const QString other = dir_.filePath(u"inny.pdf"_s);
    kwtest::write_workflow_doc(other, false);
    const auto drop = [&] {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(other)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w(), &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w(), &event);
        ASSERT_TRUE(event.isAccepted());
    };
    // Analysed only: another file opens without a question.
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    {
        kwtest::ModalScript script({});
        drop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w().path == other; }, 5000));
        EXPECT_TRUE(script.seen().empty());
    }
    ASSERT_TRUE(w()._load(source_));
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    const core::Finding* pesel = with_text(WorkflowDoc::PESEL);
    ASSERT_NE(pesel, nullptr);
    const int pesel_id = pesel->id;

    // The user keeps the PESEL visible: that decision is work.
    w().panel->row(pesel_id)->cb()->click();
    ASSERT_FALSE(w()._finding(pesel_id)->accepted);
    {
        kwtest::ModalScript script({kwtest::click(u"Anuluj"_s)});
        EXPECT_FALSE(w().close());
        EXPECT_EQ(script.titles(), QStringList{u"Niezapisane zmiany"_s});
    }
    {
        kwtest::ModalScript script({kwtest::escape()});
        drop();
        ASSERT_TRUE(kwtest::wait_until([&] { return script.done(); }, 5000));
        QTest::qWait(50);
        EXPECT_EQ(script.titles(), QStringList{u"Niezapisane zmiany"_s});
    }
    EXPECT_EQ(w().path, source_);
    ASSERT_NE(w()._finding(pesel_id), nullptr);
    EXPECT_FALSE(w()._finding(pesel_id)->accepted);

    // A text added too; then saved: the copy holds every decision, and a
    // plain click on the text (which moves nothing) changes nothing.
    {
        kwtest::ModalScript script({kwtest::fill_and_accept([](QWidget* d) {
            if (auto* edit = d->findChild<QPlainTextEdit*>(u"text_edit"_s))
                edit->setPlainText(u"Dopisek"_s);
        })});
        w()._on_text_requested(0, {100, 500});
    }
    {
        kwtest::ModalScript script({kwtest::click(u"OK"_s)});
        w().apply_and_save();
        EXPECT_EQ(script.titles(), QStringList{u"Zapisano"_s});
    }
    kwtest::click_on_view(w(), {104, 504});
    {
        kwtest::ModalScript script({});
        drop();
        EXPECT_TRUE(QTest::qWaitFor([&] { return w().path == other; }, 5000));
        EXPECT_TRUE(script.seen().empty());
    }

    // A black-out drawn on it, then the user chooses to close without saving.
    w()._set_mode(ui::MODE_REDACT);
    kwtest::drag_on_view(w(), {60, 280}, {420, 330});
    ASSERT_EQ(w().findings.size(), 1u);
    kwtest::ModalScript script({kwtest::click(u"Zamknij bez zapisywania"_s)});
    EXPECT_TRUE(w().close());
    EXPECT_EQ(script.titles(), QStringList{u"Niezapisane zmiany"_s});
}

// Types a full path into the window's save dialog and accepts it.
kwtest::DialogStep save_as(const QString& path) {
    return [path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr)
            return;
        if (auto* edit = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
            edit->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    };
}

// Every write of the process fails while this lives (the file size limit;
// root writes through file permissions).
struct WritesFail {
    rlimit old{};
    WritesFail() {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 200;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~WritesFail() { setrlimit(RLIMIT_FSIZE, &old); }
};

// Saving over the displayed file closes it for the write; when the write
// fails the file is unchanged, and the window shows it again with the
// review as it was, not an empty one.
TEST_F(WalkthroughTest, AFailedSaveOverTheDisplayedFileKeepsTheReview) {
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    const core::Finding* email = with_text(WorkflowDoc::EMAIL);
    ASSERT_NE(email, nullptr);
    w().panel->row(email->id)->cb()->click();
    w()._set_mode(ui::MODE_REDACT);
    kwtest::drag_on_view(w(), {60, 280}, {420, 330});
    w()._set_mode(ui::MODE_TEXT);
    {
        kwtest::ModalScript script({kwtest::fill_and_accept([](QWidget* d) {
            if (auto* edit = d->findChild<QPlainTextEdit*>(u"text_edit"_s))
                edit->setPlainText(u"Dopisek"_s);
        })});
        kwtest::click_on_view(w(), {100, 500});
    }
    ASSERT_EQ(w()._text_additions.size(), 1u);
    std::vector<std::pair<int, bool>> review;
    for (const core::Finding& f : w().findings)
        review.emplace_back(f.id, f.accepted);
    const std::size_t undo = w()._undo_stack.size();
    ASSERT_EQ(undo, 2u);

    // The default name is taken, so the user picks a name: the source itself.
    {
        QFile taken(dir_.filePath(u"umowa_jawny.pdf"_s));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("zajęty");
    }
    {
        kwtest::ModalScript script({kwtest::click(u"Wybierz nazwę…"_s), save_as(source_), kwtest::click(u"Yes"_s),
                                    kwtest::click(u"OK"_s)});
        WritesFail fail;
        w().apply_and_save();
        EXPECT_EQ(script.titles().value(script.titles().size() - 1), u"Błąd zapisu"_s);
    }
    ASSERT_NE(w().pdf, nullptr);
    EXPECT_EQ(w().path, source_);
    EXPECT_TRUE(w().pdf->page_text(0).contains(WorkflowDoc::PESEL)) << "the source is unchanged";
    std::vector<std::pair<int, bool>> after;
    for (const core::Finding& f : w().findings)
        after.emplace_back(f.id, f.accepted);
    EXPECT_EQ(after, review);
    ASSERT_EQ(w()._text_additions.size(), 1u);
    EXPECT_EQ(w()._text_additions[0].text, u"Dopisek"_s);
    EXPECT_EQ(w()._undo_stack.size(), undo);
    EXPECT_EQ(w().panel->count(), static_cast<int>(review.size()));
    EXPECT_FALSE(w().view->finding_items().empty());

    // The kept review still saves, and still undoes.
    w().undo_last();
    EXPECT_TRUE(w()._text_additions.empty());
    kwtest::ModalScript script({kwtest::click(u"Zapisz jako nowy"_s), kwtest::click(u"OK"_s)});
    w().apply_and_save();
    EXPECT_EQ(script.titles().value(1), u"Zapisano"_s);
}

// The same failed save, but the file is gone by the time the error box is
// dismissed (a removable disk pulled out meanwhile): the window is left
// without a document, and the review it still lists must be the one it holds,
// so ticking a row acts on the right finding.
TEST_F(WalkthroughTest, AFailedSaveOverAFileThatThenCannotBeReopenedKeepsTheReviewWhole) {
    ASSERT_TRUE(kwtest::analyze_and_wait(w()));
    w()._set_mode(ui::MODE_REDACT);
    kwtest::drag_on_view(w(), {60, 280}, {420, 330});
    std::vector<std::pair<int, bool>> review;
    for (const core::Finding& f : w().findings)
        review.emplace_back(f.id, f.accepted);
    ASSERT_GE(review.size(), 2u);
    const std::size_t undo = w()._undo_stack.size();
    {
        QFile taken(dir_.filePath(u"umowa_jawny.pdf"_s));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        taken.write("zajęty");
    }
    const QString source = source_;
    {
        const kwtest::DialogStep remove_then_ok = [source](QWidget* box) {
            QFile::remove(source);
            kwtest::click(u"OK"_s)(box);
        };
        kwtest::ModalScript script({kwtest::click(u"Wybierz nazwę…"_s), save_as(source_), kwtest::click(u"Yes"_s),
                                    remove_then_ok, kwtest::click(u"OK"_s)});
        WritesFail fail;
        w().apply_and_save();
        EXPECT_EQ(script.titles().mid(script.titles().size() - 2), (QStringList{u"Błąd zapisu"_s, u"Błąd"_s}));
    }
    EXPECT_EQ(w().pdf, nullptr);
    std::vector<std::pair<int, bool>> after;
    for (const core::Finding& f : w().findings)
        after.emplace_back(f.id, f.accepted);
    EXPECT_EQ(after, review);
    EXPECT_EQ(w()._undo_stack.size(), undo);
    ASSERT_EQ(w()._by_id.size(), w().findings.size());
    for (const auto& [id, index] : w()._by_id) {
        ASSERT_LT(index, w().findings.size());
        EXPECT_EQ(w().findings[index].id, id);
    }
    EXPECT_EQ(w().panel->count(), static_cast<int>(review.size()));

    // Unticking the first listed row changes that finding and no other.
    const int first = review.front().first;
    ui::FindingRow* row = w().panel->row(first);
    ASSERT_NE(row, nullptr);
    row->cb()->click();
    ASSERT_NE(w()._finding(first), nullptr);
    EXPECT_EQ(w()._finding(first)->accepted, !review.front().second);
}

// A long document scrolls its thumbnails downwards only: no sideways scroll
// bar covers the label of the last page shown.
TEST_F(WalkthroughTest, ThumbnailsScrollOnlyDownwards) {
    const QString long_doc = dir_.filePath(u"dlugi.pdf"_s);
    fixtures::write_pdf(long_doc, std::vector<fixtures::PageSpec>(12, fixtures::lines_page({u"Strona"_s})));
    ASSERT_TRUE(w()._load(long_doc));
    QApplication::processEvents();
    EXPECT_TRUE(w().nav->verticalScrollBar()->isVisible());
    EXPECT_FALSE(w().nav->horizontalScrollBar()->isVisible());
}

// The dialogs the window opens, at the narrowest the user can make them,
// under the program's theme: every control shows its whole text, and no
// button speaks English.
TEST(WalkthroughDialogs, ReadInPolishAndKeepEveryControlWholeAtTheirNarrowest) {
    ui::apply_theme(*qApp);
    core::TextMarker marker;
    marker.text = u"Dopisek"_s;
    marker.family = ui::font_families().value(0);
    const std::vector<std::pair<QString, std::function<std::unique_ptr<QDialog>()>>> dialogs = {
        {u"new text"_s, [] { return std::make_unique<ui::AddTextDialog>(); }},
        {u"edited text"_s, [&] { return std::make_unique<ui::AddTextDialog>(nullptr, &marker); }},
        {u"find and black out"_s, [] { return std::make_unique<ui::FindRedactDialog>(); }},
        {u"about"_s, [] { return std::make_unique<ui::AboutDialog>(); }},
    };
    const QStringList english = {u"Cancel"_s, u"Close"_s, u"Apply"_s, u"Yes"_s, u"No"_s, u"Help"_s};
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name.toStdString());
        const std::unique_ptr<QDialog> d = make();
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        d->resize(1, d->height());
        QApplication::processEvents();
        for (QWidget* c : d->findChildren<QWidget*>()) {
            if (!c->isVisible())
                continue;
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(c))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(c))
                text = l->text();
            else if (!qobject_cast<QComboBox*>(c) && !qobject_cast<QSpinBox*>(c))
                continue;
            EXPECT_GE(c->width(), c->minimumSizeHint().width()) << "cut: " << text.toStdString();
            if (qobject_cast<QAbstractButton*>(c)) {
                EXPECT_FALSE(english.contains(text.remove(u'&'))) << text.toStdString();
            }
        }
    }
}

// Qt's own dialogs (the open and save dialogs where the native one is not
// used, the colour dialog) and the edit menus of text fields take Qt's Polish
// translation when it is installed.
TEST(WalkthroughDialogs, QtsOwnDialogsSpeakPolishOnceTheTranslationIsInstalled) {
    QTranslator* translator = ui::install_qt_translations(*qApp);
    if (translator == nullptr)
        GTEST_SKIP() << "Qt's Polish translation (qtbase_pl.qm) is not installed here";
    {
        QFileDialog dialog(nullptr, u"Wybierz pliki PDF"_s);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* box = dialog.findChild<QDialogButtonBox*>();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            EXPECT_FALSE(QStringList({u"Cancel"_s, u"Open"_s}).contains(b->text().remove(u'&')))
                << b->text().toStdString();
        auto* look_in = dialog.findChild<QLabel*>(u"lookInLabel"_s);
        ASSERT_NE(look_in, nullptr);
        EXPECT_NE(look_in->text(), u"Look in:"_s);
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
