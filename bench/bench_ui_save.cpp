// Times the save of a reviewed document: a fresh copy opened, the added texts
// stamped, the accepted findings redacted, the footer stamped, the metadata
// cleaned and the file written.
// Target: 100 pages with 1,500 accepted findings in a few seconds.
//
// Usage: bench_ui_save [pages=100] [findings=1500] [runs=3]
#include "core/pdf_engine.h"
#include "ui/save_workflow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

// An A4 text document: 55 lines of 10 pt Helvetica per page, each with a
// phone number, and a photo-like image on every page (so redaction also
// has pixels to clear).
QByteArray text_pdf(int pages) {
    // Built as in the other benches, except that the image takes object 4, so page p is object 5 +
    // 2p and its contents object 6 + 2p.
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    auto add = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(qsizetype(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int p = 0; p < pages; ++p)
        kids += QByteArray::number(5 + 2 * p) + " 0 R ";
    // 64 x 64 pixels of three uncompressed bytes each, 12288 in all, so /Length is simply
    // pixels.size(); the values vary along and across rows, so the image is not one flat colour.
    QByteArray pixels;
    for (int i = 0; i < 64 * 64; ++i)
        pixels += QByteArray(1, char(i % 251)) + QByteArray(1, char((i / 64) * 3)) + QByteArray(1, char(90));
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    // One image object serves every page through the /Im1 name in each page's resources.
    add("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        "/Length " + QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
    for (int p = 0; p < pages; ++p) {
        // The cm matrix scales the unit image to 120 x 120 pt with its lower left corner at (400,
        // 40); q and Q keep that transform away from the text drawn after it.
        QByteArray content = "q 120 0 0 120 400 40 cm /Im1 Do Q\nBT /F1 10 Tf 13.5 TL 70 790 Td\n";
        for (int line = 0; line < 55; ++line)
            content += "(Wiersz " + QByteArray::number(line + 1) + ": Jan Nowak, PESEL 44051401458, tel. 601 " +
                       QByteArray::number(100 + line) + " 567) '\n";
        content += "ET\n";
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> "
            "/XObject << /Im1 4 0 R >> >> /Contents " + QByteArray::number(6 + 2 * p) + " 0 R >>");
        add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(qsizetype(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(qsizetype(offsets.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Argument i as an integer of at least 1, or fallback when there are fewer arguments; non-numeric
// text gives 1.
int arg(int argc, char** argv, int i, int fallback) {
    return argc > i ? std::max(1, std::atoi(argv[i])) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pages = arg(argc, argv, 1, 100);
    const int wanted = arg(argc, argv, 2, 1500);
    const int runs = arg(argc, argv, 3, 3);
    // Engine calls may throw; any std::exception ends the run with status 1.
    try {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("raport.pdf"));
        {
            QFile f(source);
            if (!f.open(QIODevice::WriteOnly) || f.write(text_pdf(pages)) < 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
                return 1;
            }
        }

        // Findings over real text: the PESEL numbers, page after page, as
        // many per page as needed to reach the total.
        std::vector<core::Finding> findings;
        {
            core::PdfDocument doc(source);
            // per_page is rounded up: 1500 over 100 pages gives 15 a page, and 1000 over 30 pages
            // gives 34, so 29 full pages hold 986 and the last gets the remaining 14.
            const int per_page = (wanted + pages - 1) / pages;
            for (int p = 0; p < pages && int(findings.size()) < wanted; ++p) {
                const auto rects = doc.search_rects(p, QStringLiteral("44051401458"));
                // Three caps at once: per page, hits actually found on the page, and the total; a
                // page with fewer hits leaves the total short, and the printed count shows the
                // real number.
                for (int k = 0; k < per_page && k < int(rects.size()) && int(findings.size()) < wanted; ++k) {
                    core::Finding f(core::Category::PESEL, QStringLiteral("44051401458"), p, {rects[k]});
                    // Ids run from 1 in creation order, and each label carries its finding's id.
                    f.id = int(findings.size()) + 1;
                    f.label = QStringLiteral("[PESEL %1]").arg(f.id);
                    findings.push_back(f);
                }
            }
            // The search document is closed before the timed saves start.
            doc.close();
        }
        std::vector<core::TextMarker> markers;
        // A text marker on every fifth page, starting with the first: 20 markers for 100 pages.
        for (int p = 0; p < pages; p += 5) {
            core::TextMarker m;
            m.page = p;
            m.x = 300;
            m.y = 60;
            m.text = QStringLiteral("Notatka redakcyjna do strony %1").arg(p + 1);
            markers.push_back(m);
        }
        core::RedactionStyle style;
        style.mode = QStringLiteral("label");
        style.use_pseudonym = true;
        const core::FooterOptions footer;

        std::printf("save: %d pages, %zu accepted findings, %zu texts, footer on every page\n", pages,
                    findings.size(), markers.size());
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            const QString out = dir.filePath(QStringLiteral("raport_jawny_%1.pdf").arg(r));
            QElapsedTimer t;
            t.start();
            // Each run writes a new file from the unchanged source, so runs do not build on one
            // another's output.
            ui::write_anonymized(source, out, findings, markers, style, footer);
            times.push_back(t.nsecsElapsed() / 1e9);
            std::printf("  run %d: %.2f s, %lld bytes\n", r + 1, times.back(), QFile(out).size());
        }
        // The figures mean something only if the save removed what it was given.
        {
            // The check compares PESEL occurrences found in the source with those left in the
            // first run's output.
            core::PdfDocument before(source);
            core::PdfDocument after(dir.filePath(QStringLiteral("raport_jawny_0.pdf")));
            std::size_t left = 0, there = 0;
            for (int p = 0; p < pages; ++p) {
                there += before.search_rects(p, QStringLiteral("44051401458")).size();
                left += after.search_rects(p, QStringLiteral("44051401458")).size();
            }
            std::printf("  PESEL occurrences: %zu before, %zu after (%zu redacted)\n", there, left, there - left);
        }
        std::sort(times.begin(), times.end());
        // Sorted seconds: the middle element is the median and the first is the best run; runs is
        // at least 1, so the vector is never empty.
        std::printf("median %.2f s, best %.2f s (target: a few seconds)\n", times[times.size() / 2], times.front());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
