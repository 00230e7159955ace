// The redaction report of kwerdal-cli anonymize, and what a run without
// review does when the written file still holds data.
#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "core/pdf_verify.h"
#include "support/program_run.h"
#include "support/contract_pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef KW_CLI_PATH
#error "KW_CLI_PATH must name the kwerdal-cli program"
#endif

namespace {

// Runs the program named by KW_CLI_PATH with the given arguments, passing 120000 as run_program's
// bound. It copies the run's err text into err when a pointer is given, so a failing expectation
// can print it, and returns only the exit code.
int run_cli(const QStringList& args, QString* err = nullptr) {
    const kwtest::ProgramRun r = kwtest::run_program(QString::fromUtf8(KW_CLI_PATH), args, 120000);
    if (err) *err = r.err;
    return r.code;
}

// Each test gets its own temporary directory holding umowa.pdf, a PDF built from a generated
// contract. contract_ keeps the planted texts and names, so tests can check that none of them leak
// into reports or messages.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs, so no test runs without its
        // directory and input file.
        ASSERT_TRUE(dir_.isValid());
        contract_ = kwtest::make_contract();
        doc_ = dir_.filePath(QStringLiteral("umowa.pdf"));
        ASSERT_TRUE(kwtest::write_file(doc_, kwtest::make_pdf(contract_.pages)));
    }
    // TearDown runs even after a failed assertion. Restoring -1 here keeps the page-skip hook, set
    // by the remnants test, from carrying over into later tests in the same process.
    void TearDown() override { core::set_redaction_skip_page_for_testing(-1); }
    QTemporaryDir dir_;
    kwtest::Contract contract_;
    QString doc_;
};

