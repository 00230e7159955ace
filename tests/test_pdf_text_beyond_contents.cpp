// Text a reader sees, opens or can switch on beyond the glyphs of the page's
// own contents: what annotations and filled form fields draw, the notes of
// comments and the values of hidden fields, the replacement texts of marked
// content, and optional content that a viewer shows only when asked (a layer
// switched off, a visibility expression, a usage rule, a hidden form).
// Detection must find personal data there and the saved copy must not keep it.
#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>


namespace {

const std::string VISIBLE = "BT /F1 12 Tf 72 700 Td (Umowa najmu lokalu) Tj ET ";
const std::string DATA = "BT /F1 12 Tf 72 650 Td (PESEL 44051401359 jan.kowalski@example.pl) Tj ET";

struct Case {
    const char* name;
    std::string content;  // after the visible line
};

// Object 6 is switched off by the default configuration, 7 is on but hidden
// from viewing by its usage rule, 8 is an expression that hides while 9 is on.
std::string layered_file(const std::string& hidden) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R 9 0 R] /D << /OFF [6 0 R] "
                 "/AS [<< /Event /View /Category [/View] /OCGs [7 0 R] >>] >> >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << "
                 "/Font << /F1 5 0 R >> /XObject << /X1 10 0 R >> "
                 "/Properties << /off 6 0 R /view 7 0 R /none 8 0 R >> >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[6] = "<< /Type /OCG /Name (Wylaczona) >>";
    objects[7] = "<< /Type /OCG /Name (Tylko druk) /Usage << /View << /ViewState /OFF >> >> >>";
    objects[8] = "<< /Type /OCMD /OCGs [9 0 R] /P /AllOff >>";
    objects[9] = "<< /Type /OCG /Name (Wlaczona) >>";
    streams[4] = {"", VISIBLE + hidden};
    streams[10] = {"/Type /XObject /Subtype /Form /BBox [0 0 595 842] /OC 6 0 R /Resources << /Font << /F1 5 0 R >> >>",
                   DATA};
    return fixtures::pdf_file(objects, streams);
}

QByteArray whole_file(const QString& path) { return QByteArray::fromStdString(inspect::whole_file_text(path)); }

// Anonymises `src` for PESEL numbers and e-mails as a batch run does: so
// many of each are blacked out, nothing of `gone` stays in any object or
// stream, and the visible line stays. Returns the written file, decoded.
QByteArray anonymize_and_check(const QString& src, int pesels, int emails,
                               std::initializer_list<const char*> gone = {"44051401359", "kowalski"}) {
    core::AnonymizeOptions options;
    options.categories = {core::Category::PESEL, core::Category::EMAIL};
    options.use_ner = false;
    core::AnonymizeSummary summary;
    const QString out = core::anonymize_file(src, options, &summary);
    EXPECT_EQ((summary.applied[{core::Category::PESEL, core::Source::REGEX}]), pesels);
    EXPECT_EQ((summary.applied[{core::Category::EMAIL, core::Source::REGEX}]), emails);
    const QByteArray written = whole_file(out);
    for (const char* text : gone) EXPECT_FALSE(written.contains(text)) << text;
    EXPECT_TRUE(fixtures::extract_page_text(out, 0).contains(QStringLiteral("Umowa najmu lokalu")));
    return written;
}

TEST(TextBeyondContents, DataAViewerCanSwitchOnIsFoundAndRemoved) {
    const Case cases[] = {
        {"layer switched off", "/OC /off BDC " + DATA + " EMC"},
        {"usage rule hides it from viewing", "/OC /view BDC " + DATA + " EMC"},
        {"visibility expression", "/OC /none BDC " + DATA + " EMC"},
        {"form of a layer switched off", "q /X1 Do Q"},
        {"nested inside a visible layer", "/OC /none BDC /OC /off BDC " + DATA + " EMC EMC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("warstwy.pdf"));
        ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(layered_file(c.content))));
        // The fixture really hides it: a viewer's default text has none of it.
        const QString shown = fixtures::extract_page_text(src, 0);
        ASSERT_TRUE(shown.contains(QStringLiteral("Umowa najmu"))) << shown.toStdString();
        ASSERT_FALSE(shown.contains(QStringLiteral("44051401359"))) << shown.toStdString();
        ASSERT_TRUE(whole_file(src).contains("44051401359"));

        anonymize_and_check(src, 1, 1);
    }
}

