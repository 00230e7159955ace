// kwerdal-cli end to end: usage, the JSON of an analysis, anonymised outputs
// from which nothing found can be extracted, numbering, parallel jobs.

#include "core/pdf_engine.h"
#include "core/profiles.h"
#include "support/program_run.h"
#include "support/contract_pdf.h"
#include "support/pipeline_fakes.h"

#include <QDir>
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

using core::Category;

namespace {

using Result = kwtest::ProgramRun;

// Each run gets a two-minute limit; a timeout shows up as code -1.
Result cli(const QStringList& args) { return kwtest::run_program(QString::fromUtf8(KW_CLI_PATH), args, 120000); }

// Each test gets a fresh temporary directory holding umowa.pdf, written from the generated
// contract whose planted values the tests check.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        contract_ = kwtest::make_contract();
        doc_ = make(QStringLiteral("umowa.pdf"));
    }
    QString make(const QString& name) {
        const QString p = dir_.filePath(name);
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(kwtest::write_file(p, kwtest::make_pdf(contract_.pages)));
        return p;
    }
    QStringList pdfs() const {
        // Sorted by name and including hidden files, so any extra PDF in the directory changes the
        // list.
        return QDir(dir_.path()).entryList({QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden, QDir::Name);
    }
    QTemporaryDir dir_;
    kwtest::Contract contract_;
    QString doc_;
};

