// Writing the anonymised copy without the window: texts stamped before the
// black-outs, only accepted findings applied, failures leaving nothing, and
// which destinations replace the displayed file.
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"
#include "ui/save_workflow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace Qt::StringLiterals;

// Writes a two-page PDF holding a number, an address line and an Author entry in the document
// info. The tests then call write_anonymized and same_file directly on that file.
class SaveWorkflowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        source_ = dir_.filePath(u"umowa.pdf"_s);
        fixtures::DocOptions options;
        options.info = {{u"Author"_s, u"Anna Wiśniewska"_s}};
        fixtures::write_pdf(source_,
                            {fixtures::lines_page({u"PESEL 44051401458 klienta"_s, u"Adres: Lipowa 5"_s}),
                             fixtures::lines_page({u"Druga strona"_s})},
                            options);
    }
    // Searches page 0 of the source for the word and wraps the rectangles found in an INNE
    // finding. Ids are numbered 1, 2, … by ids_. A word that is not found gives a finding with no
    // rectangles, so callers that need one assert rects is not empty.
    core::Finding finding_of(const QString& word, bool accepted) {
        core::PdfDocument doc(source_);
        const auto rects = doc.search_rects(0, word);
        doc.close();
        core::Finding f(core::Category::INNE, word, 0, rects);
        f.accepted = accepted;
        f.id = ++ids_;
        return f;
    }
    // Hidden files are listed too, so any temporary file left behind by a failed write would
    // change the listing.
    QStringList files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir dir_;
    QString source_;
    int ids_ = 0;
};

TEST_F(SaveWorkflowTest, AppliesOnlyAcceptedFindingsAndRemovesTextsUnderThem) {
    const std::vector<core::Finding> findings{finding_of(u"44051401458"_s, true), finding_of(u"Lipowa"_s, false)};
    ASSERT_FALSE(findings[0].rects.empty());
    core::TextMarker under;  // inside the accepted black-out
    under.page = 0;
    // The marker sits 2 points right of and 1 point below the corner of the accepted finding's
    // first rectangle, so it lies under that black-out and its text "x1" must be gone from page 0.
    under.x = findings[0].rects[0].x0 + 2;
    under.y = findings[0].rects[0].y0 + 1;
    under.size = 4;
    under.text = u"x1"_s;
    core::TextMarker outside;  // a marker without font or width still gets stamped
    outside.page = 1;
    outside.x = 72;
    outside.y = 300;
    outside.text = u"Dopisek redakcji"_s;
    outside.fontname.clear();
    outside.width = 0;
    const QString out = dir_.filePath(u"umowa_jawny.pdf"_s);
    int before_write_calls = 0;
    // The last argument runs once, before the output is written. The lambda counts its calls and
    // checks that the output file does not exist yet when it runs.
    ui::write_anonymized(source_, out, findings, {under, outside}, core::RedactionStyle{}, core::FooterOptions{},
                         [&] {
                             ++before_write_calls;
                             EXPECT_FALSE(QFile::exists(out)) << "runs before the file is written";
                         });
    EXPECT_EQ(before_write_calls, 1);
    const QString page0 = fixtures::extract_page_text(out, 0);
    EXPECT_FALSE(page0.contains(u"44051401458"_s));
    EXPECT_FALSE(page0.contains(u"x1"_s));
    // "Lipowa" belongs to the finding that is not accepted, so its text stays.
    EXPECT_TRUE(page0.contains(u"Lipowa"_s));
    EXPECT_TRUE(page0.contains(u"klienta"_s));
    EXPECT_TRUE(fixtures::extract_page_text(out, 1).simplified().contains(u"Dopisek redakcji"_s));
    // The second page carries both the marker and the text of the default footer options.
    EXPECT_TRUE(fixtures::extract_page_text(out, 1).simplified().contains(core::FooterOptions{}.text));
    // The Author entry of the source is cleared in the output, and Producer is set to the
    // program's name.
    EXPECT_EQ(fixtures::info_entries(out).value(u"Author"_s), QString());
    EXPECT_EQ(fixtures::info_entries(out).value(u"Producer"_s), u"Kwerdal"_s);
}

// The only finding is not accepted, so nothing is blacked out. The file is still written, with the
// marker stamped and the number still readable.
TEST_F(SaveWorkflowTest, TextsAloneAreEnoughForASave) {
    core::TextMarker m;
    m.page = 0;
    m.x = 72;
    m.y = 400;
    m.text = u"Sprawdzono"_s;
    const QString out = dir_.filePath(u"tylko_tekst.pdf"_s);
    ui::write_anonymized(source_, out, {finding_of(u"44051401458"_s, false)}, {m}, {}, {});
    const QString text = fixtures::extract_text(out);
    EXPECT_TRUE(text.contains(u"Sprawdzono"_s));
    EXPECT_TRUE(text.contains(u"44051401458"_s));
}

TEST_F(SaveWorkflowTest, FailuresLeaveNoOutputAndTheSourceUnchanged) {
    QFile src(source_);
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    // The source bytes are kept so that every failure case can prove the source was not touched.
    const QByteArray original = src.readAll();
    src.close();
    const std::vector<core::Finding> findings{finding_of(u"44051401458"_s, true)};
    const QStringList before = files();

    struct Case {
        const char* name;
        QString source;
        QString destination;
        bool throw_before_write;
    };
    // Two cases fail inside write_anonymized itself, because of a destination folder that does not
    // exist and a source that does not exist. The other two throw from the callback, once with the
    // source itself as destination.
    const Case cases[] = {
        {"missing folder", source_, dir_.filePath(u"brak/umowa_jawny.pdf"_s), false},
        {"missing source", dir_.filePath(u"nie_ma.pdf"_s), dir_.filePath(u"x.pdf"_s), false},
        {"stopped before writing", source_, dir_.filePath(u"umowa_jawny.pdf"_s), true},
        {"over the source, stopped", source_, source_, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The callback throws only when throw_before_write is set, so the first two cases pass
        // only if write_anonymized throws on its own.
        EXPECT_ANY_THROW(ui::write_anonymized(c.source, c.destination, findings, {}, {}, {}, [&] {
            if (c.throw_before_write)
                throw core::PdfError(u"przerwano"_s);
        }));
        // After each failure the folder must hold exactly the files it held before, with no output
        // and no leftovers.
        EXPECT_EQ(files(), before);
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        EXPECT_EQ(src.readAll(), original);
        src.close();
    }
}

TEST_F(SaveWorkflowTest, SameFileRecognisesEverySpellingOfTheDisplayedFile) {
    const QString other = dir_.filePath(u"inny.pdf"_s);
    // The copy has the same bytes at another path, and the case expects false, so same_file cannot
    // decide by content.
    QFile::copy(source_, other);
    const QString link = dir_.filePath(u"dowiazanie.pdf"_s);
    ASSERT_TRUE(QFile::link(source_, link));
    struct Case {
        const char* name;
        QString destination;
        bool same;
    };
    const Case cases[] = {
        {"same path", source_, true},
        {"with ..", dir_.filePath(u"sub/../umowa.pdf"_s), true},
        {"through a link", link, true},
        {"another file", other, false},
        {"a new name", dir_.filePath(u"umowa_jawny.pdf"_s), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::same_file(c.destination, source_), c.same) << c.name;
}

}  // namespace
