// Text drawn through form XObjects (scaled by the form's own matrix, placed
// with a cm before the Do, drawn twice, nested) goes wherever a drawing of it
// lies under an accepted area, and stays where no drawing does. Text kept
// after removed text stays exactly where the source drew it.
#include "core/pdf_engine.h"
#include "core/pdf_sanitize.h"
#include "core/pdf_verify.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using core::Finding;
using core::PdfDocument;
using core::RectT;

namespace {

// A one-page PDF (612 x 792, Helvetica as /F1 in every form) whose page
// content is `page` and whose forms are /Fm0 (object 5) and /Fm1 (object 6).
QByteArray forms_pdf(const QByteArray& page, const QByteArray& fm0_matrix, const QByteArray& fm0,
                     const QByteArray& fm1 = "BT /F1 10 Tf 0 0 Td (inner) Tj ET", const QByteArray& fm1_extra = "") {
    std::vector<QByteArray> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 7 0 R >> /XObject << /Fm0 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(page.size()) + " >>\nstream\n" + page + "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 2000 2000] /Matrix [" + fm0_matrix +
            "] /Resources << /Font << /F1 7 0 R >> /XObject << /Fm1 6 0 R >> >> /Length " +
            QByteArray::number(fm0.size()) + " >>\nstream\n" + fm0 + "\nendstream",
        "<< /Type /XObject /Subtype /Form /BBox [0 0 2000 2000] " + fm1_extra +
            " /Resources << /Font << /F1 7 0 R >> >> /Length " +
            QByteArray::number(fm1.size()) + " >>\nstream\n" + fm1 + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    return fixtures::pdf_file(objs);
}

// Display-space box (origin top-left) of a word drawn at page-space (x, y) in
// size `size` points of Helvetica, width `w` points.
RectT box_at(double x, double y, double w, double size) {
    return RectT{float(x - 1), float(792 - y - size), float(x + w + 1), float(792 - y + size * 0.3)};
}

struct Case {
    const char* name;
    QByteArray page, fm0_matrix, fm0;
    RectT area;             // the accepted area
    // How often each word is extractable after the redaction (before: once
    // for each drawing).
    std::vector<std::pair<const char*, int>> left;
};

TEST(RedactForms, TextInFormsGoesWhereverADrawingLiesUnderAnArea) {
    // The form's text "secret" at (0,0) in size 100, form matrix scales it by
    // 0.1 x 0.05 and a cm moves it to (100, 600): it shows at (100, 600) in
    // 10 x 5 points, about 28 points wide.
    const QByteArray fm_text = "BT /F1 100 Tf 0 0 Td (secret) Tj ET";
    const Case cases[] = {
        {"form scaled by its own matrix after a cm",
         "BT /F1 10 Tf 100 700 Td (visible) Tj ET q 1 0 0 1 100 600 cm /Fm0 Do Q", "0.1 0 0 0.05 0 0", fm_text,
         box_at(100, 600, 28, 5), {{"secret", 0}, {"visible", 1}}},
        {"form drawn twice, only the second drawing under the area",
         "q 1 0 0 1 100 600 cm /Fm0 Do Q q 1 0 0 1 300 300 cm /Fm0 Do Q", "0.1 0 0 0.05 0 0",
         "BT /F1 100 Tf 0 0 Td (secret) Tj ET", box_at(300, 300, 28, 5), {{"secret", 1}}},
        {"form drawn twice, neither drawing under the area",
         "q 1 0 0 1 100 600 cm /Fm0 Do Q q 1 0 0 1 300 300 cm /Fm0 Do Q", "0.1 0 0 0.05 0 0", fm_text,
         box_at(400, 100, 28, 5), {{"secret", 2}}},
        {"nested form under a scaled form",
         "q 2 0 0 2 50 50 cm /Fm0 Do Q", "0.5 0 0 0.5 0 0", "q 1 0 0 1 100 200 cm /Fm1 Do Q",
         // inner at (100,200) in Fm0 -> *0.5 -> (50,100) -> *2 + 50 -> (150, 250), size 10
         box_at(150, 250, 26, 10), {{"inner", 0}}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = dir.filePath(QStringLiteral("src.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(forms_pdf(c.page, c.fm0_matrix, c.fm0));
        f.close();
        const QString before = fixtures::extract_text(src);
        for (const auto& [w, n] : c.left) ASSERT_GE(before.count(QLatin1String(w)), n) << w;
        {
            PdfDocument doc(src);
            Finding area(core::Category::INNE, QString(), 0, {c.area});
            area.accepted = true;
            doc.apply_redactions({area}, core::RedactionStyle{});
            doc.save_anonymized(out);
        }
        const QString after = fixtures::extract_text(out);
        for (const auto& [w, n] : c.left) EXPECT_EQ(after.count(QLatin1String(w)), n) << w << " in " << after.toStdString();
    }
}

// Display-space boxes of the words of page 0, by word, as the engine's index has them.
std::multimap<QString, RectT> word_boxes(const QString& path) {
    PdfDocument doc(path);
    const core::PageIndex& index = doc.build_index(0);
    const std::u32string text = index.text.toStdU32String();
    std::multimap<QString, RectT> out;
    for (const core::WordSpan& w : index.words)
        out.emplace(QString::fromStdU32String(text.substr(size_t(w.start), size_t(w.end - w.start))), w.rect);
    return out;
}

// Removing text must not move what follows it: a position the source gave
// by Td before removed glyphs (or an empty text object) applies to them
// alone, never to the next text object.
TEST(RedactForms, KeptTextStaysWhereTheSourceDrewIt) {
    struct Layout {
        const char* name;
        QByteArray page, fm0;
        RectT area;  // over "secret"
    };
    const QByteArray secret_line = "BT /F1 10 Tf 100 400 Td (secret) Tj ET";
    const Layout cases[] = {
        {"line after a text object whose glyphs all went",
         "BT /F1 10 Tf 100 700 Td (secret) Tj ET BT /F1 10 Tf 100 650 Td (kept words) Tj ET", "",
         box_at(100, 700, 28, 10)},
        {"line after a text object whose last line went",
         "BT /F1 10 Tf 100 700 Td (first) Tj 0 -20 Td (secret) Tj ET BT /F1 10 Tf 300 500 Td (kept words) Tj ET", "",
         box_at(100, 680, 28, 10)},
        {"line after a text object without text",
         "BT 50 50 Td ET BT /F1 10 Tf 100 650 Td (kept words) Tj ET " + secret_line, "", box_at(100, 400, 28, 10)},
        {"text at a text object's origin after removed glyphs ending the one before",
         "BT /F1 10 Tf 100 700 Td (first secret) Tj ET q 1 0 0 1 100 300 cm BT /F1 10 Tf (kept words) Tj ET Q", "",
         box_at(121.7, 700, 28, 10)},
        {"text objects placed by Tm, removed glyphs between",
         "BT /F1 10 Tf 1 0 0 1 100 700 Tm (secret) Tj ET BT 0 Tr 1 w /F1 10 Tf 1 0 0 1 100 650 Tm (kept words) Tj "
         "0 -20 Td (next line) Tj ET",
         "", box_at(100, 700, 28, 10)},
        // The next two fault a reading of the content that takes a comment's or
        // a string's words for operators: the second text object would seem
        // placed by Tm and the first one's pending Td would move it.
        {"a comment naming Tm after BT",
         "BT /F1 10 Tf 1 0 0 1 100 700 Tm (first) Tj 0 -50 Td (secret) Tj ET BT % 1 0 0 1 0 0 Tm\n"
         "/F1 10 Tf 100 600 Td (kept words) Tj ET",
         "", box_at(100, 650, 28, 10)},
        {"an escaped parenthesis in a string before the text object",
         "BT /F1 10 Tf 1 0 0 1 100 700 Tm (a\\(b) Tj 0 -50 Td (secret) Tj ET BT /F1 10 Tf 100 600 Td (kept words) Tj ET",
         "", box_at(100, 650, 28, 10)},
        {"line in a form after a text object whose glyphs all went",
         "BT /F1 10 Tf 100 700 Td (first) Tj ET q 1 0 0 1 100 600 cm /Fm0 Do Q",
         "BT /F1 10 Tf 0 20 Td (secret) Tj ET BT /F1 10 Tf 0 -20 Td (kept words) Tj ET", box_at(100, 620, 28, 10)},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        const QString src = dir.filePath(QStringLiteral("src.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(forms_pdf(c.page, "1 0 0 1 0 0", c.fm0.isEmpty() ? QByteArray("q Q") : c.fm0));
        f.close();
        const std::multimap<QString, RectT> before = word_boxes(src);
        ASSERT_EQ(before.count(QStringLiteral("secret")), 1u);
        {
            PdfDocument doc(src);
            Finding area(core::Category::INNE, QString(), 0, {c.area});
            area.accepted = true;
            doc.apply_redactions({area}, core::RedactionStyle{});
            doc.save_anonymized(out);
        }
        const std::multimap<QString, RectT> after = word_boxes(out);
        EXPECT_EQ(after.count(QStringLiteral("secret")), 0u);
        std::multimap<QString, RectT> kept = before;
        kept.erase(QStringLiteral("secret"));
        ASSERT_EQ(after.size(), kept.size());
        for (const auto& [word, r] : kept) {
            const auto [lo, hi] = after.equal_range(word);
            ASSERT_NE(lo, hi) << word.toStdString();
            const RectT& a = lo->second;
            EXPECT_NEAR(a.x0, r.x0, 0.01) << word.toStdString();
            EXPECT_NEAR(a.y0, r.y0, 0.01) << word.toStdString();
            EXPECT_NEAR(a.x1, r.x1, 0.01) << word.toStdString();
            EXPECT_NEAR(a.y1, r.y1, 0.01) << word.toStdString();
        }
    }
}

// A figure included by pdfTeX brings the Info dictionary of its own file
// along in the form that draws it; a nested form may carry application data.
TEST(RedactForms, PrivateDataOfDrawnFormsGoes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString src = dir.filePath(QStringLiteral("src.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(forms_pdf("BT /F1 10 Tf 100 700 Td (Raport) Tj ET q /Fm0 Do Q", "1 0 0 1 0 0",
                      "q 1 0 0 1 100 200 cm /Fm1 Do Q", "BT /F1 10 Tf 0 0 Td (inner) Tj ET",
                      "/PTEX.InfoDict << /Author (Jan Kowalski) /Title (Wykres) >>"
                      " /PieceInfo << /Rysunek << /Private (Jan Kowalski) >> >>"));
    f.close();
    Finding name(core::Category::IMIE_NAZWISKO, QStringLiteral("Jan Kowalski"), 0, {RectT{0, 0, 1, 1}});
    name.accepted = true;
    const core::VerifyOptions options{core::RedactionStyle{}, core::FooterOptions{}};
    {
        // The source faults the check, so a clean output below is the cleaning's doing.
        PdfDocument doc(src);
        doc.save_anonymized(out);
        EXPECT_FALSE(core::verify_output(out, {name}, options).clean());
    }
    PdfDocument doc(src);
    const core::SanitizeReport report = core::sanitize_document(doc, {name});
    EXPECT_EQ(report.piece_info, 2);
    doc.save_anonymized(out);
    const core::VerifyResult result = core::verify_output(out, {name}, options);
    EXPECT_TRUE(result.clean()) << core::verify_summary(result).toStdString();
    const QString text = fixtures::extract_text(out);
    EXPECT_TRUE(text.contains(QStringLiteral("inner"))) << text.toStdString();
}

}  // namespace
