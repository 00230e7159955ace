// The structure tree of a tagged page under areas blacked out by hand. Such
// an area has no text of its own to search for, yet the element of the
// marked content it covers may repeat that content (/ActualText, /E) or
// describe it (/Alt of a signature's picture), and readers copy those texts
// instead of the glyphs. They go with the content, from the element and the
// elements holding it, whether the page names its marked content inline or
// in its resources, or a form with structure parents of its own holds it
// (whose original, named by the structure, leaves the file too); elements
// of content the areas leave alone keep theirs.
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::Finding;
using core::PdfDocument;
using core::RectT;

namespace {

QByteArray stream(const QByteArray& dict, const QByteArray& data) {
    return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A 400 x 400 page (display y = 400 - page y). Marked content 0 is the
// title, 1 the number at display y ~290, 2 a signature's picture at display
// (50..150, 300..350), 3 a logo at (250..350, 20..70), 4 the number again,
// named in the resources, at display y ~190. A form, structure parents 1,
// shows the number as its marked content 0 at display x 250, y ~290. A
// picture the structure names by its object (/OBJR) lies at display
// (200..300, 180..200).
QByteArray tagged_pdf() {
    const QByteArray content = "/P << /MCID 0 >> BDC BT /F1 12 Tf 20 370 Td (Umowa najmu) Tj ET EMC\n"
                               "/Span << /MCID 1 >> BDC BT /F1 12 Tf 20 110 Td (44051401359) Tj ET EMC\n"
                               "/Figure << /MCID 2 >> BDC q 100 0 0 50 50 50 cm /Im Do Q EMC\n"
                               "/Figure << /MCID 3 >> BDC q 100 0 0 50 250 330 cm /Im Do Q EMC\n"
                               "/Span /MC4 BDC BT /F1 12 Tf 20 210 Td (44051401359) Tj ET EMC\n"
                               "q /Fm Do Q\n"
                               "q 100 0 0 20 200 200 cm /Im2 Do Q\n";
    const std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Contents 4 0 R /StructParents 0 /Resources << "
        "/Font << /F1 5 0 R >> /XObject << /Im 14 0 R /Fm 17 0 R /Im2 18 0 R >> /Properties << /MC4 << /MCID 4 >> >> >> >>",
        stream("", content),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /StructTreeRoot /K 7 0 R /ParentTree 13 0 R >>",
        "<< /Type /StructElem /S /Document /P 6 0 R /K [8 0 R 9 0 R 11 0 R 12 0 R 15 0 R 16 0 R 19 0 R] >>",
        "<< /Type /StructElem /S /P /P 7 0 R /Pg 3 0 R /K 0 /ActualText (Tytul umowy) >>",
        "<< /Type /StructElem /S /Sect /P 7 0 R /K 10 0 R /Alt (Sekcja z numerem 44051401359) >>",
        "<< /Type /StructElem /S /Span /P 9 0 R /Pg 3 0 R /K 1 /ActualText (44051401359) >>",
        "<< /Type /StructElem /S /Figure /P 7 0 R /Pg 3 0 R /K 2 /Alt (Podpis: Jan Kowalski) >>",
        "<< /Type /StructElem /S /Figure /P 7 0 R /Pg 3 0 R /K 3 /Alt (Logo firmy) >>",
        "<< /Nums [0 [8 0 R 10 0 R 11 0 R 12 0 R 15 0 R] 1 [16 0 R]] >>",
        stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
               QByteArray("\x00\xff\xff\x00", 4)),
        "<< /Type /StructElem /S /Span /P 7 0 R /Pg 3 0 R /K 4 /E (numer 44051401359) >>",
        "<< /Type /StructElem /S /Span /P 7 0 R /Pg 3 0 R /K << /Type /MCR /MCID 0 /Stm 17 0 R >> "
        "/ActualText (44051401359) >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 400 400] /StructParents 1 /Resources << /Font << /F1 5 0 R >> >>",
               "/Span << /MCID 0 >> BDC BT /F1 12 Tf 250 110 Td (44051401359) Tj ET EMC"),
        // A photograph of an ID, as one row of grey levels reading as the number.
        stream("/Type /XObject /Subtype /Image /Width 17 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
               "xx44051401359xxxx"),
        "<< /Type /StructElem /S /Figure /P 7 0 R /Pg 3 0 R /K << /Type /OBJR /Obj 18 0 R >> "
        "/Alt (Zdjecie dowodu Jana Kowalskiego) >>",
    };
    return fixtures::pdf_file(objects);
}

TEST(RedactStructure, ReplacementTextsOfContentBlackedOutByHandGo) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("otagowany.pdf"));
    const QString out = dir.filePath(QStringLiteral("otagowany_jawny.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, tagged_pdf()));
    const std::string source = inspect::whole_file_text(src);
    for (const char* text : {"44051401359", "Kowalski", "Tytul umowy", "Logo firmy"})
        ASSERT_NE(source.find(text), std::string::npos) << text;

    // By hand, as the page view adds them: no text to search for.
    const std::vector<RectT> areas = {
        {15, 280, 120, 295}, {40, 290, 100, 360}, {15, 180, 120, 195}, {245, 280, 330, 295}, {195, 175, 305, 205}};
    {
        PdfDocument doc(src);
        std::vector<Finding> findings;
        for (const RectT& r : areas) {
            findings.emplace_back(core::Category::INNE, QStringLiteral("(zaznaczenie ręczne)"), 0, std::vector<RectT>{r});
            findings.back().source = core::Source::MANUAL;
        }
        doc.apply_redactions(findings, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const std::string written = inspect::whole_file_text(out);
    EXPECT_EQ(written.find("44051401359"), std::string::npos)
        << "the number stayed: in a replacement text (its element, the section holding it, the resources' one, "
           "the form's one), in the original form or picture the structure names";
    EXPECT_EQ(written.find("Kowalski"), std::string::npos) << "a covered picture's description stayed";
    EXPECT_NE(written.find("Tytul umowy"), std::string::npos) << "the title's replacement text went";
    EXPECT_NE(written.find("Logo firmy"), std::string::npos) << "the logo's description went";
}

}  // namespace