// A comment box and a filled form field, both drawn on the page, neither in
// its contents; sticky notes, whose text shows only when opened; a hidden
// field and a hidden comment box, never drawn. What they hold is found and
// goes with them; a note naming nobody stays.
TEST(TextBeyondContents, WhatAnnotationsFormFieldsAndNotesHoldIsFoundAndRemoved) {
    const std::string comment = "BT /F1 10 Tf 2 5 Td (PESEL 44051401359) Tj ET";
    const std::string field = "/Tx BMC BT /F1 10 Tf 2 5 Td (jan.kowalski@example.pl) Tj ET EMC";
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R 14 0 R] /DA (/F1 10 Tf 0 g) >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 8 0 R 10 0 R 11 0 R 12 0 R 13 0 R] >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[6] = "<< /Type /Annot /Subtype /FreeText /Rect [72 600 300 620] /Contents (Uwaga do umowy) "
                 "/DA (/F1 10 Tf 0 g) /AP << /N 7 0 R >> >>";
    objects[8] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (email) /V (jan.kowalski@example.pl) "
                 "/Rect [72 500 300 520] /P 3 0 R /DA (/F1 10 Tf 0 g) /AP << /N 9 0 R >> >>";
    objects[10] = "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] "
                  "/Contents (Uwaga:\\r\\nkontakt anna.nowak@example.pl, tel. w aktach) >>";
    objects[11] = "<< /Type /Annot /Subtype /Text /Rect [400 650 420 670] /Contents (Sprawdzic podpis) >>";
    objects[12] = "<< /Type /Annot /Subtype /Widget /Parent 14 0 R /Rect [72 400 300 420] /P 3 0 R /F 2 >>";
    // Its look says what its note says: one finding, not two.
    objects[13] = "<< /Type /Annot /Subtype /FreeText /Rect [72 300 300 320] /F 2 /DA (/F1 10 Tf 0 g) "
                  "/Contents (ola.wrona@example.pl) /AP << /N 15 0 R >> >>";
    objects[14] = "<< /FT /Tx /T (kontakt) /V (ewa.lis@example.pl) /Kids [12 0 R] >>";
    streams[4] = {"", VISIBLE};
    streams[7] = {"/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 5 0 R >> >>", comment};
    streams[9] = {"/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 5 0 R >> >>", field};
    streams[15] = {"/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 5 0 R >> >>",
                   "BT /F1 10 Tf 2 5 Td (ola.wrona@example.pl) Tj ET"};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("formularz.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    {
        // The user's search finds it too, where the page draws it.
        core::PdfDocument doc(src);
        const std::vector<core::RectT> hits = doc.search_rects_any(0, QStringLiteral("44051401359"));
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NEAR(hits[0].y1, 842 - 600 - 5, 4);  // display space: the box's bottom edge lies at 242
    }
    const QByteArray written =
        anonymize_and_check(src, 1, 4, {"44051401359", "kowalski", "nowak", "ewa.lis", "wrona"});
    EXPECT_TRUE(written.contains("Sprawdzic podpis"));
}

