// kwerdal-monkey [--seed N] [--steps N] [--work DIR] FILE.pdf...
//
// Opens the real window (offscreen unless QT_QPA_PLATFORM says otherwise),
// then takes random steps a user could take: menu and toolbar actions, drawn
// black-outs and texts in each mode, clicks and ticks in the review list,
// changes in the settings column, page changes, keys, waits for the workers,
// opening other files, and now and then closing the window and opening a new
// one while work may still run. Every modal dialog is answered at random
// (monkey_dialogs.h). After each step it checks that the findings, their
// index, the review list, the count and the page view agree, and stops with
// status 1 at the first step where they do not. Each step is printed, so a
// crash (best caught in a sanitizer build) names the steps that led to it.
// The files are copied into DIR/in first: saving may overwrite them.
#include "monkey_dialogs.h"

#include "core/models.h"
#include "core/pdf_engine.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/thumbnail_strip.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <memory>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Each line is flushed at once, so the steps printed before a crash are not lost in a buffer.
void say(const QString& s) {
    std::fprintf(stdout, "%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

// This reads the window's worker pointers directly; a running detection worker or a running batch
// counts as work.
bool busy(const ui::MainWindow& w) {
    return (w._worker && w._worker->isRunning()) || (w._batch && w._batch->isRunning());
}

// Runs the event loop for `ms` milliseconds.
void pump(int ms) {
    // Each pass handles events for up to 10 ms and then waits 1 ms. The do-while makes at least
    // one pass, so even pump(0) lets queued signals through.
    QElapsedTimer t;
    t.start();
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(1);
    } while (t.elapsed() < ms);
}

// What must hold between steps; empty when all does.
QString broken(const ui::MainWindow& w) {
    // Ids must be unique, and _by_id must be the same size as findings, mapping each id to a
    // position that holds a finding with that id.
    std::set<int> ids;
    for (const core::Finding& f : w.findings)
        if (!ids.insert(f.id).second)
            return u"two findings with id %1"_s.arg(f.id);
    if (w._by_id.size() != w.findings.size())
        return u"id index has %1 entries for %2 findings"_s.arg(w._by_id.size()).arg(w.findings.size());
    for (const auto& [id, pos] : w._by_id)
        if (pos >= w.findings.size() || w.findings[pos].id != id)
            return u"id index sends %1 to the wrong finding"_s.arg(id);
    // _text_serials and _text_additions must grow and shrink together.
    if (w._text_serials.size() != w._text_additions.size())
        return u"text serials out of step with the texts"_s;

    // Only findings whose category value matches the panel's filter need a row, or all findings
    // when the filter is empty; each row's tick must equal accepted, and the row count must equal
    // that number.
    const QString filter = w.right->category_filter();
    int shown = 0;
    for (const core::Finding& f : w.findings) {
        if (!filter.isEmpty() && core::category_value(f.category) != filter)
            continue;
        ++shown;
        const ui::FindingRow* row = w.panel->row(f.id);
        if (row == nullptr)
            return u"finding %1 (%2) has no row in the list"_s.arg(f.id).arg(f.text);
        if (row->cb()->isChecked() != f.accepted)
            return u"row of finding %1 shows %2 but the finding is %3"_s.arg(f.id)
                .arg(row->cb()->isChecked() ? u"ticked"_s : u"unticked"_s,
                     f.accepted ? u"accepted"_s : u"not accepted"_s);
    }
    if (w.panel->count() != shown)
        return u"list has %1 rows for %2 findings shown"_s.arg(w.panel->count()).arg(shown);
    // The count label covers all findings, filtered or not, so with 12 findings it must read
    // "Znaleziska: 12".
    const QString count = u"Znaleziska: %1"_s.arg(w.findings.size());
    if (w.right->count_label->text() != count)
        return u"count says \"%1\", expected \"%2\""_s.arg(w.right->count_label->text(), count);

    // With a document open, the view must show this window's list, with one thumbnail per page and
    // one frame per rectangle on the current page. Findings there with three and one rectangles
    // need four frames.
    if (w.pdf) {
        if (w.view->findings_list() != &w.findings)
            return u"page view shows another list of findings"_s;
        if (w.nav->count() != w.pdf->page_count())
            return u"%1 thumbnails for %2 pages"_s.arg(w.nav->count()).arg(w.pdf->page_count());
        std::size_t rects = 0;
        for (const core::Finding& f : w.findings)
            if (f.page == w.view->page_index())
                rects += f.rects.size();
        if (w.view->finding_items().size() != rects)
            return u"page %1 shows %2 frames for %3 rectangles"_s.arg(w.view->page_index())
                .arg(w.view->finding_items().size()).arg(rects);
        // A frame whose finding is null or carries another id points at a finding that was removed
        // or moved.
        for (const ui::FindingRectItem* item : w.view->finding_items())
            if (item->finding() == nullptr || item->finding()->id != item->finding_id())
                return u"a frame on the page names finding %1, which is gone"_s.arg(item->finding_id());
    }
    if (!busy(w) && w.progress->isVisible()) {
        // A worker that has just ended may still have its last signal queued.
        pump(300);
        // Only a bar still visible after the 300 ms pump with no worker running counts as a fault.
        if (!busy(w) && w.progress->isVisible())
            return u"progress bar shown with no work running"_s;
    }
    return {};
}

// Monkey owns the window and draws every step from the shared generator; open_window must run
// before step, which dereferences w_.
class Monkey {
public:
    Monkey(std::mt19937& rng, monkey::Places places, QString prefs)
        : rng_(rng), places_(std::move(places)), prefs_(std::move(prefs)) {}

    ui::MainWindow* window() const { return w_.get(); }

    void open_window() {
        // Each new window gets the same prefs path, so one run's windows share a settings file.
        w_ = std::make_unique<ui::MainWindow>(nullptr, prefs_);
        // Width and height are picked separately, giving four sizes from 900x600 to 1280x800.
        w_->resize(pick(0, 1) ? 1280 : 900, pick(0, 1) ? 800 : 600);
        w_->show();
        pump(50);
    }

    // One random step; returns what it did.
    QString step() {
        ui::MainWindow& w = *w_;
        // The 100 values of r split into shares: load 8, clipboard 3, action 19, page gesture 20,
        // list 12, settings 15, thumbnail 5, key 6, analyse 3, wait 6 and close 3.
        const int r = pick(0, 99);
        if (r < 8) {
            const QString file = places_.inputs.at(pick(0, int(places_.inputs.size()) - 1));
            // One load in ten opens the damaged file instead, though the log still names the
            // picked input.
            w._load(pick(0, 9) == 0 ? places_.damaged : file);
            return u"load "_s + QFileInfo(file).fileName();
        }
        if (r < 11)
            return fill_clipboard();
        if (r < 30)
            return trigger_action();
        if (r < 50)
            return gesture_on_page();
        if (r < 62)
            return touch_list();
        if (r < 77)
            return touch_settings();
        if (r < 82) {
            if (w.nav->count() > 0)
                w.nav->setCurrentRow(pick(0, w.nav->count() - 1));
            return u"thumbnail"_s;
        }
        if (r < 88) {
            static const std::vector<QKeySequence> keys = {
                QKeySequence(Qt::Key_Delete), QKeySequence(u"Ctrl+Z"_s), QKeySequence(Qt::Key_PageDown),
                QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::Key_Escape), QKeySequence(u"Ctrl+0"_s)};
            const QKeySequence& k = keys.at(pick(0, int(keys.size()) - 1));
            QTest::keyClick(pick(0, 1) ? static_cast<QWidget*>(w.view) : static_cast<QWidget*>(&w),
                            Qt::Key(k[0].key()), k[0].keyboardModifiers());
            return u"key "_s + k.toString();
        }
        // When analysis is disabled, r values 88 to 90 fall through to the wait below, making nine
        // waits in a hundred.
        if (r < 91 && w.act_analyze->isEnabled()) {
            // Analyses are what the review is made of: run one to its end now and then.
            w.act_analyze->trigger();
            QElapsedTimer t;
            t.start();
            // Pumping goes on until no worker runs or 30 s pass, and at least 20 ms pass either
            // way.
            do
                pump(20);
            while (busy(w) && t.elapsed() < 30000);
            return u"analyse, %1 findings after %2 ms"_s.arg(w.findings.size()).arg(t.elapsed());
        }
        if (r < 97) {
            // One wait in four allows up to 3 s and the rest 0 to 300 ms; the loop still ends once
            // no work runs, after at least one 20 ms pump.
            const int ms = pick(0, 3) == 0 ? 3000 : pick(0, 300);
            QElapsedTimer t;
            t.start();
            do
                pump(20);
            while (busy(w) && t.elapsed() < ms);
            return u"wait %1 ms"_s.arg(t.elapsed());
        }
        // Closing with work that may still run, then a fresh window. The
        // window may ask first, and stay when told so.
        if (!w_->close())
            return u"close refused"_s;
        // The old window is destroyed before the new one is built, and the pump lets pending
        // events run in between.
        w_.reset();
        pump(20);
        open_window();
        return u"close and reopen the window"_s;
    }

private:
    // Both bounds are inclusive, as uniform_int_distribution draws from [lo, hi].
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // What "Wklej" may find: a copied file, the bytes of a PDF, a path as
    // text, or something else.
    QString fill_clipboard() {
        const QString file = places_.inputs.at(pick(0, int(places_.inputs.size()) - 1));
        // setMimeData hands ownership of mime to the clipboard, so it is not deleted here.
        auto* mime = new QMimeData;
        QString what;
        switch (pick(0, 3)) {
        case 0:
            mime->setUrls({QUrl::fromLocalFile(file)});
            what = u"file "_s + QFileInfo(file).fileName();
            break;
        case 1: {
            // If the copy cannot be read, the mime data stays empty while the log still says "data
            // of".
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                mime->setData(u"application/pdf"_s, f.readAll());
            what = u"data of "_s + QFileInfo(file).fileName();
            break;
        }
        case 2:
            mime->setText(u"\"%1\""_s.arg(file));
            what = u"path of "_s + QFileInfo(file).fileName();
            break;
        default:
            mime->setText(u"zwykły tekst"_s);
            what = u"plain text"_s;
        }
        QApplication::clipboard()->setMimeData(mime);
        return u"clipboard: "_s + what;
    }

    QString trigger_action() {
        // Every enabled action under the window with a text is a candidate, including menu and
        // toolbar actions; only quit is left out.
        QList<QAction*> actions;
        for (QAction* a : w_->findChildren<QAction*>())
            if (a->isEnabled() && a != w_->act_quit && !a->text().isEmpty() && !a->isSeparator())
                actions << a;
        if (actions.isEmpty())
            return u"no action"_s;
        QAction* a = actions.at(pick(0, int(actions.size()) - 1));
        const QString text = a->text();
        a->trigger();
        return u"action "_s + text;
    }

    QString gesture_on_page() {
        ui::MainWindow& w = *w_;
        // The mode is set before the gesture, so the same kinds of drags are tried in select,
        // black-out and text mode.
        static const QStringList modes = {ui::MODE_SELECT, ui::MODE_REDACT, ui::MODE_TEXT};
        const QString mode = modes.at(pick(0, 2));
        w._set_mode(mode);
        QWidget* vp = w.view->viewport();
        const QPoint a(pick(0, vp->width()), pick(0, vp->height()));
        // One time in four the end equals the start, giving a press and release at one point.
        const QPoint b = pick(0, 3) == 0 ? a : QPoint(pick(0, vp->width()), pick(0, vp->height()));
        // One gesture in six is a double click at the start point instead of a drag.
        if (pick(0, 5) == 0) {
            QTest::mouseDClick(vp, Qt::LeftButton, {}, a);
            return u"double click at %1,%2 in %3 mode"_s.arg(a.x()).arg(a.y()).arg(mode);
        }
        QTest::mousePress(vp, Qt::LeftButton, {}, a);
        // Moving through the midpoint gives move handlers a position between start and end.
        QTest::mouseMove(vp, (a + b) / 2);
        QTest::mouseMove(vp, b);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, b);
        return u"drag %1,%2 -> %3,%4 in %5 mode"_s.arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y()).arg(mode);
    }

    QString touch_list() {
        ui::MainWindow& w = *w_;
        if (w.panel->count() == 0 || w.findings.empty())
            return u"empty list"_s;
        // The finding is picked from all findings, so under a category filter it may have no row,
        // and then nothing is touched.
        const core::Finding& f = w.findings.at(pick(0, int(w.findings.size()) - 1));
        ui::FindingRow* row = w.panel->row(f.id);
        if (row == nullptr)
            return u"finding %1 filtered out"_s.arg(f.id);
        const int id = f.id;
        if (pick(0, 1) == 0) {
            // Half the touches toggle the tick box; the other half click the middle of the row.
            QTest::mouseClick(row->cb(), Qt::LeftButton);
            return u"tick row %1"_s.arg(id);
        }
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
        return u"click row %1"_s.arg(id);
    }

    QString touch_settings() {
        ui::SidePanel* p = w_->right;
        QList<QWidget*> widgets;
        // Combos, buttons, spin boxes and line edits of the settings column form one pool, and one
        // widget is picked uniformly.
        for (QWidget* c : p->findChildren<QComboBox*>())
            widgets << c;
        for (QWidget* c : p->findChildren<QAbstractButton*>())
            widgets << c;
        for (QWidget* c : p->findChildren<QSpinBox*>())
            widgets << c;
        // Line edits that are the inner editor of a combo or spin box are left out, since their
        // owner is already in the pool.
        for (QWidget* c : p->findChildren<QLineEdit*>())
            if (qobject_cast<QComboBox*>(c->parentWidget()) == nullptr && qobject_cast<QSpinBox*>(c->parentWidget()) == nullptr)
                widgets << c;
        QWidget* c = widgets.at(pick(0, int(widgets.size()) - 1));
        // Hidden or disabled widgets are only reported, so such a step changes nothing.
        if (!c->isEnabled() || !c->isVisible())
            return u"settings: %1 not usable"_s.arg(c->objectName());
        if (auto* combo = qobject_cast<QComboBox*>(c)) {
            if (combo->count() > 0)
                combo->setCurrentIndex(pick(0, combo->count() - 1));
            return u"settings: %1 = %2"_s.arg(c->objectName(), combo->currentText());
        }
        if (auto* spin = qobject_cast<QSpinBox*>(c)) {
            spin->setValue(pick(spin->minimum(), spin->maximum()));
            return u"settings: %1 = %2"_s.arg(c->objectName()).arg(spin->value());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(c)) {
            static const QStringList texts = {u""_s, u"_jawny"_s, u"_anon"_s, u"/../x"_s, u"[UTAJNIONO]"_s,
                                              u"ąę"_s.repeated(30), u"  "_s};
            edit->setText(texts.at(pick(0, int(texts.size()) - 1)));
            // setText does not emit editingFinished, so the signal is emitted here to make the
            // panel take the text as it would after a user's edit.
            emit edit->editingFinished();
            return u"settings: %1 = \"%2\""_s.arg(c->objectName(), edit->text());
        }
        // Only buttons remain by this point, as four kinds of widget went into the pool.
        auto* button = qobject_cast<QAbstractButton*>(c);
        const QString text = button->text();
        button->click();
        return u"settings: click %1 \"%2\""_s.arg(c->objectName(), text);
    }

    std::mt19937& rng_;
    monkey::Places places_;
    QString prefs_;
    std::unique_ptr<ui::MainWindow> w_;
};

