// The analysis and batch threads: signal order, results, failures, and the
// rule that a running worker is never destroyed under its thread.

#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pipeline_fakes.h"
#include "ui/workers/batch_worker.h"
#include "ui/workers/detection_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::Category;

namespace {

// Every signal of a worker, in the order the GUI thread received them.
struct Recorder {
    // Signals in arrival order, as short strings such as "progress 0/3 …", "failed" or
    // "finished_ok", so a test compares the whole sequence at once.
    QStringList events;
    std::vector<core::Finding> findings;
    QString status;
    QStringList outputs;
    QString error;
    bool ended = false;

    // Connects the signals both worker types share. With qApp as context each lambda runs on the
    // GUI thread, so the recorder is touched only there while the worker runs on its own thread.
    template <class Worker>
    void attach(Worker* w) {
        QObject::connect(w, &Worker::progress, qApp, [this](int i, int n, const QString& m) {
            events << QStringLiteral("progress %1/%2 %3").arg(i).arg(n).arg(m);
        });
        QObject::connect(w, &Worker::failed, qApp, [this](const QString& m) {
            events << QStringLiteral("failed");
            error = m;
            ended = true;
        });
    }
    // Adds the detection result, which carries the findings and a status text.
    void attach_detection(ui::DetectionWorker* w) {
        attach(w);
        QObject::connect(w, &ui::DetectionWorker::finished_ok, qApp,
                         [this](const std::vector<core::Finding>& f, const QString& s) {
                             events << QStringLiteral("finished_ok");
                             findings = f;
                             status = s;
                             ended = true;
                         });
    }
    // Adds the batch result, which carries the list of output paths.
    void attach_batch(ui::BatchWorker* w) {
        attach(w);
        QObject::connect(w, &ui::BatchWorker::finished_ok, qApp, [this](const QStringList& o) {
            events << QStringLiteral("finished_ok");
            outputs = o;
            ended = true;
        });
    }
    // Runs the event loop until the worker's thread ended and its queued signals arrived.
    void wait(QThread* w) {
        QElapsedTimer t;
        t.start();
        while (!w->isFinished() && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Two more passes deliver what the worker posted just before its thread ended.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

// Each test writes the generated contract to umowa.pdf in a fresh temporary directory.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        contract_ = kwtest::make_contract();
        doc_ = file(QStringLiteral("umowa.pdf"));
    }
    // Writes the contract's pages as a PDF under the given name. EXPECT is used because ASSERT
    // cannot be used in a function that returns a value.
    QString file(const QString& name) {
        const QString p = dir_.filePath(name);
        EXPECT_TRUE(kwtest::write_file(p, kwtest::make_pdf(contract_.pages)));
        return p;
    }
    // Names of PDFs in the directory that contain "_jawny", sorted by name; tests count outputs
    // with it.
    QStringList anon_files() const {
        return QDir(dir_.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name).filter(
            QStringLiteral("_jawny"));
    }
    QTemporaryDir dir_;
    kwtest::Contract contract_;
    QString doc_;
    // The categories every worker here looks for.
    const std::set<Category> ids_{Category::PESEL, Category::NIP, Category::REGON, Category::IBAN};
};

TEST_F(WorkerTest, AnalysisReportsEachPageThenTheFindings) {
    ui::DetectionWorker worker(doc_, ids_, false, nullptr, nullptr);
    Recorder rec;
    rec.attach_detection(&worker);
    worker.start();
    rec.wait(&worker);
    // Each page is announced before it is analysed, as i/n with i the pages already done; a final
    // 3/3 "Gotowe" comes before finished_ok.
    const QStringList expected{QStringLiteral("progress 0/3 Analiza strony 1 z 3\u2026"),
                               QStringLiteral("progress 1/3 Analiza strony 2 z 3\u2026"),
                               QStringLiteral("progress 2/3 Analiza strony 3 z 3\u2026"),
                               QStringLiteral("progress 3/3 Gotowe"), QStringLiteral("finished_ok")};
    EXPECT_EQ(rec.events, expected);
    // With the third argument false, the status reads "AI wyłączone".
    EXPECT_EQ(rec.status, QStringLiteral("AI wyłączone"));
    QStringList texts;
    for (const auto& f : rec.findings) texts << f.text;
    // Findings keep the order in which they appear in the document.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("44051401359"), QStringLiteral("123-456-32-18"),
                                  QStringLiteral("123456785"),
                                  QStringLiteral("PL61 1090 1014 0000 0712 1981 2874"),
                                  QStringLiteral("02070803628")}));
}

TEST_F(WorkerTest, UnreadableFilesEndInOneFailureWithAPolishMessage) {
    const QString garbage = dir_.filePath(QStringLiteral("zepsuty.pdf"));
    ASSERT_TRUE(kwtest::write_file(garbage, QByteArray("to nie jest PDF\n")));
    // A missing file and a file that is not a PDF both end in exactly one failed event, with no
    // progress before it.
    for (const QString& path : {dir_.filePath(QStringLiteral("brak.pdf")), garbage}) {
        SCOPED_TRACE(path.toStdString());
        ui::DetectionWorker worker(path, ids_, false, nullptr, nullptr);
        Recorder rec;
        rec.attach_detection(&worker);
        worker.start();
        rec.wait(&worker);
        EXPECT_EQ(rec.events, QStringList{QStringLiteral("failed")});
        EXPECT_TRUE(rec.error.startsWith(QStringLiteral("Nie można otworzyć pliku"))) << rec.error.toStdString();
        EXPECT_TRUE(rec.error.contains(path));
    }
}