TEST_F(CliTest, HelpDescribesEveryOption) {
    const Result r = cli({QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    // Each word is only looked for as a substring of the help text.
    for (const char* word : {"analyze", "anonymize", "--profile", "--no-ner", "--no-ocr", "--json", "--suffix",
                             "--style", "--stamp", "--no-footer", "--footer-text", "--jobs", "tylko_id"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(word))) << word;
}

TEST_F(CliTest, WrongUsageExitsWithTwoAndWritesNothing) {
    const QString f = doc_;
    // They cover a missing command, an unknown command or option, a wrong file count for analyze,
    // options of the other command, bad values for the profile, style and job options, and
    // suffixes with path separators.
    const std::vector<QStringList> cases{
        {},
        {QStringLiteral("zanonimizuj"), f},
        {QStringLiteral("analyze")},
        {QStringLiteral("analyze"), f, f},
        {QStringLiteral("analyze"), f, QStringLiteral("--bez-sensu")},
        {QStringLiteral("analyze"), f, QStringLiteral("--profile"), QStringLiteral("Standard")},
        {QStringLiteral("analyze"), f, QStringLiteral("--suffix"), QStringLiteral("_x")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--json")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--jobs"), QStringLiteral("0")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--jobs=dwa")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--style"), QStringLiteral("kolor")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--profile")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--suffix"), QStringLiteral("/../wynik")},
        {QStringLiteral("anonymize"), f, QStringLiteral("--suffix=_a\\b")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Result r = cli(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Użycie:"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Afterwards only the input exists: no output PDF, and nothing made by the suffixes that point
    // outside the directory.
    EXPECT_EQ(pdfs(), QStringList{QStringLiteral("umowa.pdf")});
    EXPECT_TRUE(QDir(dir_.path()).entryList({QStringLiteral("*wynik*")}, QDir::AllEntries).isEmpty());
}

TEST_F(CliTest, AnalyzeJsonHoldsEveryPlantedIdentifier) {
    const Result r = cli({QStringLiteral("analyze"), doc_, QStringLiteral("--profile"), QStringLiteral("pelny"),
                          QStringLiteral("--no-ner"), QStringLiteral("--no-ocr"), QStringLiteral("--json")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    // Not a terminal: one progress line per page on standard error.
    EXPECT_TRUE(r.err.startsWith(QStringLiteral(
        "Analiza strony 1 z 3\u2026\nAnaliza strony 2 z 3\u2026\nAnaliza strony 3 z 3\u2026\nGotowe\n")))
        << r.err.toStdString();
    const QJsonObject root = json.object();
    EXPECT_EQ(root.value(QStringLiteral("file")).toString(), doc_);
    EXPECT_EQ(root.value(QStringLiteral("pages")).toInt(), 3);
    EXPECT_EQ(root.value(QStringLiteral("ner_status")).toString(), QStringLiteral("AI wyłączone"));
    const QJsonArray findings = root.value(QStringLiteral("findings")).toArray();

    const auto& profile = core::get_profile(QStringLiteral("pelny")).categories;
    int id = 0;
    for (const auto& v : findings) {
        const QJsonObject f = v.toObject();
        // Ids run 1, 2, 3 in output order, and every finding has exactly nine keys.
        EXPECT_EQ(f.value(QStringLiteral("id")).toInt(), ++id);
        EXPECT_EQ(f.keys().size(), 9);
    }
    for (const auto& p : contract_.planted) {
        SCOPED_TRACE(p.text.toStdString());
        QJsonObject hit;
        for (const auto& v : findings)
            if (v.toObject().value(QStringLiteral("text")).toString() == p.text) hit = v.toObject();
        // A planted value of a category outside the profile must be absent. The others must be
        // present with a page numbered from 1, their category, the regex source, a positive
        // confidence and a bracketed label.
        if (!profile.count(p.category)) {
            EXPECT_TRUE(hit.isEmpty()) << "category outside the profile reported";
            continue;
        }
        ASSERT_FALSE(hit.isEmpty()) << "not found";
        EXPECT_EQ(hit.value(QStringLiteral("page")).toInt(), p.page + 1);
        EXPECT_EQ(hit.value(QStringLiteral("category")).toString(), core::category_value(p.category));
        EXPECT_EQ(hit.value(QStringLiteral("source")).toString(), core::source_value(core::Source::REGEX));
        EXPECT_GT(hit.value(QStringLiteral("confidence")).toDouble(), 0.0);
        EXPECT_TRUE(hit.value(QStringLiteral("label")).toString().startsWith(QLatin1Char('[')));
        const QJsonValue checksum = hit.value(QStringLiteral("checksum_valid"));
        // A negative checksum in the contract means none applies, so JSON null; otherwise a
        // boolean equal to checksum == 1.
        if (p.checksum < 0) {
            EXPECT_TRUE(checksum.isNull());
        } else {
            ASSERT_TRUE(checksum.isBool());
            EXPECT_EQ(checksum.toBool(), p.checksum == 1);
        }
        std::vector<core::RectT> rects;
        for (const auto& rv : hit.value(QStringLiteral("rects")).toArray()) {
            const QJsonArray a = rv.toArray();
            ASSERT_EQ(a.size(), 4);
            // Each rect is [x0, y0, x1, y1]; together they must cover the planted text at its
            // start, middle and end.
            rects.push_back({float(a[0].toDouble()), float(a[1].toDouble()), float(a[2].toDouble()),
                             float(a[3].toDouble())});
        }
        EXPECT_TRUE(kwtest::covers_planted(rects, p));
    }
}

TEST_F(CliTest, AnonymizeRemovesEverythingFoundAndKeepsTheRest) {
    const Result analysis = cli({QStringLiteral("analyze"), doc_, QStringLiteral("--profile"),
                                 QStringLiteral("pelny"), QStringLiteral("--no-ner"), QStringLiteral("--json")});
    ASSERT_EQ(analysis.code, 0);
    QStringList found;
    for (const auto& v : QJsonDocument::fromJson(analysis.out.toUtf8())
                             .object()
                             .value(QStringLiteral("findings"))
                             .toArray())
        found << v.toObject().value(QStringLiteral("text")).toString();
    // With this many findings the absence checks below cover a real share of the planted data.
    ASSERT_GE(found.size(), 10);

    // Two runs on one input: the second writes _jawny_2 instead of overwriting the first output.
    for (const QString& name : {QStringLiteral("umowa_jawny.pdf"), QStringLiteral("umowa_jawny_2.pdf")}) {
        const Result r = cli({QStringLiteral("anonymize"), doc_, QStringLiteral("--profile"), QStringLiteral("pelny"),
                              QStringLiteral("--no-ner"), QStringLiteral("--style"), QStringLiteral("stamp")});
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, dir_.filePath(name) + QLatin1Char('\n'));
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("Przetwarzanie: ") + doc_ +
                                     QStringLiteral("\nZakończono\n")))
            << r.err.toStdString();
    }
    core::PdfDocument out(dir_.filePath(QStringLiteral("umowa_jawny.pdf")));
    ASSERT_EQ(out.page_count(), 3);
    QString all;
    // White space and soft hyphens are removed on both sides, since extraction can change spacing.
    for (int i = 0; i < 3; ++i) all += kwtest::squeeze(out.page_text(i));
    for (const QString& text : found) EXPECT_FALSE(all.contains(kwtest::squeeze(text))) << text.toStdString();
    // The contract's ordinary text must survive anonymisation.
    for (const QString& text : contract_.plain_text) EXPECT_TRUE(all.contains(kwtest::squeeze(text))) << text.toStdString();
    // Not in the profile, so never found, so left in place.
    EXPECT_TRUE(all.contains(QStringLiteral("WX12345")));
    // The default footer text is added, since --no-footer was not given.
    EXPECT_TRUE(all.contains(kwtest::squeeze(core::FooterOptions{}.text)));
}

// One missing input among four: exit code 1, the missing path named on standard error, and the
// other three still written and listed in input order despite three jobs.
TEST_F(CliTest, ParallelJobsNameEveryFailureAndFinishTheRest) {
    const QString b = make(QStringLiteral("b.pdf"));
    const QString c = make(QStringLiteral("c.pdf"));
    const QString missing = dir_.filePath(QStringLiteral("brak.pdf"));
    const Result r = cli({QStringLiteral("anonymize"), doc_, missing, b, c, QStringLiteral("--jobs"),
                          QStringLiteral("3"), QStringLiteral("--no-ner"), QStringLiteral("--no-footer"),
                          QStringLiteral("--suffix"), QStringLiteral("_anon")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(missing)) << r.err.toStdString();
    const QStringList expected_out{dir_.filePath(QStringLiteral("umowa_anon.pdf")),
                                   dir_.filePath(QStringLiteral("b_anon.pdf")),
                                   dir_.filePath(QStringLiteral("c_anon.pdf"))};
    EXPECT_EQ(r.out, expected_out.join(QLatin1Char('\n')) + QLatin1Char('\n'));  // input order
    core::PdfDocument out(expected_out[1]);
    // The output for b.pdf must no longer contain these strings.
    EXPECT_FALSE(kwtest::squeeze(out.page_text(0)).contains(QStringLiteral("44051401359")));
    EXPECT_FALSE(kwtest::squeeze(out.page_text(0)).contains(QStringLiteral("RODO")));
}

// Three jobs on the same input at once must each get a different name, _jawny, _jawny_2 and
// _jawny_3, and none of the files may be empty.
TEST_F(CliTest, TheSameFileTwiceAtOnceGetsTwoOutputs) {
    const Result r = cli({QStringLiteral("anonymize"), doc_, doc_, doc_, QStringLiteral("--jobs"),
                          QStringLiteral("3"), QStringLiteral("--no-ner"), QStringLiteral("--no-ocr")});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(pdfs(), (QStringList{QStringLiteral("umowa.pdf"), QStringLiteral("umowa_jawny.pdf"),
                                   QStringLiteral("umowa_jawny_2.pdf"), QStringLiteral("umowa_jawny_3.pdf")}));
    for (const QString& f : pdfs()) EXPECT_GT(QFileInfo(dir_.filePath(f)).size(), 0) << f.toStdString();
}

}  // namespace