// Copies each input into dir under its own file name and appends the copy's path; it stops with
// false at the first failed copy.
bool copy_inputs(const QStringList& files, const QString& dir, QStringList& copies) {
    for (const QString& f : files) {
        const QString to = QDir(dir).filePath(QFileInfo(f).fileName());
        // QFile::copy does not overwrite, so a copy left by an earlier run is removed first.
        QFile::remove(to);
        if (!QFile::copy(f, to)) {
            say(u"cannot copy %1"_s.arg(f));
            return false;
        }
        // Owner read and write are set so saves can overwrite the copy even when the source was
        // read-only.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        copies << to;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // An explicit QT_QPA_PLATFORM is kept, otherwise the window runs offscreen; either way the
    // platform is fixed before QApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Test mode points the standard locations at test folders, away from the user's own settings
    // and data.
    QStandardPaths::setTestModeEnabled(true);

    unsigned seed = 1;
    int steps = 300;
    QString work = QDir::temp().filePath(u"kwerdal-monkey"_s);
    QStringList files;
    const QStringList args = app.arguments();
    // An option takes the next argument as its value; anything else is an input file.
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        const bool more = i + 1 < args.size();
        if (a == u"--seed"_s && more)
            seed = args.at(++i).toUInt();
        else if (a == u"--steps"_s && more)
            steps = args.at(++i).toInt();
        else if (a == u"--work"_s && more)
            work = args.at(++i);
        else
            files << a;
    }
    if (files.isEmpty()) {
        say(u"usage: kwerdal-monkey [--seed N] [--steps N] [--work DIR] FILE.pdf..."_s);
        return 2;
    }

    const QDir root(work);
    for (const QString& sub : {u"in"_s, u"out"_s})
        root.mkpath(sub);
    monkey::Places places;
    places.out_dir = root.filePath(u"out"_s);
    // A "folder" that is a file: nothing can be written in it, even by root.
    places.locked_dir = root.filePath(u"in/uszkodzony.pdf"_s);
    // locked_dir and damaged are one path: a file that serves as a broken PDF and as a folder that
    // cannot hold a save.
    places.damaged = root.filePath(u"in/uszkodzony.pdf"_s);
    if (!copy_inputs(files, root.filePath(u"in"_s), places.inputs))
        return 2;
    {
        QFile damaged(places.damaged);
        // The file is written after the copies, with a PDF header but no PDF body; a failed open
        // or write exits with status 2.
        if (!damaged.open(QIODevice::WriteOnly) || damaged.write("%PDF-1.7\nto nie jest PDF\n") < 0)
            return 2;
    }

    // The monkey and the dialog answerer share one generator seeded from --seed, 1 by default.
    std::mt19937 rng(seed);
    monkey::DialogAnswerer answerer(rng, places);
    Monkey m(rng, places, root.filePath(u"prefs.ini"_s));
    m.open_window();
    // The first input is loaded before any step, so early steps have a document to act on.
    m.window()->_load(places.inputs.first());
    say(u"seed %1: %2 steps on %3 file(s) in %4"_s.arg(seed).arg(steps).arg(files.size()).arg(work));

    int status = 0;
    for (int i = 1; i <= steps; ++i) {
        // The answer count taken before the step shows whether a dialog was answered during it;
        // only then is last() appended after a bar.
        const int answered = answerer.answered();
        const QString did = m.step();
        pump(5);
        say(u"%1: %2%3"_s.arg(i).arg(did, answerer.answered() != answered ? u" | "_s + answerer.last() : QString()));
        // The checks run after every step, and the first fault ends the loop with status 1.
        const QString fault = broken(*m.window());
        if (!fault.isEmpty()) {
            say(u"FAULT after step %1: %2"_s.arg(i).arg(fault));
            status = 1;
            break;
        }
    }
    // Events are pumped after the close before the summary; the exit status is 0 without a fault
    // and 1 after one.
    m.window()->close();
    pump(50);
    say(status == 0 ? u"done: no fault in %1 steps"_s.arg(steps) : u"stopped at a fault"_s);
    return status;
}
