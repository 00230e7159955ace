// Times one change of the review as the user waits for it in the window: a
// multi-page document with thousands of findings, then black-outs drawn,
// undone and deleted, findings ticked, texts added and edited. Each figure
// runs from the gesture's handler until the window has handled every event
// it queued (layout and painting included). Parts of one black-out are
// timed apart as well: the list, the page's frames and the filter.
// Before the list was brought up to date row by row, drawing, undoing or
// deleting one black-out rebuilt all rows: about 1.1 s each for 2000
// findings here, against 10-20 ms since.
//
// Usage: bench_ui_review [findings=2000] [pages=40] [repeats=10]
#include "bench/bench_support.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/thumbnail_strip.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Findings spread evenly over the pages, in page order, of mixed categories
// and sources, as an analysis gives them.
std::vector<core::Finding> analysis_result(int count, int pages) {
    const core::Category cats[] = {core::Category::PESEL, core::Category::IMIE_NAZWISKO, core::Category::EMAIL,
                                   core::Category::TELEFON, core::Category::ADRES};
    std::vector<core::Finding> list;
    const int per_page = (count + pages - 1) / pages;
    for (int id = 1; id <= count; ++id) {
        const int page = std::min(pages - 1, (id - 1) / per_page);
        const float y = 70.0f + 13.2f * float((id - 1) % per_page % 55);
        core::Finding f(cats[id % 5], QStringLiteral("Wartość znaleziona nr %1").arg(id), page,
                        {{150.0f, y, 260.0f, y + 10.0f}});
        f.id = id;
        f.source = id % 4 == 0 ? core::Source::NER : core::Source::REGEX;
        f.confidence = 0.5 + 0.5 * double(id % 50) / 50.0;
        if (f.category == core::Category::PESEL) f.checksum_valid = true;
        f.accepted = id % 7 != 0;
        list.push_back(f);
    }
    return list;
}

// Milliseconds from `act` until the events it queued are handled.
double timed(const std::function<void()>& act) {
    QElapsedTimer clock;
    clock.start();
    act();
    QApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

// Answers the text dialog as the user does: types `text` and confirms.
void answer_text_dialog(const QString& text) {
    QTimer::singleShot(0, [text] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            answer_text_dialog(text);
            return;
        }
        if (auto* edit = dialog->findChild<QPlainTextEdit*>(QStringLiteral("text_edit"))) edit->setPlainText(text);
        dialog->accept();
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    const int pages = argc > 2 ? std::max(1, atoi(argv[2])) : 40;
    const int repeats = argc > 3 ? std::max(1, atoi(argv[3])) : 10;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("umowa.pdf"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bench_text_pdf(pages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    ui::MainWindow w(nullptr, dir.filePath(QStringLiteral("prefs.ini")));
    w.resize(1400, 900);
    w.show();
    QApplication::processEvents();
    if (!w._load(path)) return 1;
    const std::vector<core::Finding> found = analysis_result(count, pages);
    Stats analysis;
    analysis.ms.push_back(timed([&] { w._on_findings_ready(found, QStringLiteral("bench")); }));
    const int page = pages / 2;
    w.nav->setCurrentRow(page);
    QApplication::processEvents();
    std::printf("review: %d findings over %d pages, page %d shown with %zu frames, list of %d rows\n", count, pages,
                page + 1, w.view->finding_items().size(), w.panel->count());

    Stats draw, undo, del, tick, text_add, text_edit, text_undo;
    for (int r = 0; r < repeats; ++r) {
        const float y = 60.0f + 12.0f * float(r);
        draw.ms.push_back(timed([&] { w._on_manual_redaction(page, {300.0f, y, 420.0f, y + 9.0f}); }));
    }
    for (int r = 0; r < repeats; ++r) undo.ms.push_back(timed([&] { w.undo_last(); }));
    for (int r = 0; r < repeats; ++r) {
        // A finding of the page shown, chosen on the page and then deleted.
        int fid = -1;
        for (const core::Finding& f : w.findings)
            if (f.page == page) fid = f.id;
        if (fid < 0) break;
        w._on_finding_activated(fid);
        del.ms.push_back(timed([&] { w._on_delete_requested(fid); }));
    }
    for (int r = 0; r < repeats; ++r) {
        const int fid = w.findings[std::size_t(r) * w.findings.size() / std::size_t(repeats)].id;
        ui::FindingRow* row = w.panel->row(fid);
        if (!row) break;
        tick.ms.push_back(timed([&] { row->cb()->setChecked(!row->cb()->isChecked()); }));
    }
    for (int r = 0; r < repeats; ++r) {
        answer_text_dialog(QStringLiteral("Dopisek %1").arg(r));
        text_add.ms.push_back(timed([&] { w._on_text_requested(page, QPointF(80, 60 + 30 * r)); }));
    }
    for (int r = 0; r < repeats; ++r) {
        answer_text_dialog(QStringLiteral("Poprawiony dopisek %1").arg(r));
        text_edit.ms.push_back(timed([&] { w._on_text_edit(r); }));
    }
    for (int r = 0; r < repeats; ++r) text_undo.ms.push_back(timed([&] { w.undo_last(); }));

    // One black-out split into its parts, as the window does them, and the
    // full rebuild of the list a change of the filter still costs.
    Stats part_filter, part_list, part_view, rebuild;
    for (int r = 0; r < repeats; ++r) {
        part_filter.ms.push_back(timed([&] { w._populate_filter(); }));
        part_list.ms.push_back(timed([&] { w._update_findings_list(); }));
        part_view.ms.push_back(timed([&] { w.view->set_findings(w.findings); }));
        rebuild.ms.push_back(timed([&] { w._refresh_findings_list(); }));
    }

    analysis.print("analysis result shown");
    draw.print("draw one black-out");
    undo.print("undo one black-out");
    del.print("delete one finding");
    tick.print("tick/untick one finding");
    text_add.print("add one text (dialog answered)");
    text_edit.print("edit one text (dialog answered)");
    text_undo.print("undo one text");
    part_filter.print("  part: category filter refilled");
    part_list.print("  part: list brought up to date");
    part_view.print("  part: page frames redrawn");
    rebuild.print("list rebuilt (filter change)");
    return 0;
}
