// Seconds per page for OcrEngine::recognize on A4 pages rendered at zoom 3,
// next to running "tesseract IMG stdout -l pol tsv" by hand on the same image
// in the same run, and our overhead over that.
//
// Usage: bench_ocr [ROUNDS] [PNG...]   (default: pages of Polish documents from
// the shared data folder, 2 rounds)
#include "core/ocr.h"
#include "core/pdf_engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct Page {
    QString name;
    QByteArray png;
};

std::vector<Page> shared_pages() {
    std::vector<Page> pages;
    const QString dir = QStringLiteral(KW_SHARED_DIR "/data/pdfs/");
    // Dense Polish text pages and one real scan, all A4.
    const struct {
        const char* file;
        int page;
    } picks[] = {{"pl_regulamin_libreoffice7.pdf", 0},
                 {"pl_regulamin_libreoffice7.pdf", 1},
                 {"pl_umowa_najmu_googledocs.pdf", 0},
                 {"pl_ankieta_image_only_12p.pdf", 0}};
    for (const auto& p : picks) {
        const QString path = dir + QString::fromLatin1(p.file);
        if (!QFile::exists(path)) continue;
        try {
            core::PdfDocument doc(path);
            const core::RenderedPage r = doc.render_png(p.page, 3.0);
            pages.push_back({u"%1 p%2 (%3x%4)"_s.arg(QString::fromLatin1(p.file)).arg(p.page + 1)
                                 .arg(r.width).arg(r.height),
                             r.png});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot render %s: %s\n", p.file, e.what());
        }
    }
    return pages;
}

double by_hand(const QString& img, const QProcessEnvironment& env, int& words) {
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(u"tesseract"_s, {img, u"stdout"_s, u"-l"_s, u"pol"_s, u"tsv"_s});
    p.waitForFinished(-1);
    const double s = t.nsecsElapsed() / 1e9;
    const auto tokens = core::parse_tesseract_tsv(p.readAllStandardOutput(), 40);
    words = int(tokens.size());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    int rounds = 2;
    std::vector<Page> pages;
    for (const QString& a : args) {
        bool ok = false;
        const int n = a.toInt(&ok);
        if (ok) {
            rounds = std::max(1, n);
            continue;
        }
        QFile f(a);
        if (f.open(QIODevice::ReadOnly)) pages.push_back({a, f.readAll()});
    }
    if (pages.empty()) pages = shared_pages();
    if (pages.empty()) {
        std::printf("no pages: give PNG files or provide %s/data/pdfs\n", KW_SHARED_DIR);
        return 0;
    }

    core::OcrEngine engine;
    if (!engine.ready() || engine.lang() != u"pol"_s) {
        std::printf("Tesseract with Polish data is not available: %s %s\n",
                    qPrintable(engine.error()), qPrintable(engine.warning()));
        return 0;
    }
    // The by-hand run gets the environment our runs get, so only the
    // difference in how the image and the words travel is measured.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.value(u"OMP_THREAD_LIMIT"_s).isEmpty()) env.insert(u"OMP_THREAD_LIMIT"_s, u"1"_s);

    // One untimed run loads the language data into the page cache.
    engine.recognize(pages.front().png);

    QTemporaryDir tmp;
    double sum_ours = 0, sum_hand = 0, sum_ours_min = 0, sum_hand_min = 0;
    int n = 0;
    std::printf("%-50s %10s %10s %8s %7s %7s\n", "page", "ours s", "by hand s", "overhead", "words",
                "by hand");
    for (const Page& page : pages) {
        const QString img = tmp.filePath(u"page.png"_s);
        QFile f(img);
        f.open(QIODevice::WriteOnly);
        f.write(page.png);
        f.close();
        double ours = 0, hand = 0, ours_min = 1e9, hand_min = 1e9;
        int words = 0, hand_words = 0;
        for (int r = 0; r < rounds; ++r) {
            // Alternate which goes first so neither gets a warmer cache.
            for (int k = 0; k < 2; ++k) {
                if ((r + k) % 2 == 0) {
                    QElapsedTimer t;
                    t.start();
                    words = int(engine.recognize(page.png).size());
                    const double s = t.nsecsElapsed() / 1e9;
                    ours += s;
                    ours_min = std::min(ours_min, s);
                } else {
                    const double s = by_hand(img, env, hand_words);
                    hand += s;
                    hand_min = std::min(hand_min, s);
                }
            }
        }
        ours /= rounds;
        hand /= rounds;
        sum_ours += ours;
        sum_hand += hand;
        sum_ours_min += ours_min;
        sum_hand_min += hand_min;
        ++n;
        std::printf("%-50s %10.3f %10.3f %7.1f%% %7d %7d\n", qPrintable(page.name), ours, hand,
                    100.0 * (ours - hand) / hand, words, hand_words);
        if (!engine.warning().isEmpty()) std::printf("  warning: %s\n", qPrintable(engine.warning()));
    }
    std::printf("%-50s %10.3f %10.3f %7.1f%%   (seconds per page, mean of %d pages x %d rounds)\n",
                "all pages", sum_ours / n, sum_hand / n, 100.0 * (sum_ours - sum_hand) / sum_hand,
                n, rounds);
    // Other work on the machine only ever adds time, so the fastest round of
    // each is the steadier comparison.
    std::printf("%-50s %10.3f %10.3f %7.1f%%   (fastest round of each page)\n", "all pages, best",
                sum_ours_min / n, sum_hand_min / n,
                100.0 * (sum_ours_min - sum_hand_min) / sum_hand_min);
    std::fflush(stdout);
    return 0;
}
