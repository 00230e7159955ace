// Documents on different threads are independent: four threads each open,
// index, render, redact, stamp and save their own copy at the same time.
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using core::PdfDocument;

namespace {

// One result slot per thread and round; each thread writes only its own slots and the main thread
// reads them after join, so no lock is needed.
struct Outcome {
    QString error;
    QString out_path;
    int rendered_width = 0;
};

TEST(PdfThreads, FourThreadsWorkOnTheirOwnCopies) {
    QTemporaryDir dir;
    fixtures::PageSpec first = fixtures::lines_page(
        {QStringLiteral("Najemca: Grzegorz Brzęczyszczykiewicz"), QStringLiteral("PESEL 44051401359, Łódź")});
    first.images.push_back({core::RectT{72, 300, 272, 400}, {1, 0, 0}, {0, 0, 1}, 32, 32});
    fixtures::PageSpec rotated = fixtures::lines_page({QStringLiteral("Strona obrócona z nazwiskiem Brzęczyszczykiewicz")});
    rotated.rotate = 90;
    // The source bytes are built once and only read by the threads; each round writes them to its
    // own file.
    const QByteArray bytes = fixtures::make_pdf({first, rotated});

    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    // Slot index is t * kRounds + r, e.g. thread 2, round 3 gives slot 15; the threads' ranges
    // never overlap.
    std::vector<Outcome> outcomes(kThreads * kRounds);
    std::atomic<int> ready{0};
    auto work = [&](int t) {
        // A spin barrier: each thread counts itself in, then yields until all four have arrived,
        // so their rounds really overlap.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();  // start together
        for (int r = 0; r < kRounds; ++r) {
            Outcome& o = outcomes[size_t(t * kRounds + r)];
            try {
                // The name carries thread and round, so no two documents ever open the same file.
                const QString src = dir.filePath(QStringLiteral("t%1_r%2.pdf").arg(t).arg(r));
                QFile f(src);
                // A failed open or short write throws and ends up in o.error, the same as an
                // engine failure.
                if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) throw std::runtime_error("copy");
                f.close();
                PdfDocument doc(src);
                std::vector<core::Finding> findings;
                for (int p = 0; p < doc.page_count(); ++p) {
                    const core::PageIndex& idx = doc.build_index(p);
                    for (const QString& secret : {QStringLiteral("Brzęczyszczykiewicz"), QStringLiteral("44051401359")}) {
                        const auto at = idx.text.indexOf(secret);  // BMP text: UTF-16 = code points
                        if (at < 0) continue;
                        // Each hit becomes a finding whose rectangles cover exactly the matched
                        // character range on that page.
                        findings.emplace_back(core::Category::INNE, secret, p,
                                              PdfDocument::rects_for_range(idx, int(at), int(at + secret.size())));
                    }
                }
                o.rendered_width = doc.render_png(0, 1.0).width;
                doc.add_text(0, core::RectT{72, 600, 400, 640}, QStringLiteral("Dopisek wątku %1").arg(t));
                doc.apply_redactions(findings, core::RedactionStyle{});
                core::FooterOptions footer;
                doc.add_footer(footer);
                doc.clean_metadata();
                // The output name is derived from the per-round source path, so outputs stay
                // distinct too.
                o.out_path = PdfDocument::output_path(src);
                doc.save_anonymized(o.out_path);
            } catch (const std::exception& e) {
                o.error = QString::fromUtf8(e.what());
            }
        }
    };
    std::vector<std::thread> threads;
    // The lambda captures by reference; dir, outcomes and ready stay alive because every thread is
    // joined before the test body ends.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto& th : threads) th.join();

    for (size_t k = 0; k < outcomes.size(); ++k) {
        const Outcome& o = outcomes[k];
        SCOPED_TRACE(k);
        // ASSERT ends the check at the first failed slot; SCOPED_TRACE(k) names which one it was.
        ASSERT_TRUE(o.error.isEmpty()) << o.error.toStdString();
        EXPECT_EQ(o.rendered_width, 595);
        const QString text = fixtures::extract_text(o.out_path);
        EXPECT_FALSE(text.contains(QStringLiteral("Brzęczyszczykiewicz")));
        EXPECT_FALSE(text.contains(QStringLiteral("44051401359")));
        EXPECT_TRUE(text.contains(QStringLiteral("Najemca:")));
        // k / kRounds recovers the thread number, e.g. slot 15 belongs to thread 2, whose own note
        // must be in that file.
        EXPECT_TRUE(text.contains(QStringLiteral("Dopisek wątku %1").arg(k / kRounds)));
        EXPECT_EQ(fixtures::info_entries(o.out_path).value(QStringLiteral("Producer")), QStringLiteral("Kwerdal"));
    }
}

}  // namespace