TEST_F(WorkerTest, BatchWritesNumberedOutputsAndNeverReplacesOne) {
    const QString second = file(QStringLiteral("aneks.pdf"));
    const QStringList files{doc_, second};
    // The second run finds the first outputs in place and writes _jawny_2 names instead of
    // replacing them, so four files remain.
    for (const QString& suffix : {QStringLiteral("_jawny"), QStringLiteral("_jawny_2")}) {
        SCOPED_TRACE(suffix.toStdString());
        ui::BatchWorker worker(files, ids_, false, nullptr, nullptr, {}, {});
        Recorder rec;
        rec.attach_batch(&worker);
        worker.start();
        rec.wait(&worker);
        const QStringList expected{QStringLiteral("progress 0/2 Przetwarzanie: ") + doc_,
                                   QStringLiteral("progress 1/2 Przetwarzanie: ") + second,
                                   QStringLiteral("progress 2/2 Zakończono"), QStringLiteral("finished_ok")};
        EXPECT_EQ(rec.events, expected);
        ASSERT_EQ(rec.outputs.size(), 2);
        EXPECT_EQ(QFileInfo(rec.outputs[0]).fileName(), QStringLiteral("umowa") + suffix + QStringLiteral(".pdf"));
        EXPECT_EQ(QFileInfo(rec.outputs[1]).fileName(), QStringLiteral("aneks") + suffix + QStringLiteral(".pdf"));
        // The output's first page must lose the PESEL and keep the contract's second plain text;
        // both sides are passed through kwtest::squeeze before the comparison.
        core::PdfDocument out(rec.outputs[0]);
        const QString text = kwtest::squeeze(out.page_text(0));
        EXPECT_FALSE(text.contains(QStringLiteral("44051401359")));
        EXPECT_TRUE(text.contains(kwtest::squeeze(contract_.plain_text[1])));
    }
    EXPECT_EQ(anon_files().size(), 4);
}

TEST_F(WorkerTest, BatchStopsAtTheFirstFailingFile) {
    const QString bad = dir_.filePath(QStringLiteral("notatka.pdf"));
    ASSERT_TRUE(kwtest::write_file(bad, QByteArray("zwykły tekst")));
    const QString third = file(QStringLiteral("trzeci.pdf"));
    ui::BatchWorker worker({doc_, bad, third}, ids_, false, nullptr, nullptr, {}, {});
    Recorder rec;
    rec.attach_batch(&worker);
    worker.start();
    rec.wait(&worker);
    // Progress stops at the failing second file; the third is never announced or written.
    const QStringList expected{QStringLiteral("progress 0/3 Przetwarzanie: ") + doc_,
                               QStringLiteral("progress 1/3 Przetwarzanie: ") + bad, QStringLiteral("failed")};
    EXPECT_EQ(rec.events, expected);
    EXPECT_TRUE(rec.error.contains(bad));
    EXPECT_EQ(anon_files(), QStringList{QStringLiteral("umowa_jawny.pdf")});
    // No hidden .anon_* file is left behind after the failure.
    EXPECT_TRUE(QDir(dir_.path()).entryList({QStringLiteral(".anon_*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(WorkerTest, DestroyingARunningWorkerWaitsForIt) {
    {
        auto* batch = new ui::BatchWorker({doc_}, ids_, false, nullptr, nullptr, {}, {});
        batch->start();
        delete batch;  // must wait, not pull the thread's state away
    }
    // The worker was deleted right after start, yet its output exists, so the destructor waited
    // for the run to finish.
    EXPECT_EQ(anon_files(), QStringList{QStringLiteral("umowa_jawny.pdf")});
}

// An analysis and two batches sharing one OCR engine and one entity detector
// at the same time all succeed and agree with a run on their own.
TEST_F(WorkerTest, SharedServicesServeSeveralWorkersAtOnce) {
    std::vector<QStringList> words;
    std::vector<kwtest::FixturePage> pages;
    // Four scanned pages, each with the words "PESEL:" and the sample number and a level taken
    // from FakeScanReader::level_of.
    for (int k = 0; k < 4; ++k) {
        words.push_back({QStringLiteral("PESEL:"), QStringLiteral("44051401359")});
        pages.push_back({{}, kwtest::FakeScanReader::level_of(k)});
    }
    const QString scan = dir_.filePath(QStringLiteral("skan.pdf"));
    ASSERT_TRUE(kwtest::write_file(scan, kwtest::make_pdf(pages)));
    kwtest::FakeScanReader reader(words);

    // All three workers share one reader and run at the same time.
    ui::DetectionWorker analysis(scan, ids_, false, &reader, nullptr);
    ui::BatchWorker batch_a({scan}, ids_, false, &reader, nullptr, {}, {});
    ui::BatchWorker batch_b({doc_}, ids_, false, &reader, nullptr, {}, {});
    Recorder ra, rb, rc;
    ra.attach_detection(&analysis);
    rb.attach_batch(&batch_a);
    rc.attach_batch(&batch_b);
    analysis.start();
    batch_a.start();
    batch_b.start();
    ra.wait(&analysis);
    rb.wait(&batch_a);
    rc.wait(&batch_b);
    ASSERT_EQ(ra.events.last(), QStringLiteral("finished_ok"));
    ASSERT_EQ(rb.events.last(), QStringLiteral("finished_ok"));
    ASSERT_EQ(rc.events.last(), QStringLiteral("finished_ok"));
    EXPECT_EQ(ra.findings.size(), 4u);
    // The same number on every page gets one label, "[PESEL 1]".
    for (const auto& f : ra.findings) EXPECT_EQ(f.label, QStringLiteral("[PESEL 1]"));
    // value(0) gives an empty path if no output was reported, so exists() fails the check instead
    // of the test crashing.
    EXPECT_TRUE(QFileInfo::exists(rb.outputs.value(0)));
    EXPECT_TRUE(QFileInfo::exists(rc.outputs.value(0)));
}

}  // namespace
