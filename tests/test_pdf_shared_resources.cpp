// Pages that share one resource dictionary or inherit it from the page tree
// (LibreOffice gives the whole document one), and annotation looks that name
// it too. Redacting one page gives it a blanked copy of an image and its own
// copy of a form; the originals must not stay in the file through the
// dictionary the others still list, while what they draw stays with them.
// Nor may a form another page lists but never draws (what an edit left
// behind) keep text found and removed elsewhere, nor an original that only
// an application's private data or the form fields' default resources
// still name.
#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const std::string DATA = "BT /F1 12 Tf 72 650 Td (PESEL 44051401359 jan.kowalski@example.pl) Tj ET";
// Four pixels whose bytes spell a word: any copy of the unblanked image in
// the file shows it.
const std::string PHOTO = "ZDJECIE_ANNY";
const std::string LOGO = "LOGO";

struct Case {
    const char* name;
    std::string pages_extra;  // of the page tree node
    std::string page_resources;
    std::string catalog_extra = {};
};

std::string shared_file(const Case& c) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R " + c.catalog_extra + " >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 " + c.pages_extra + " >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R " + c.page_resources + " >>";
    objects[6] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R /Annots [8 0 R] " +
                 c.page_resources + " >>";
    objects[8] = "<< /Type /Annot /Subtype /Stamp /Rect [72 100 300 120] /AP << /N 9 0 R >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[10] = "<< /Font << /F1 5 0 R >> /XObject << /Im1 11 0 R /X1 12 0 R /Logo 13 0 R >> >>";
    // Page 1: the logo, a photo under the data line, the data in a form.
    streams[4] = {"", "q 40 0 0 40 500 760 cm /Logo Do Q BT /F1 12 Tf 72 700 Td (Umowa najmu lokalu) Tj ET "
                      "q 440 0 0 14 60 646 cm /Im1 Do Q q /X1 Do Q"};
    // Page 2: the logo and text of its own.
    streams[7] = {"", "q 40 0 0 40 500 760 cm /Logo Do Q BT /F1 12 Tf 72 700 Td (Strona druga) Tj ET"};
    const std::string image = "/Type /XObject /Subtype /Image /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8";
    streams[11] = {image + " /Width 4", PHOTO};
    streams[12] = {"/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>", DATA};
    streams[13] = {"/Type /XObject /Subtype /Image /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Width 4",
                   LOGO};
    streams[9] = {"/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources 10 0 R",
                  "BT /F1 10 Tf 2 5 Td (Zatwierdzono) Tj ET"};
    return fixtures::pdf_file(objects, streams);
}

TEST(SharedResources, OriginalsReplacedOnARedactedPageLeaveTheFile) {
    const Case cases[] = {
        {"one dictionary for every page", "", "/Resources 10 0 R"},
        {"inherited from the page tree", "/Resources 10 0 R", ""},
        {"named by an application's private data", "", "/Resources 10 0 R", "/AppCache [11 0 R 12 0 R]"},
        {"named by the form fields' default resources", "", "/Resources 10 0 R",
         "/AcroForm << /Fields [] /DR << /XObject << /A 11 0 R /B 12 0 R >> >> >>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("wspolne.pdf"));
        ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(shared_file(c))));
        ASSERT_TRUE(fixtures::extract_page_text(src, 0).contains(QStringLiteral("44051401359")));

        core::AnonymizeOptions options;
        options.categories = {core::Category::PESEL, core::Category::EMAIL};
        options.use_ner = false;
        core::AnonymizeSummary summary;
        const QString out = core::anonymize_file(src, options, &summary);
        EXPECT_EQ((summary.applied[{core::Category::PESEL, core::Source::REGEX}]), 1);

        const std::string written = inspect::whole_file_text(out);
        for (const std::string& gone : {std::string("44051401359"), std::string("kowalski"), PHOTO})
            EXPECT_EQ(written.find(gone), std::string::npos) << gone;
        // What the pages draw and nothing covers stays: the text, the
        // photo's pixels beside the line, the logo on both pages.
        EXPECT_TRUE(fixtures::extract_page_text(out, 0).contains(QStringLiteral("Umowa najmu lokalu")));
        EXPECT_TRUE(fixtures::extract_page_text(out, 1).contains(QStringLiteral("Strona druga")));
        // The stamp on page 2 still finds its font.
        EXPECT_TRUE(core::PdfDocument(out).build_index(1).text.contains(QStringLiteral("Zatwierdzono")));
        EXPECT_EQ(inspect::page_images(out, 0).size(), 2u);
        ASSERT_EQ(inspect::page_images(out, 1).size(), 1u);
        EXPECT_NE(written.find(LOGO), std::string::npos);
    }
}

TEST(SharedResources, WhatAPageListsButNeverDrawsLeavesTheFile) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> >>";
    objects[6] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R "
                 "/Resources << /Font << /F1 5 0 R >> /XObject << /X1 12 0 R /Logo 13 0 R >> >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    streams[4] = {"", "BT /F1 12 Tf 72 700 Td (Umowa najmu lokalu) Tj ET " + DATA};
    streams[7] = {"", "q 40 0 0 40 500 760 cm /Logo Do Q BT /F1 12 Tf 72 700 Td (Strona druga) Tj ET"};
    streams[12] = {"/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >>", DATA};
    streams[13] = {"/Type /XObject /Subtype /Image /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Width 4",
                   LOGO};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("pozostalosc.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
    ASSERT_FALSE(fixtures::extract_page_text(src, 1).contains(QStringLiteral("44051401359")));

    core::AnonymizeOptions options;
    options.categories = {core::Category::PESEL, core::Category::EMAIL};
    options.use_ner = false;
    const QString out = core::anonymize_file(src, options);
    const std::string written = inspect::whole_file_text(out);
    for (const char* gone : {"44051401359", "kowalski"}) EXPECT_EQ(written.find(gone), std::string::npos) << gone;
    EXPECT_TRUE(fixtures::extract_page_text(out, 1).contains(QStringLiteral("Strona druga")));
    EXPECT_EQ(inspect::page_images(out, 1).size(), 1u);
}

}  // namespace
