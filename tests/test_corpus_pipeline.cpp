// The whole run over every PDF of the shared collection of real-world files,
// as a user would do it: open, analyse (patterns, and names when an entity
// model is installed), accept everything plus a box over the top half of the
// first page, footer, save, open the result again and check it. Files that
// cannot be opened must be refused with a Polish message, never crash or hang.
#include "core/anonymize.h"
#include "core/kwnlp.h"
#include "core/ner.h"
#include "core/pdf_engine.h"
#include "core/pdf_verify.h"
#include "core/pipeline.h"
#include "core/profiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/corpus_manifest.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using core::Finding;
using core::PdfDocument;
using core::PdfError;

namespace {

// A file still running after this long is taken as hung: a fault of its own.
// Long books get half a second a page on top, for sanitizer builds on a busy
// machine (the 352-page book takes about 8 s in a release build).
constexpr int FILE_BOUND_S = 60;
constexpr int PAGE_BOUND_MS = 500;

using Entry = kwtest::ManifestEntry;
using kwtest::read_manifest;

struct Outcome {
    QString step;   // where it stopped; "done" when every step passed
    QString error;  // the message the user would see
    int pages = -1, out_pages = -1;
    size_t findings = 0;
    std::optional<core::VerifyResult> verification;
    qint64 ms = 0;
};

Outcome run_file(const QString& path, const QString& out, core::NerDetector* ner) {
    Outcome o;
    QElapsedTimer timer;
    timer.start();
    o.step = QStringLiteral("open");
    try {
        std::unique_ptr<PdfDocument> doc = core::open_document(path);
        o.step = QStringLiteral("analyse");
        o.pages = doc->page_count();
        core::DetectionPipeline pipeline(core::get_profile(QStringLiteral("pelny")).categories, ner != nullptr,
                                         nullptr, ner);
        pipeline.set_read_ahead(0);
        std::vector<Finding> findings = pipeline.run(*doc);
        for (Finding& f : findings) f.accepted = true;
        std::vector<Finding> more = core::other_occurrences(*doc, findings);
        findings.insert(findings.end(), more.begin(), more.end());
        if (o.pages > 0) {
            const auto [w, h] = doc->page_size(0);
            Finding box(core::Category::INNE, QString(), 0,
                        {core::RectT{0.0f, 0.0f, float(w), float(h / 2)}});
            box.source = core::Source::MANUAL;
            findings.push_back(box);
        }
        o.findings = findings.size();
        o.step = QStringLiteral("redact");
        const core::RedactionStyle style;
        core::redact_document(*doc, findings, style);
        const core::FooterOptions footer;
        doc->add_footer(footer);
        doc->clean_metadata();
        o.step = QStringLiteral("save");
        doc->save_anonymized(out);
        o.step = QStringLiteral("reopen");
        o.out_pages = PdfDocument(out).page_count();
        o.verification = core::verify_output(out, findings, core::VerifyOptions{style, footer});
        o.step = QStringLiteral("done");
    } catch (...) {
        o.error = core::error_message(std::current_exception());
    }
    o.ms = timer.elapsed();
    return o;
}

// The entity model run alongside the patterns: the smallest one installed,
// which finds the same kinds of names at a fraction of the cost.
std::unique_ptr<core::NerDetector> small_entity_model() {
    const QStringList names = core::ner_preferred_models();
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (core::kwnlp::find_model_file(*it).isEmpty()) continue;
        auto ner = std::make_unique<core::NerDetector>(std::nullopt, *it);
        if (ner->available()) return ner;
    }
    return nullptr;
}

