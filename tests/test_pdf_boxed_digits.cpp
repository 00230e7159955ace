// Official forms (payroll printouts, tax forms) print a PESEL or NIP one
// digit per box, each digit a text object of its own. The page text reads
// them as one-digit words: one blank apart when the boxes stand close, one
// per line when the gap between them is wider than the text's spacing rule
// allows. Either way the number is found, framed box by box, and gone from
// the saved copy, while the labels and text beside it stay.
#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "core/pipeline.h"
#include "support/contract_pdf.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

constexpr double SIZE = 10;               // digits in Helvetica, 10 pt
constexpr double DIGIT_W = 0.556 * SIZE;  // Helvetica's digit advance
constexpr double FIRST_BOX_X = 150;

struct Row {
    const char* label;
    std::string digits;
    double baseline;  // PDF space, from the bottom
};

const Row ROWS[] = {{"PESEL:", "44051401458", 700}, {"NIP:", "1234563218", 660}};

std::string page_contents(double pitch) {
    std::string c = "BT /F1 11 Tf 72 760 Td (Zgloszenie pracownika) Tj ET\n";
    char buf[160];
    for (const Row& r : ROWS) {
        std::snprintf(buf, sizeof buf, "BT /F1 10 Tf 72 %.0f Td (%s) Tj ET\n", r.baseline, r.label);
        c += buf;
        for (size_t k = 0; k < r.digits.size(); ++k) {
            const double box = FIRST_BOX_X + double(k) * pitch;
            std::snprintf(buf, sizeof buf, "%.2f %.2f %.2f %.2f re S\nBT /F1 %.0f Tf %.2f %.0f Td (%c) Tj ET\n", box,
                          r.baseline - 4, pitch, SIZE + 6, SIZE, box + (pitch - DIGIT_W) / 2, r.baseline,
                          r.digits[k]);
            c += buf;
        }
        std::snprintf(buf, sizeof buf, "BT /F1 10 Tf %.2f %.0f Td (Podpis: Kowalska) Tj ET\n",
                      FIRST_BOX_X + double(r.digits.size()) * pitch + 20, r.baseline);
        c += buf;
    }
    return c;
}

QString form_file(const QString& path, double pitch) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    streams[4] = {"", page_contents(pitch)};
    if (!kwtest::write_file(path, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))))
        throw std::runtime_error("cannot write the fixture");
    return path;
}

// The digits as the page index joins them.
QString joined(const std::string& digits, QChar separator) {
    QString out;
    for (char d : digits) {
        if (!out.isEmpty()) out += separator;
        out += QLatin1Char(d);
    }
    return out;
}

}  // namespace

TEST(BoxedDigits, NumberPrintedOneDigitPerBoxIsFoundAndRemoved) {
    struct Layout {
        const char* name;
        double pitch;      // box width, points
        QChar separator;   // how the page index joins the digits
    };
    const Layout layouts[] = {
        {"boxes 10 pt wide: one line", 10, QLatin1Char(' ')},
        {"boxes 5 mm wide: a line per digit", 14.2, QLatin1Char('\n')},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        QTemporaryDir dir;
        const QString src = form_file(dir.filePath(QStringLiteral("zgloszenie.pdf")), l.pitch);

        core::PdfDocument doc(src);
        const core::PageIndex& index = doc.build_index(0);
        for (const Row& r : ROWS)
            ASSERT_TRUE(index.text.contains(joined(r.digits, l.separator))) << index.text.toStdString();

        core::DetectionPipeline pipeline({core::Category::PESEL, core::Category::NIP}, false);
        const std::vector<core::Finding> found = pipeline.run(doc);
        ASSERT_EQ(found.size(), 2u);
        for (size_t i = 0; i < found.size(); ++i) {
            const Row& r = ROWS[i];
            EXPECT_EQ(found[i].category, i == 0 ? core::Category::PESEL : core::Category::NIP);
            EXPECT_EQ(found[i].text, joined(r.digits, l.separator));
            // One frame over the whole row of boxes: from the first digit's
            // glyph to the last one's, around the baseline.
            ASSERT_EQ(found[i].rects.size(), 1u);
            const core::RectT& f = found[i].rects[0];
            const double first = FIRST_BOX_X + (l.pitch - DIGIT_W) / 2;
            const double last = first + double(r.digits.size() - 1) * l.pitch + DIGIT_W;
            const double y = 842 - r.baseline;
            EXPECT_LE(f.x0, first + 0.5);
            EXPECT_GE(f.x1, last - 0.5);
            EXPECT_LT(f.y0, y - 6);
            EXPECT_GT(f.y1, y);
            EXPECT_LT(f.x1, last + 20);  // "Podpis" lies 20 points on
        }
        doc.close();

        core::AnonymizeOptions options;
        options.categories = {core::Category::PESEL, core::Category::NIP};
        options.use_ner = false;
        core::AnonymizeSummary summary;
        const QString out = core::anonymize_file(src, options, &summary);
        EXPECT_EQ((summary.applied[{core::Category::PESEL, core::Source::REGEX}]), 1);
        EXPECT_EQ((summary.applied[{core::Category::NIP, core::Source::REGEX}]), 1);
        const QString text = fixtures::extract_page_text(out, 0);
        for (QChar c : text) EXPECT_FALSE(c.isDigit()) << text.toStdString();
        for (const char* kept : {"Zgloszenie pracownika", "PESEL:", "NIP:"})
            EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept;
        EXPECT_EQ(text.count(QStringLiteral("Podpis: Kowalska")), 2) << text.toStdString();
    }
}