// One readable input and one missing one in a single run. The report must hold one entry per
// input, in the order given, and the run exits with 1 because one input failed.
TEST_F(ReportTest, ReportDescribesEachInputInCountsOnly) {
    const QString missing = dir_.filePath(QStringLiteral("brak.pdf"));
    const QString report = dir_.filePath(QStringLiteral("raport.json"));
    QString err;
    const int code = run_cli({QStringLiteral("anonymize"), doc_, missing, QStringLiteral("--no-ner"),
                              QStringLiteral("--profile"), QStringLiteral("pelny"), QStringLiteral("--report"), report},
                             &err);
    EXPECT_EQ(code, 1) << err.toStdString();  // one input failed
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // If the report is not valid JSON, fromJson yields a null document and the chain ends in an
    // empty array. The size assertion below then stops the test instead of indexing into nothing.
    const QJsonArray files = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 2);

    const QJsonObject ok = files[0].toObject();
    EXPECT_EQ(ok.value(QStringLiteral("input")).toString(), doc_);
    EXPECT_TRUE(ok.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(ok.value(QStringLiteral("error")).isNull());
    const QString out = ok.value(QStringLiteral("output")).toString();
    // The output name is derived from the input: umowa.pdf in the same directory becomes
    // umowa_jawny.pdf.
    EXPECT_EQ(out, dir_.filePath(QStringLiteral("umowa_jawny.pdf")));
    EXPECT_TRUE(QFileInfo::exists(out));
    EXPECT_EQ(ok.value(QStringLiteral("pages")).toInt(), 3);
    int sum = 0;
    std::set<core::Category> categories;
    // Each finding entry carries a category, a source and a count, and never the found text. The
    // counts summed here must equal findings_applied, and every category string must parse back
    // with category_from_value, which yields nullopt for unknown values.
    for (const auto& v : ok.value(QStringLiteral("findings")).toArray()) {
        const QJsonObject o = v.toObject();
        const auto cat = core::category_from_value(o.value(QStringLiteral("category")).toString());
        ASSERT_TRUE(cat.has_value()) << o.value(QStringLiteral("category")).toString().toStdString();
        categories.insert(*cat);
        EXPECT_FALSE(o.value(QStringLiteral("source")).toString().isEmpty());
        EXPECT_GT(o.value(QStringLiteral("count")).toInt(), 0);
        sum += o.value(QStringLiteral("count")).toInt();
    }
    EXPECT_EQ(sum, ok.value(QStringLiteral("findings_applied")).toInt());
    // Every planted pattern category was found and counted.
    for (const kwtest::Planted& p : contract_.planted) {
        // REJESTRACJA is left out of the check that every planted category appears among the
        // report's categories.
        if (p.category != core::Category::REJESTRACJA) {
            EXPECT_TRUE(categories.count(p.category)) << p.text.toStdString();
        }
    }
    EXPECT_TRUE(ok.value(QStringLiteral("sanitized")).toObject().contains(QStringLiteral("total")));
    const QJsonObject verification = ok.value(QStringLiteral("verification")).toObject();
    // A clean verification has an empty hits list as well as clean set to true.
    EXPECT_TRUE(verification.value(QStringLiteral("clean")).toBool());
    EXPECT_TRUE(verification.value(QStringLiteral("hits")).toArray().isEmpty());

    // A failed input still gets a full entry: ok is false, error is non-empty, and output and
    // verification are JSON null rather than missing or empty strings.
    const QJsonObject failed = files[1].toObject();
    EXPECT_EQ(failed.value(QStringLiteral("input")).toString(), missing);
    EXPECT_FALSE(failed.value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(failed.value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_TRUE(failed.value(QStringLiteral("output")).isNull());
    EXPECT_TRUE(failed.value(QStringLiteral("verification")).isNull());

    // No personal data in the report.
    const QString text = QString::fromUtf8(bytes);
    // The raw report bytes are searched as text, so a leak anywhere, including in an error
    // message, fails the test.
    for (const kwtest::Planted& p : contract_.planted) EXPECT_FALSE(text.contains(p.text)) << p.text.toStdString();
    for (const QString& name : contract_.names) EXPECT_FALSE(text.contains(name)) << name.toStdString();
}

TEST_F(ReportTest, UnwritableReportFailsTheRun) {
    // The directory brak does not exist in the fresh temporary directory, so the report cannot be
    // written even though the input anonymises. That alone must make the run exit with 1 and
    // mention the report in its error output.
    const QString report = dir_.filePath(QStringLiteral("brak/raport.json"));
    QString err;
    EXPECT_EQ(run_cli({QStringLiteral("anonymize"), doc_, QStringLiteral("--no-ner"), QStringLiteral("--report"), report},
                      &err),
              1);
    EXPECT_TRUE(err.contains(QStringLiteral("raport"))) << err.toStdString();
}

// A batch or command-line run whose output still holds data: the file
// counts as failed, names pages and categories only, and is not left behind.
TEST_F(ReportTest, RemnantsFailTheRunAndRemoveTheOutput) {
    // The options enable exactly the planted categories and turn off NER and read-ahead, so the
    // outcome depends only on the patterns.
    core::AnonymizeOptions options;
    for (const kwtest::Planted& p : contract_.planted) options.categories.insert(p.category);
    options.use_ner = false;
    options.read_ahead = 0;

    core::AnonymizeSummary good;
    // The first call runs without the hook and must succeed: the returned path exists, the summary
    // records the same path, and its verification is clean.
    const QString out = core::anonymize_file(doc_, options, &good);
    EXPECT_TRUE(QFileInfo::exists(out));
    ASSERT_TRUE(good.verification.has_value());
    EXPECT_TRUE(good.verification->clean());
    EXPECT_EQ(good.output, out);

    // With the hook set to 1, redaction skips the page with index 1, so verification finds
    // remnants there. The message must name that page 1-based, as "Strona 2", while each VerifyHit
    // keeps the 0-based page 1.
    core::set_redaction_skip_page_for_testing(1);
    core::AnonymizeSummary bad;
    // anonymize_file must throw a PdfError. Reaching FAIL means it returned a path for a file that
    // still holds data.
    try {
        core::anonymize_file(doc_, options, &bad);
        FAIL() << "a save with remnants was reported as done";
    } catch (const core::PdfError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Wykryto pozostałości danych"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("Strona 2"))) << e.message().toStdString();
        for (const kwtest::Planted& p : contract_.planted) EXPECT_FALSE(e.message().contains(p.text));
    }
    // After the throw, the summary has no output path but still carries the failed verification,
    // so a caller can report what was left.
    EXPECT_TRUE(bad.output.isEmpty());
    ASSERT_TRUE(bad.verification.has_value());
    EXPECT_FALSE(bad.verification->clean());
    for (const core::VerifyHit& h : bad.verification->hits) EXPECT_EQ(h.page, 1);
    // Only the good output remains.
    const QStringList pdfs = QDir(dir_.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(pdfs, (QStringList{QStringLiteral("umowa.pdf"), QStringLiteral("umowa_jawny.pdf")}));
}

// error_message turns any exception_ptr into text for the user. A PdfError or a std::runtime_error
// gives its own message, std::bad_alloc gives a fixed out-of-memory sentence, and both a
// non-standard exception (an int) and a null exception_ptr give the same fixed unknown-error
// sentence.
TEST(ErrorMessages, EveryFailureReadsInPolishOrAsItsOwnMessage) {
    const struct {
        std::exception_ptr error;
        QString expected;
    } cases[] = {
        {std::make_exception_ptr(core::PdfError(QStringLiteral("Dokument jest zamknięty."))),
         QStringLiteral("Dokument jest zamknięty.")},
        {std::make_exception_ptr(std::bad_alloc()), QStringLiteral("Za mało pamięci, aby dokończyć tę operację.")},
        {std::make_exception_ptr(std::runtime_error("Nie można zapisać raportu")), QStringLiteral("Nie można zapisać raportu")},
        {std::make_exception_ptr(42), QStringLiteral("Nieznany błąd.")},
        {std::exception_ptr(), QStringLiteral("Nieznany błąd.")},
    };
    for (const auto& c : cases) EXPECT_EQ(core::error_message(c.error), c.expected);
}

}  // namespace