// A link leads where the page does not say: "Napisz do nas" to an e-mail
// (percent-encoded, as some writers store it), a register's address with a
// PESEL in its query, a remote document named after a person, a form's
// button. The targets
// are found and the links go, as does an action that writes to an address
// the page names. An e-mail written out and linked to itself is
// found once; a link to nobody's data stays.
TEST(TextBeyondContents, WhereLinksLeadIsFoundAndRemoved) {
    auto line = [](int y, const char* text) {
        return "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET ";
    };
    auto link = [](int y, const std::string& action) {
        return "<< /Type /Annot /Subtype /Link /Rect [72 " + std::to_string(y - 4) + " 300 " +
               std::to_string(y + 12) + "] /Border [0 0 0] /A " + action + " >>";
    };
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    // Opening the file writes to a person the page names: that action goes too.
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /OpenAction << /S /URI /URI (mailto:jan%2Ekowalski%40example.pl) >> "
                 "/AcroForm << /Fields [11 0 R] >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 7 0 R 8 0 R 9 0 R 10 0 R 11 0 R] >>";
    // A form's button that writes to the clerk.
    objects[11] = "<< /Type /Annot /Subtype /Widget /FT /Btn /Ff 65536 /T (wyslij) /Rect [400 100 500 130] /P 3 0 R "
                  "/A << /S /URI /URI (mailto:ewa.lis@example.pl) >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[6] = link(650, "<< /S /URI /URI (mailto:jan.kowalski@example.pl?subject=Umowa) >>");
    objects[7] = link(620, "<< /S /URI /URI (mailto:anna%2Enowak%40example.pl) >>");
    objects[8] = link(590, "<< /S /URI /URI (https://rejestr.example.pl/osoba?pesel=44051401359&typ=1) >>");
    objects[9] = link(560, "<< /S /URI /URI (https://www.example.pl/Regulamin_Jan_Nowak.html) >>");
    objects[10] = link(530, "<< /S /GoToR /D [0 /Fit] /F << /Type /Filespec /UF (akta/ola.wrona@example.pl.pdf) >> >>");
    streams[4] = {"", VISIBLE + line(650, "E-mail: jan.kowalski@example.pl") + line(620, "Napisz do nas") +
                          line(590, "Rejestr osob") + line(560, "Regulamin") + line(530, "Wzor umowy")};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("odnosniki.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    {
        // Of a web address only what may carry data is read: the query and
        // a segment with an '@' or a number, not the names of pages.
        core::PdfDocument doc(src);
        const QString text = doc.build_index(0).text;
        for (const char* part : {"anna.nowak@example.pl", "pesel 44051401359 typ 1", "akta/ola.wrona@example.pl.pdf"})
            EXPECT_TRUE(text.contains(QLatin1String(part))) << part << "\n" << text.toStdString();
        for (const char* part : {"rejestr", "Regulamin_Jan_Nowak", "Umowa"})
            EXPECT_EQ(text.count(QLatin1String(part)), part == std::string("Umowa") ? 1 : 0) << part;
    }
    const QByteArray written =
        anonymize_and_check(src, 1, 4, {"44051401359", "kowalski", "anna", "wrona", "ewa.lis"});
    EXPECT_TRUE(written.contains("https://www.example.pl/Regulamin_Jan_Nowak.html"));
}

// Official forms give a PESEL a comb field: one cell per digit, which the
// page's text reads as eleven separate digits. The value is found whole and
// goes with the field, and the cells drawn are found as the number too (two
// findings); a comb field holding no data keeps its value.
TEST(TextBeyondContents, ValueOfACombFieldIsFoundAndRemoved) {
    auto comb_look = [](const std::string& value) {
        std::string ap = "/Tx BMC BT /F1 10 Tf 7 5 Td";
        for (size_t k = 0; k < value.size(); ++k) ap += (k ? " 20 0 Td (" : " (") + value.substr(k, 1) + ") Tj";
        return ap + " ET EMC";
    };
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 220 20] /Resources << /Font << /F1 5 0 R >> >>";
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 8 0 R] /DA (/F1 10 Tf 0 g) >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 8 0 R] >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[6] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (pesel) /Ff 16777216 /MaxLen 11 /V (44051401359) "
                 "/Rect [72 600 292 620] /P 3 0 R /DA (/F1 10 Tf 0 g) /AP << /N 7 0 R >> >>";
    objects[8] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (sygnatura) /Ff 16777216 /MaxLen 6 /V (XC1234) "
                 "/Rect [72 500 292 520] /P 3 0 R /DA (/F1 10 Tf 0 g) /AP << /N 9 0 R >> >>";
    streams[4] = {"", VISIBLE + "BT /F1 12 Tf 72 630 Td (PESEL pacjenta:) Tj ET"};
    streams[7] = {form, comb_look("44051401359")};
    streams[9] = {form, comb_look("XC1234")};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("wniosek.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    const QByteArray written = anonymize_and_check(src, 2, 0, {"44051401359"});
    EXPECT_TRUE(written.contains("XC1234"));
}