TEST(CorpusPipeline, EveryFileIsAnonymisedOrRefusedInPolish) {
    const QString dir = QStringLiteral(KW_SHARED_DIR "/data/pdfs");
    const std::vector<Entry> entries = read_manifest(dir + QStringLiteral("/MANIFEST.tsv"));
    if (entries.empty()) GTEST_SKIP() << "no PDF collection at " << dir.toStdString();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::unique_ptr<core::NerDetector> ner = small_entity_model();
    std::printf("entity model: %s\n", ner ? qPrintable(ner->model_name().value_or(QString())) : "none (patterns only)");

    // Files in parallel, the biggest ones first so they do not finish last.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].pages > entries[b].pages; });
    std::vector<Outcome> outcomes(entries.size());
    std::vector<std::atomic<qint64>> started(entries.size());  // ms since start; -1 when finished
    for (auto& s : started) s = -2;
    QElapsedTimer clock;
    clock.start();
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t k = next++; k < order.size(); k = next++) {
            const size_t i = order[k];
            started[i] = clock.elapsed();
            outcomes[i] = run_file(dir + QLatin1Char('/') + entries[i].file, tmp.filePath(entries[i].file), ner.get());
            started[i] = -1;
        }
    };
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    // A hung file cannot be stopped from here: name it and end the program.
    for (bool busy = true; busy;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        busy = next < order.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            const qint64 s = started[i];
            if (s == -2) continue;
            if (s >= 0) busy = true;
            const qint64 bound = qint64(FILE_BOUND_S) * 1000 + qint64(std::max(0, entries[i].pages)) * PAGE_BOUND_MS;
            if (s >= 0 && clock.elapsed() - s > bound) {
                std::fprintf(stderr, "%s still running after %lld ms\n", qPrintable(entries[i].file), bound);
                std::fflush(stderr);
                std::abort();
            }
        }
    }
    for (auto& t : pool) t.join();

    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(e.file.toStdString());
        std::printf("%-40s %4d pages %5zu findings %6lld ms  %s%s%s\n", qPrintable(e.file), o.pages, o.findings, o.ms,
                    qPrintable(o.step), o.error.isEmpty() ? "" : ": ", qPrintable(o.error));
        if (o.verification && !o.verification->clean())
            std::printf("    left in the output: %s\n",
                        qPrintable(core::verify_summary(*o.verification).replace(QLatin1Char('\n'), QStringLiteral("; "))));
        if (e.opens.startsWith(QStringLiteral("yes with password"))) {
            EXPECT_EQ(o.step, QStringLiteral("open"));
            EXPECT_TRUE(o.error.startsWith(QStringLiteral("Nie można otworzyć pliku ")));
            EXPECT_TRUE(o.error.endsWith(QStringLiteral("Dokument jest chroniony hasłem."))) << o.error.toStdString();
        } else if (e.opens.startsWith(QStringLiteral("yes"))) {
            // Encrypted files with an empty user password are among these.
            EXPECT_EQ(o.step, QStringLiteral("done")) << o.error.toStdString();
            EXPECT_EQ(o.pages, e.pages);
            EXPECT_EQ(o.out_pages, e.pages);
            // Every save path runs the same check and refuses to hand out a
            // file it fails, so a remnant here means a file the user cannot
            // anonymise: every file must come out clean.
            EXPECT_TRUE(o.verification.has_value());
            if (o.verification) {
                EXPECT_TRUE(o.verification->clean()) << qPrintable(core::verify_summary(*o.verification));
            }
        } else {
            // Refused while opening, with our own Polish words before the
            // engine's reason; or opened as an empty document and saved.
            if (o.step == QStringLiteral("open")) {
                EXPECT_TRUE(o.error.startsWith(QStringLiteral("Nie można otworzyć pliku "))) << o.error.toStdString();
            } else {
                EXPECT_EQ(o.step, QStringLiteral("done")) << o.error.toStdString();
                EXPECT_EQ(o.pages, 0);
            }
        }
    }
    EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral(".anon_*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// Whatever lands in the inbox under a .pdf name: each is refused while
// opening with our own Polish words (the engine's reason may follow), or,
// when the engine repairs it, goes through the whole run.
TEST(CorpusPipeline, UnreadableFilesAreRefusedInPolish) {
    const QByteArray pdf_head = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    const QString damaged = QStringLiteral("plik nie jest dokumentem PDF albo jest zbyt uszkodzony (");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString reason;  // empty: repaired, so it must go through the whole run
    };
    const Case cases[] = {
        {"empty", QByteArray(), QStringLiteral("plik jest pusty")},
        {"plain text", QByteArray("To nie jest dokument PDF, tylko notatka.\n"), damaged},
        {"web page", QByteArray("<!DOCTYPE html><html><body>Faktura</body></html>"), damaged},
        {"only the header", QByteArray("%PDF-1.4\n"), damaged},
        {"header and a catalog without pages", pdf_head, QString()},
        {"zip archive", QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10), damaged},
    };
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    for (const auto& [name, bytes, reason] : cases) {
        SCOPED_TRACE(name);
        const QString path = tmp.filePath(QStringLiteral("plik.pdf"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        const Outcome o = run_file(path, tmp.filePath(QStringLiteral("wynik.pdf")), nullptr);
        std::printf("%-36s %s%s%s\n", name, qPrintable(o.step), o.error.isEmpty() ? "" : ": ", qPrintable(o.error));
        if (reason.isEmpty()) {
            EXPECT_EQ(o.step, QStringLiteral("done")) << o.error.toStdString();
        } else {
            EXPECT_EQ(o.step, QStringLiteral("open"));
            EXPECT_TRUE(o.error.startsWith(QStringLiteral("Nie można otworzyć pliku ") + path + QStringLiteral(": ") + reason))
                << o.error.toStdString();
        }
    }
    const QString missing_path = tmp.filePath(QStringLiteral("brak.pdf"));
    const QString folder_path = tmp.filePath(QStringLiteral("folder.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder_path));
    const std::pair<QString, QString> not_files[] = {
        {missing_path, QStringLiteral("plik nie istnieje")},
        {folder_path, QStringLiteral("to jest folder, a nie plik")},
    };
    for (const auto& [path, reason] : not_files) {
        const Outcome o = run_file(path, tmp.filePath(QStringLiteral("w.pdf")), nullptr);
        EXPECT_EQ(o.error, QStringLiteral("Nie można otworzyć pliku %1: %2").arg(path, reason));
    }
}

}  // namespace
