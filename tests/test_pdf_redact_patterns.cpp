// Tiling patterns under an accepted area. A pattern cell holds content of
// its own (a browser's print draws many pictures as patterns), which the
// page only names: its picture's covered pixels and its covered text must
// leave the file like those the page draws itself, also where a form paints
// with the pattern; the rest of the cell, a repeat of the cell the page
// never paints, and another page painting with the same pattern stay as
// they were.
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using core::Finding;
using core::PdfDocument;
using core::RectT;
using core::Rgb;

namespace {

constexpr int N = 8;  // pixels a side

// Red and blue in a checkerboard: any pixel left of it shows as a variation.
QByteArray checker_rgb() {
    QByteArray b;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) b.append((x + y) % 2 ? "\x00\x00\xff" : "\xff\x00\x00", 3);
    return b;
}

QByteArray stream(const QByteArray& dict, const QByteArray& data) {
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Patterns whose cell is 80 x 80 and repeats every 80 units: P1 paints the
// picture over its whole cell, P2 a line of text. Page space y runs up;
// the pages are 200 x 200 (display y = 200 - page y).
QByteArray pattern(const QByteArray& matrix, const QByteArray& resources, const QByteArray& content) {
    return stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 80 80] /XStep 80 /YStep 80"
                  " /Matrix [" + matrix + "] /Resources << " + resources + " >>",
                  content);
}

const QByteArray PICTURE = "q 80 0 0 80 0 0 cm /Im Do Q";
const QByteArray TEXT = "BT /F1 6 Tf 2 40 Td (Wzor) Tj 30 0 Td (44051401359) Tj ET";

// Page 1: P1 fills the tile at display (20..100, 20..100); P2 fills the
// tile at display (110..190, 110..190), its "Wzor" at x 112..126 and the
// number at x 142..179, on the line at display y 150. Page 2 paints with P1
// too, at the same place: both pages take the pattern from the page tree.
// A form on page 1, placed by cm, paints P3 (the picture again) at display
// (110..190, 20..100).
QByteArray pages_pdf() {
    const QByteArray page1 = "BT /F1 10 Tf 10 190 Td (Umowa najmu) Tj ET\n"
                             "q 1 0 0 1 90 0 cm /Fm Do Q\n"
                             "q /Pattern cs /P1 scn 20 100 80 80 re f Q\n"
                             "q /Pattern cs /P2 scn 110 10 80 80 re f Q\n";
    const QByteArray page2 = "/Pattern cs /P1 scn 20 100 80 80 re f\n";
    const std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << /F1 7 0 R >> "
        "/Pattern << /P1 8 0 R /P2 9 0 R >> /XObject << /Fm 10 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>",
        stream("", page1),
        stream("", page2),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        pattern("1 0 0 1 20 100", "/XObject << /Im 12 0 R >>", PICTURE),
        pattern("1 0 0 1 110 10", "/Font << /F1 7 0 R >>", TEXT),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /Pattern << /P3 11 0 R >> >>",
               "/Pattern cs /P3 scn 20 100 80 80 re f"),
        pattern("1 0 0 1 20 100", "/XObject << /Im 13 0 R >>", PICTURE),
        stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8",
               checker_rgb()),
        stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8",
               checker_rgb()),
    };
    return fixtures::pdf_file(objects);
}

const inspect::Image* image_at(const std::vector<inspect::Image>& images, double x0, double y0) {
    for (const inspect::Image& i : images)
        if (std::fabs(i.where.x0 - x0) < 0.5 && std::fabs(i.where.y0 - y0) < 0.5) return &i;
    return nullptr;
}

double distance(const Rgb& a, const Rgb& b) {
    return std::sqrt(double((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b)));
}

TEST(RedactPatterns, WhatAPatternCellHoldsUnderAnAreaGoesAndTheRestStays) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("wzorki.pdf"));
    const QString out = dir.filePath(QStringLiteral("wzorki_jawny.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, pages_pdf()));
    ASSERT_EQ(inspect::page_images(src, 0).size(), 2u);
    ASSERT_NE(inspect::whole_file_text(src).find("44051401359"), std::string::npos);

    // The left half of P1's tile and past its left edge, where a repeat of
    // the cell lies that the page never paints; the number in P2; the top
    // half of the form's tile.
    const std::vector<RectT> areas = {{10, 16, 60, 110}, {140, 140, 192, 160}, {105, 15, 195, 60}};
    {
        PdfDocument doc(src);
        std::vector<Finding> findings;
        for (const RectT& r : areas) {
            findings.emplace_back(core::Category::INNE, QString(), 0, std::vector<RectT>{r});
            findings.back().source = core::Source::MANUAL;
        }
        doc.apply_redactions(findings, core::RedactionStyle{});
        doc.save_anonymized(out);
    }

    const std::string written = inspect::whole_file_text(out);
    EXPECT_EQ(written.find("44051401359"), std::string::npos) << "the number in the cell of P2 stayed";
    EXPECT_NE(written.find("(Wzor)"), std::string::npos) << "the rest of the cell of P2 went";

    struct Case {
        const char* name;
        int page;
        double x0, y0;  // the picture's place
        bool (*covered)(int px, int py);
    };
    const Case cases[] = {
        {"P1, its left half", 0, 20, 20, [](int px, int) { return px < 4; }},
        {"P3 painted by a form, its top half", 0, 110, 20, [](int, int py) { return py < 4; }},
        {"P1 on page 2", 1, 20, 20, [](int, int) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<inspect::Image> before = inspect::page_images(src, c.page);
        const std::vector<inspect::Image> after = inspect::page_images(out, c.page);
        const inspect::Image* was = image_at(before, c.x0, c.y0);
        const inspect::Image* now = image_at(after, c.x0, c.y0);
        ASSERT_NE(was, nullptr);
        ASSERT_NE(now, nullptr);
        // Pixel centres, 10 units a pixel.
        const Rgb first = now->at_point(c.x0 + 5, c.y0 + 5);
        for (int py = 0; py < N; ++py)
            for (int px = 0; px < N; ++px) {
                const double x = c.x0 + 5 + 10 * px, y = c.y0 + 5 + 10 * py;
                if (c.covered(px, py))
                    EXPECT_LT(distance(now->at_point(x, y), first), 0.01) << "pixel " << px << "," << py << " kept";
                else
                    EXPECT_LT(distance(now->at_point(x, y), was->at_point(x, y)), 0.01)
                        << "pixel " << px << "," << py << " changed";
            }
    }
}

}  // namespace
