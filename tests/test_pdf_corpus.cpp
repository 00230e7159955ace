// Every PDF of the shared collection of real-world files: open, count pages,
// index every page, render the first, redact a few words, save, reopen.
// Damaged or locked files must fail with PdfError, never crash or hang.
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/corpus_manifest.h"

using core::PdfDocument;
using core::PdfError;

namespace {

using Entry = kwtest::ManifestEntry;
using kwtest::read_manifest;

// What happened to one file; the error text when a step failed.
struct FileRun {
    // Each field keeps its start value until its step succeeds: pages stays -1 if opening fails,
    // out_pages stays -1 unless the reopen succeeds, and failed_step and error stay empty when
    // nothing throws.
    int pages = -1;
    QString failed_step, error;
    int redacted = 0;
    int out_pages = -1;
};

// Runs the steps in a fixed order and names each one in step before it starts. A PdfError from any
// step is caught, and its step name and message are recorded; other exceptions are not caught
// here. The partial FileRun is returned either way.
FileRun run_file(const QString& path, const QString& out) {
    FileRun run;
    QString step = QStringLiteral("open");
    try {
        PdfDocument doc(path);
        step = QStringLiteral("page_count");
        run.pages = doc.page_count();
        std::vector<core::Finding> findings;
        for (int i = 0; i < run.pages; ++i) {
            step = QStringLiteral("index page %1").arg(i + 1);
            const core::PageIndex& idx = doc.build_index(i);
            // Every third word of the first page, the first word of the others.
            for (size_t w = 0; w < idx.words.size() && (i == 0 ? w < 30 : w < 1); w += 3) {
                const auto& span = idx.words[w];
                // On the first page w takes the values 0, 3, ..., 27, so at most ten words; later
                // pages give only word 0. A 12-page file therefore yields at most 10 + 11 = 21
                // findings.
                findings.emplace_back(core::Category::INNE, idx.text.mid(span.start, span.end - span.start), i,
                                      PdfDocument::rects_for_range(idx, span.start, span.end));
            }
        }
        // Only a document with pages renders page 0; an empty one goes straight to redaction.
        if (run.pages > 0) {
            step = QStringLiteral("render");
            doc.render_png(0, 1.0);
        }
        step = QStringLiteral("redact");
        doc.apply_redactions(findings, core::RedactionStyle{});
        // Counts the findings passed to redaction, and is set only after apply_redactions returns.
        run.redacted = int(findings.size());
        step = QStringLiteral("save");
        doc.clean_metadata();
        doc.save_anonymized(out);
        step = QStringLiteral("reopen");
        // Opening the written copy checks that the saved file is readable and gives its own page
        // count.
        PdfDocument again(out);
        run.out_pages = again.page_count();
    } catch (const PdfError& e) {
        run.failed_step = step;
        run.error = e.message();
    }
    return run;
}

TEST(PdfCorpus, EveryFileOpensOrFailsCleanly) {
    // The collection is listed in MANIFEST.tsv; an empty manifest skips the whole test rather than
    // failing it.
    const QString dir = QStringLiteral(KW_SHARED_DIR "/data/pdfs");
    const std::vector<Entry> entries = read_manifest(dir + QStringLiteral("/MANIFEST.tsv"));
    if (entries.empty()) GTEST_SKIP() << "no PDF collection at " << dir.toStdString();
    QTemporaryDir tmp;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.file.toStdString());
        const QString out = tmp.filePath(e.file);
        QElapsedTimer timer;
        timer.start();
        const FileRun run = run_file(dir + QLatin1Char('/') + e.file, out);
        // The log line is printed before any check, so a file that fails still leaves its pages,
        // time and error in the output.
        std::printf("%-40s %4d pages %4d redacted %6lld ms  %s%s%s\n", qPrintable(e.file), run.pages, run.redacted,
                    timer.elapsed(), qPrintable(run.failed_step), run.error.isEmpty() ? "" : ": ",
                    qPrintable(run.error));
        // This must be tested before the plain "yes" branch, because "yes with password" also
        // starts with "yes".
        if (e.opens.startsWith(QStringLiteral("yes with password"))) {
            EXPECT_EQ(run.failed_step, QStringLiteral("open"));
            EXPECT_EQ(run.error, QStringLiteral("Dokument jest chroniony hasłem."));
        } else if (e.opens.startsWith(QStringLiteral("yes"))) {
            EXPECT_TRUE(run.error.isEmpty()) << run.failed_step.toStdString() << ": " << run.error.toStdString();
            EXPECT_EQ(run.pages, e.pages);
            EXPECT_EQ(run.out_pages, e.pages);
            QDir outdir(tmp.path());
            // Hidden files are included, so any leftover .anon_* file in the output directory
            // fails the check.
            EXPECT_TRUE(outdir.entryList({QStringLiteral(".anon_*")}, QDir::Files | QDir::Hidden).isEmpty());
        } else {
            // Unusable files: a readable error, or an empty document.
            EXPECT_TRUE(!run.error.isEmpty() || run.pages == 0);
        }
    }
}

