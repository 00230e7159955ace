// Times opening documents in the main window: from the call that loads the
// file until its first page is rendered, fitted and painted, with the
// thumbnails built (pictures up to 80 pages, text-only items above).
// Target: a 500-page document shows its first page in under a second.
//
// Usage: bench_ui_open [pages=500] [runs=5]
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/thumbnail_strip.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// An A4 text document: 55 lines of 10 pt Helvetica per page, one content
// stream per page, written with a correct cross-reference table.
QByteArray text_pdf(int pages) {
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    // add numbers objects from 1 in call order, so the catalog is 1, the page tree 2 and the font
    // 3, and page p gets its page object at 4 + 2p and its content stream at 5 + 2p. For example,
    // with 2 pages the second page (p = 1) is object 6 and its contents object 7. Each offset is
    // taken just before its object is appended, so the cross-reference table needs no second pass.
    auto add = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    // The kids list is written before any page object exists, using the numbers the loop below
    // will give them.
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(4 + 2 * p) + " 0 R ";
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int p = 0; p < pages; ++p) {
        // Text starts 70 pt from the left and 790 pt up with 13.5 pt leading; each ' moves down a
        // line before showing its string, so 55 lines end near 790 - 55 * 13.5 = 47.5 pt.
        QByteArray content = "BT /F1 10 Tf 13.5 TL 70 790 Td\n";
        for (int line = 0; line < 55; ++line)
            content += "(Strona " + QByteArray::number(p + 1) + ", wiersz " + QByteArray::number(line + 1) +
                       ": Jan Nowak, ul. Lipowa 5, 00-950 Warszawa, tel. 601 234 567) '\n";
        content += "ET\n";
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " + QByteArray::number(5 + 2 * p) + " 0 R >>");
        add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    const qsizetype xref = out.size();
    // Entry 0 is the head of the free list, so the table and /Size count one more than the
    // objects; each in-use entry is a 10-digit zero-padded offset.
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Returns an empty string when the file cannot be opened or written, which main treats as fatal;
// the page count in the name keeps the three sizes in separate files.
QString write(const QTemporaryDir& dir, int pages) {
    const QString path = dir.filePath(QStringLiteral("dok_%1.pdf").arg(pages));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text_pdf(pages)) < 0)
        return {};
    return path;
}

// Takes its argument by value so the caller's order is kept; for an even count the upper middle
// value is taken, e.g. the third smallest of 4, and an empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Non-numeric or negative arguments become 1, since atoi gives 0 for text and max raises it.
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    QTemporaryDir dir;
    // The window's preferences file lives in the temporary directory and goes with it.
    ui::MainWindow window(nullptr, dir.filePath(QStringLiteral("prefs.ini")));
    window.show();
    // Showing the window and handling its events first keeps its own first layout and paint out of
    // the timings.
    QApplication::processEvents();

    std::printf("opening in the main window (median of %d runs; first page rendered, fitted and painted)\n", runs);
    // Besides the requested size, the largest count that still gets drawn thumbnails and one page
    // more, so both sides of that limit are timed.
    for (const int n : {pages, ui::ThumbnailStrip::MAX_DRAWN_PAGES, ui::ThumbnailStrip::MAX_DRAWN_PAGES + 1}) {
        const QString path = write(dir, n);
        if (path.isEmpty()) {
            std::fprintf(stderr, "cannot write the test document\n");
            return 1;
        }
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer timer;
            timer.start();
            // The events _load queued are handled inside the timing, so rendering and painting
            // done later on the event loop are counted too.
            const bool ok = window._load(path);
            QApplication::processEvents();
            const double elapsed = double(timer.nsecsElapsed()) / 1e6;
            // A load that reports success but leaves the view's scene empty also ends the run, so
            // no figure stands for a document that was not shown.
            if (!ok || window.view->scene()->items().isEmpty()) {
                std::fprintf(stderr, "the document did not open\n");
                return 1;
            }
            ms.push_back(elapsed);
        }
        int icons = 0;
        // Counts items with a non-null icon, that is thumbnails actually drawn, after the last
        // run.
        for (int i = 0; i < window.nav->count(); ++i)
            icons += window.nav->item(i)->icon().isNull() ? 0 : 1;
        // The target warning applies only to the requested size, not to the two sizes around the
        // thumbnail limit.
        std::printf("  %4d pages: %8.1f ms   (thumbnails drawn: %d, zoom %.2f)%s\n", n, median(ms), icons,
                    window.view->zoom(), n == pages && median(ms) >= 1000.0 ? "   ABOVE 1 s TARGET" : "");
    }
    return 0;
}
