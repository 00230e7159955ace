// Times what the user waits for in the page view on a long text document:
// opening (first page shown), switching pages and zoom steps, each a full
// render through the PDF engine plus decoding and painting. Target: under
// 150 ms a render on an A4 text page.
//
// Usage: bench_ui_view [pages=500] [switches=30]
#include "bench/bench_support.h"
#include "core/pdf_engine.h"
#include "ui/pdf_page_source.h"
#include "ui/pdf_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double elapsed_ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int pages = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int switches = argc > 2 ? std::max(1, atoi(argv[2])) : 30;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench_%1p.pdf").arg(pages));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bench_text_pdf(pages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    try {
        ui::PdfView view;
        view.resize(1000, 800);
        view.show();
        QApplication::processEvents();

        QElapsedTimer t;
        t.start();
        core::PdfDocument doc(path);
        ui::PdfPageSource source(doc);
        view.set_document(&source, 0);
        view.fit_width();
        view.viewport()->repaint();
        std::printf("document: %d A4 text pages, viewport %dx%d, fit-width zoom %.3f\n", source.page_count(),
                    view.viewport()->width(), view.viewport()->height(), view.zoom());
        std::printf("%-34s %7.1f ms\n", "open + first page fitted, painted", elapsed_ms(t));

        Stats pixels_only, to_pixmap, render_only, decode_only, page_switch, zoom_step;
        for (int k = 0; k < switches; ++k) {
            const int page = static_cast<int>((static_cast<long long>(k) * 7919) % source.page_count());
            const double eff = std::min(view.zoom() * 2.0, 4.0);
            // The parts of one render: the engine's pixels (what the view
            // uses), their conversion to a pixmap, and for comparison the
            // PNG encode and decode of the same page.
            t.restart();
            QImage raw = source.render_image(page, eff);
            pixels_only.ms.push_back(elapsed_ms(t));
            t.restart();
            const QPixmap pixmap = QPixmap::fromImage(std::move(raw));
            to_pixmap.ms.push_back(elapsed_ms(t));
            t.restart();
            const QByteArray png = source.render_png(page, eff);
            render_only.ms.push_back(elapsed_ms(t));
            t.restart();
            QImage img;
            img.loadFromData(png, "PNG");
            decode_only.ms.push_back(elapsed_ms(t));
            t.restart();
            view.show_page(page);
            view.viewport()->repaint();
            page_switch.ms.push_back(elapsed_ms(t));
        }
        const double fitted = view.zoom();
        for (int k = 0; k < switches; ++k) {
            t.restart();
            if (k % 2 == 0)
                view.zoom_in();
            else
                view.zoom_out();
            view.viewport()->repaint();
            zoom_step.ms.push_back(elapsed_ms(t));
        }
        pixels_only.print("engine render_image (raw pixels)");
        to_pixmap.print("image to pixmap");
        render_only.print("engine render_png only");
        decode_only.print("PNG decode only");
        page_switch.print("page switch (render + show)");
        zoom_step.print("zoom step (render + show)");
        std::printf("zoom steps alternate between %.3f and %.3f; target < 150 ms a render\n", fitted,
                    fitted * ui::ZOOM_STEP);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