TEST(PdfDamaged, CutAndCorruptedFilesWorkOrThrow) {
    // A file with fonts, an image and two pages, damaged in different ways.
    fixtures::PageSpec p1 = fixtures::lines_page({QStringLiteral("Umowa zawarta w Łodzi"), QStringLiteral("PESEL 44051401359")});
    p1.images.push_back({});
    fixtures::PageSpec p2 = fixtures::lines_page({QStringLiteral("Druga strona")});
    p2.rotate = 90;
    const QByteArray good = fixtures::make_pdf({p1, p2});
    std::vector<std::pair<QString, QByteArray>> damaged;
    // Each cut keeps the first pct percent of the bytes: for 10000 bytes, 25 keeps 2500.
    for (int pct : {5, 25, 50, 75, 95, 99})
        damaged.emplace_back(QStringLiteral("cut at %1%").arg(pct), good.left(good.size() * pct / 100));
    for (int pct : {10, 40, 60, 90}) {
        QByteArray b = good;
        // XOR with 0x5A flips 64 bytes starting pct percent in, and the end is clamped to the file
        // size.
        for (qsizetype k = b.size() * pct / 100, e = std::min(b.size(), k + 64); k < e; ++k) b[k] = char(b[k] ^ 0x5A);
        damaged.emplace_back(QStringLiteral("64 bytes scrambled at %1%").arg(pct), b);
    }
    // The cut falls just before the last "trailer" keyword, dropping the trailer and everything
    // after it.
    damaged.emplace_back(QStringLiteral("no trailer"), good.left(good.lastIndexOf("trailer")));
    damaged.emplace_back(QStringLiteral("first 200 bytes"), good.left(200));
    QByteArray scrambled = good;
    for (char& c : scrambled) c = char(c ^ 0x5A);
    damaged.emplace_back(QStringLiteral("every byte scrambled"), scrambled);
    QTemporaryDir tmp;
    int opened = 0, refused = 0;
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name.toStdString());
        const QString in = tmp.filePath(QStringLiteral("in.pdf"));
        QFile f(in);
        // Truncate lets each case overwrite the same in.pdf without leaving bytes from a longer
        // earlier case.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const FileRun run = run_file(in, tmp.filePath(QStringLiteral("out.pdf")));
        std::printf("%-28s %2d pages  %s%s%s\n", qPrintable(name), run.pages, qPrintable(run.failed_step),
                    run.error.isEmpty() ? "" : ": ", qPrintable(run.error));
        // A repaired file must save and reopen with as many pages as it opened with; a refused one
        // must name the step that threw.
        if (run.error.isEmpty()) {
            ++opened;
            EXPECT_EQ(run.out_pages, run.pages);
        } else {
            ++refused;
            EXPECT_FALSE(run.failed_step.isEmpty());
        }
    }
    // MuPDF repairs most damage and refuses the rest; none of it may crash.
    EXPECT_GT(opened, 0);
    // Requiring at least one case on each side keeps the set exercising both repair and refusal.
    EXPECT_GT(refused, 0);
}

}  // namespace
