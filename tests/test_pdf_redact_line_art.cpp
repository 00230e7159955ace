// Line art under an accepted area: a signature drawn as strokes, directly
// on the page or in a form placed on it (also inside another form), leaves
// the file; a rule that runs on beyond the area, a shape beside it, a
// clipping path, and the same form where another page draws it stay.
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>

namespace {

// Page space 612 x 792. The area covers x 380..500, y 280..370.
const core::RectT AREA{380, 792 - 370, 500, 792 - 280};

struct Piece {
    const char* name;
    std::string content;  // its operators, unique in the file
    bool stays;
};

// The decoded objects and streams of a file with every run of white space
// one blank, as writers break content lines where they please.
std::string operators_of(const QString& path) {
    std::string out;
    for (char c : inspect::whole_file_text(path)) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        if (!blank) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
}

// How many strokes page `page` of the file paints, forms included.
int strokes_on(const QString& path, int page) {
    const std::string trace = inspect::page_trace(path, page);
    int strokes = 0;
    for (size_t at = trace.find("<stroke_path"); at != std::string::npos; at = trace.find("<stroke_path", at + 1))
        ++strokes;
    return strokes;
}

TEST(RedactLineArt, PathsWhollyUnderAnAreaGoAndTheRestStays) {
    const Piece pieces[] = {
        {"signature strokes", "401 317 m 433 351 433 351 467 317 c", false},
        {"signature in a form placed by cm", "111 333 m 122 344 l", false},
        {"filled outline of a letter", "421 299 m 431 309 l 441 299 l h", false},
        {"rule running on beyond the area", "50 300 m 560 300 l", true},
        {"box below the area", "401 217 30 20 re", true},
        {"clipping path inside the area", "385 285 100 70 re", true},
    };
    const std::string page = "BT /F1 12 Tf 72 700 Td (Umowa zlecenia) Tj ET\n"
                             "q 0 0 1 RG 2 w 50 300 m 560 300 l S Q\n"
                             "q 1 w 401 317 m 433 351 433 351 467 317 c S Q\n"
                             "q 0 g 421 299 m 431 309 l 441 299 l h f Q\n"
                             "q 0 g 401 217 30 20 re f Q\n"
                             "q 385 285 100 70 re W n 0.5 g 390 290 5 5 re f Q\n"
                             "q 1 0 0 1 300 0 cm /Fm0 Do Q\n";
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm0 6 0 R >> >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    streams[4] = {"", page};
    streams[6] = {"/Type /XObject /Subtype /Form /BBox [0 0 300 792] /Resources << >>",
                  "q 0 G 1 w 111 333 m 122 344 l S Q"};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("podpis.pdf"));
    const QString out = dir.filePath(QStringLiteral("podpis_jawny.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
    const std::string before = operators_of(src);
    for (const Piece& p : pieces) ASSERT_NE(before.find(p.content), std::string::npos) << p.name;
    {
        core::PdfDocument doc(src);
        core::Finding f(core::Category::INNE, QString(), 0, {AREA});
        f.source = core::Source::MANUAL;
        f.id = core::MANUAL_ID_BASE + 1;
        doc.apply_redactions({f}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const std::string after = operators_of(out);
    for (const Piece& p : pieces) EXPECT_EQ(after.find(p.content) != std::string::npos, p.stays) << p.name;
    EXPECT_TRUE(fixtures::extract_text(out).contains(QStringLiteral("Umowa zlecenia")));
}

// Two pages draw the same form, which draws another: the strokes under the
// area go from the first page only.
TEST(RedactLineArt, FormsSharedWithAnotherPageLoseTheirPathsOnlyWhereRedacted) {
    const std::string outer = "111 333 m 122 344 l";  // in page space at x 411..422
    const std::string inner = "115 320 m 125 330 l";  // at 415..425, y 310..320
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R 8 0 R] /Count 2 >>";
    for (int num : {3, 8})
        objects[num] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(num + 1) +
                       " 0 R /Resources << /XObject << /Fm0 6 0 R >> >> >>";
    streams[4] = {"", "q 1 0 0 1 300 0 cm /Fm0 Do Q"};
    streams[9] = {"", "q 1 0 0 1 300 0 cm /Fm0 Do Q"};
    streams[6] = {"/Type /XObject /Subtype /Form /BBox [0 0 300 792] /Resources << /XObject << /Fm1 7 0 R >> >>",
                  "q 0 G " + outer + " S Q q 1 0 0 1 0 -10 cm /Fm1 Do Q"};
    streams[7] = {"/Type /XObject /Subtype /Form /BBox [0 0 300 792] /Resources << >>", "q 0 G " + inner + " S Q"};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("wspolny.pdf"));
    const QString out = dir.filePath(QStringLiteral("wspolny_jawny.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
    {
        core::PdfDocument doc(src);
        core::Finding f(core::Category::INNE, QString(), 0, {AREA});
        f.source = core::Source::MANUAL;
        doc.apply_redactions({f}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    EXPECT_EQ(strokes_on(src, 0), 2);
    EXPECT_EQ(strokes_on(out, 0), 0);
    EXPECT_EQ(strokes_on(out, 1), 2);
}

}  // namespace