// Looks of annotations the page does not draw but another viewer shows, on
// a click or once the annotation is unhidden: a hidden stamp, the pressed
// look of a stamp whose normal look names nobody, a widget of no field. The
// text in them is found and goes with them; a hidden look naming nobody
// stays.
TEST(TextBeyondContents, AppearancesThePageDoesNotDrawAreFoundAndRemoved) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 228 20] /Resources << /Font << /F1 5 0 R >> >>";
    auto says = [](const char* text) { return std::string("BT /F1 10 Tf 2 5 Td (") + text + ") Tj ET"; };
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 8 0 R 11 0 R 13 0 R] >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[6] = "<< /Type /Annot /Subtype /Stamp /Rect [72 600 300 620] /F 2 /AP << /N 7 0 R >> >>";
    objects[8] = "<< /Type /Annot /Subtype /Stamp /Rect [72 500 300 520] /AP << /N 9 0 R /D 10 0 R >> >>";
    objects[11] = "<< /Type /Annot /Subtype /Widget /Rect [72 400 300 420] /AP << /N 12 0 R >> >>";
    objects[13] = "<< /Type /Annot /Subtype /Stamp /Rect [72 300 300 320] /F 2 /AP << /N 14 0 R >> >>";
    streams[4] = {"", VISIBLE};
    streams[7] = {form, says("PESEL 44051401359")};
    streams[9] = {form, says("Zatwierdzono")};
    streams[10] = {form, says("jan.kowalski@example.pl")};
    streams[12] = {form, says("ewa.lis@example.pl")};
    streams[14] = {form, says("Kopia robocza")};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("wyglady.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
    // The fixture really hides them: a viewer's text of the page has none.
    const QString shown = fixtures::extract_page_text(src, 0);
    ASSERT_FALSE(shown.contains(QStringLiteral("44051401359")) || shown.contains(QStringLiteral("@"))) << shown.toStdString();

    const QByteArray written = anonymize_and_check(src, 1, 2, {"44051401359", "kowalski", "ewa.lis"});
    EXPECT_TRUE(written.contains("Kopia robocza"));
}

// Marked content may carry a replacement text for its glyphs (/ActualText,
// /Alt, /E): our extraction reads the glyphs, other readers copy the
// replacement. When the glyphs go, so must what stands for them, on the page
// and in the forms it draws, written inline or named in the resources (a
// file holding one there could not be saved at all: the check after saving
// found the number in it).
TEST(TextBeyondContents, ReplacementTextsOfRemovedGlyphsGoWithThem) {
    const std::string marked = "/Span << /ActualText (PESEL 44051401359) /Lang (pl) >> BDC " + DATA +
                               " EMC /Span << /Alt (44051401359) /E (jan.kowalski@example.pl) >> BDC EMC";
    struct MarkedCase {
        const char* name;
        std::string page;  // after the visible line
        std::string form;  // what form /X2 draws
    };
    const std::string named_in_form = "/Span /MC0 BDC " + DATA + " EMC";
    const MarkedCase cases[] = {
        {"on the page", marked, marked},
        {"in a form", "q /X2 Do Q", marked},
        {"named in the resources", "/Span /MC0 BDC " + DATA + " EMC", marked},
        {"named in a form's resources", "q /X2 Do Q", named_in_form},
    };
    for (const MarkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::ObjectBodies objects;
        fixtures::StreamBodies streams;
        objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
        objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                     "/Resources << /Font << /F1 5 0 R >> /XObject << /X2 6 0 R >> "
                     "/Properties << /MC0 << /ActualText (PESEL 44051401359) /Lang (pl) >> >> >> >>";
        objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
        streams[4] = {"", VISIBLE + c.page};
        streams[6] = {"/Type /XObject /Subtype /Form /BBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> "
                      "/Properties << /MC0 << /ActualText (44051401359) /Lang (pl) >> >> >>",
                      c.form};
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("znaczniki.pdf"));
        ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

        const QByteArray written = anonymize_and_check(src, 1, 1);
        EXPECT_TRUE(written.contains("/Lang")) << "other properties of the marked content stay";
    }
}

// The page text, search and the index read every layer; what the page draws
// is unchanged (the layer stays off on screen).
TEST(TextBeyondContents, TextIsReadFromEveryLayerWhileThePageDrawsTheVisibleOnes) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("warstwy.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, QByteArray::fromStdString(layered_file("/OC /off BDC " + DATA + " EMC"))));
    core::PdfDocument doc(src);
    EXPECT_TRUE(doc.page_text(0).contains(QStringLiteral("44051401359")));
    EXPECT_TRUE(doc.build_index(0).text.contains(QStringLiteral("jan.kowalski@example.pl")));
    EXPECT_FALSE(doc.search_rects_any(0, QStringLiteral("44051401359")).empty());

    // Nothing dark is drawn where the hidden line stands (y 650 from the
    // bottom: 192 from the top), while the visible line is drawn.
    const QImage page = fixtures::render_page(src, 0);
    auto dark_in_row_band = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 72; x < 400; ++x)
                if (qGray(page.pixel(x, y)) < 128) return true;
        return false;
    };
    EXPECT_TRUE(dark_in_row_band(132, 145));
    EXPECT_FALSE(dark_in_row_band(182, 195));
}

}  // namespace
