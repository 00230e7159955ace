// Checking a written file: a remnant in any text channel is reported with its
// page, category and channel; what the saver drew on purpose (bar labels,
// footer) and places the user chose to keep are not; a real save comes out
// clean and a save that skips a page's black-outs does not.
#include "core/pdf_engine.h"
#include "core/pdf_verify.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using core::Category;
using core::Channel;
using core::Finding;
using core::RectT;
using core::VerifyHit;

namespace {

// What a hand-written two-page file carries besides its plain text.
struct Extras {
    std::string catalog;   // entries added to the catalogue
    std::string page;      // entries added to page 1
    std::string resources; // entries added to page 1's resources
    std::string content;   // operators appended to page 1's content
    std::string page2;     // operators of page 2 (after its plain line)
    std::string trailer;   // entries added to the trailer
    std::map<int, std::string> objects;                              // numbers 9 and up
    std::map<int, std::pair<std::string, std::string>> streams;      // number -> (dict entries, data)
};

std::string pdf_text(const Extras& e) {
    std::map<int, std::string> objects = e.objects;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R " + e.catalog + " >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /Font << /F1 5 0 R >> " + e.resources + " >> " + e.page + " >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[7] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 8 0 R "
                 "/Resources << /Font << /F1 5 0 R >> >> >>";
    std::map<int, std::pair<std::string, std::string>> streams = e.streams;
    streams[4] = {"", "BT /F1 12 Tf 72 742 Td (Umowa zawarta dnia) Tj ET " + e.content};
    streams[8] = {"", "BT /F1 12 Tf 72 742 Td (Strona druga) Tj ET " + e.page2};

    return fixtures::pdf_file(objects, streams, e.trailer);
}

// "Jan Kowalski" drawn at (72, 700) in PDF space, as the page shows it.
const RectT NAME_AT_700{70, 128, 147, 146};
// The word "Umowa" of the first line.
const RectT UMOWA{71, 86, 113, 103};
// A blank part of the page.
const RectT BLANK{400, 700, 500, 720};
const std::string NAME_LINE = "BT /F1 12 Tf 72 700 Td (Jan Kowalski) Tj ET ";

Finding name_finding(int page, RectT rect, bool accepted = true) {
    Finding f(Category::IMIE_NAZWISKO, QStringLiteral("Jan Kowalski"), page, {rect});
    f.accepted = accepted;
    f.label = QStringLiteral("[OSOBA 1]");
    return f;
}

core::RedactionStyle pseudonym_style() {
    core::RedactionStyle s;
    s.mode = QStringLiteral("label");
    s.use_pseudonym = true;
    return s;
}

core::RedactionStyle stamp_style() {
    core::RedactionStyle s;
    s.mode = QStringLiteral("label");
    s.label_text = QStringLiteral("ZANONIMIZOWANO");
    return s;
}

std::string describe(const std::vector<VerifyHit>& hits) {
    std::string s;
    for (const VerifyHit& h : hits) {
        // Appended piece by piece: GCC 12 at -O2 warns falsely about "literal" + temporary string.
        s.append("(").append(std::to_string(h.page)).append(" ");
        s.append(h.category ? core::category_value(*h.category).toStdString() : std::string("-")).append(" ");
        s.append(core::channel_key(h.channel).toStdString()).append(") ");
    }
    return s;
}

class VerifyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    void TearDown() override {
        core::set_redaction_skip_page_for_testing(-1);
        core::set_verify_threads_for_testing(0);
    }
    QString write(const QString& name, const std::string& data) {
        const QString p = dir_.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data.data(), qint64(data.size()));
        return p;
    }
    // The save every path makes: sanitise and redact, footer, metadata, write.
    QString save(const QString& src, const std::vector<Finding>& findings, const core::RedactionStyle& style,
                 const core::FooterOptions& footer) {
        const QString out = dir_.filePath(QFileInfo(src).baseName() + QStringLiteral("_jawny.pdf"));
        core::PdfDocument doc(src);
        core::redact_document(doc, findings, style);
        doc.add_footer(footer);
        doc.clean_metadata();
        doc.save_anonymized(out);
        return out;
    }
    QTemporaryDir dir_;
};

TEST_F(VerifyTest, EveryChannelReportsItsRemnantAndNothingElse) {
    struct Case {
        const char* name;
        Extras extras;
        Finding finding;
        std::vector<VerifyHit> expected;
    };
    const auto hit = [](int page, Channel ch) { return VerifyHit{page, Category::IMIE_NAZWISKO, ch}; };
    std::vector<Case> cases;
    {
        Case c{"page text", {}, name_finding(0, BLANK), {hit(0, Channel::PAGE_TEXT)}};
        c.extras.content = NAME_LINE;
        cases.push_back(c);
    }
    {
        Case c{"invisible text, as under a scan", {}, name_finding(0, BLANK), {hit(0, Channel::PAGE_TEXT)}};
        c.extras.content = "BT 3 Tr /F1 12 Tf 72 700 Td (Jan Kowalski) Tj ET";
        cases.push_back(c);
    }
    {
        Case c{"hidden layer", {}, name_finding(0, BLANK), {hit(0, Channel::PAGE_TEXT)}};
        c.extras.catalog = "/OCProperties << /OCGs [9 0 R] /D << /OFF [9 0 R] >> >>";
        c.extras.resources = "/Properties << /oc1 9 0 R >>";
        c.extras.content = "/OC /oc1 BDC " + NAME_LINE + "EMC";
        c.extras.objects[9] = "<< /Type /OCG /Name (Warstwa) >>";
        cases.push_back(c);
    }
    {
        Case c{"words left under an area", {}, name_finding(0, UMOWA), {hit(0, Channel::AREA)}};
        cases.push_back(c);
    }
    {
        Case c{"annotation text, other case and blanks", {}, name_finding(0, BLANK), {hit(0, Channel::ANNOTATION)}};
        c.extras.page = "/Annots [10 0 R]";
        c.extras.objects[10] = "<< /Type /Annot /Subtype /Text /Rect [400 100 420 120] /Contents (Dane: jan   KOWALSKI) >>";
        cases.push_back(c);
    }
    {
        Case c{"link target", {}, name_finding(0, BLANK), {hit(0, Channel::LINK)}};
        c.extras.page = "/Annots [10 0 R]";
        c.extras.objects[10] = "<< /Type /Annot /Subtype /Link /Rect [72 600 200 612] "
                               "/A << /S /URI /URI (https://example.pl/Jan Kowalski) >> >>";
        cases.push_back(c);
    }
    {
        Case c{"link target named after the person", {}, name_finding(0, BLANK), {hit(0, Channel::LINK)}};
        c.extras.page = "/Annots [10 0 R]";
        c.extras.objects[10] = "<< /Type /Annot /Subtype /Link /Rect [72 600 200 612] /Dest (cite.jan kowalski_2020) >>";
        cases.push_back(c);
    }
    {
        Case c{"bookmark target given as a name", {}, name_finding(0, BLANK), {hit(-1, Channel::LINK)}};
        c.extras.catalog = "/Outlines 12 0 R";
        c.extras.objects[12] = "<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>";
        c.extras.objects[13] = "<< /Title (Zrodla) /Parent 12 0 R /Dest /Jan#20Kowalski >>";
        cases.push_back(c);
    }
    {
        Case c{"targets of an older file", {}, name_finding(0, BLANK), {hit(-1, Channel::LINK)}};
        c.extras.catalog = "/Dests << /Jan#20Kowalski [3 0 R /Fit] >>";
        cases.push_back(c);
    }
    {
        Case c{"form value", {}, name_finding(0, BLANK), {hit(-1, Channel::FORM)}};
        c.extras.catalog = "/AcroForm << /Fields [11 0 R] >>";
        c.extras.objects[11] = "<< /FT /Tx /T (imie) /V (Jan Kowalski) >>";
        cases.push_back(c);
    }
    {
        Case c{"bookmark", {}, name_finding(0, BLANK), {hit(-1, Channel::OUTLINE)}};
        c.extras.catalog = "/Outlines 12 0 R";
        c.extras.objects[12] = "<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>";
        c.extras.objects[13] = "<< /Title (Pan Jan Kowalski) /Parent 12 0 R >>";
        cases.push_back(c);
    }
    {
        Case c{"structure alternate text", {}, name_finding(0, BLANK), {hit(0, Channel::STRUCTURE)}};
        c.extras.catalog = "/StructTreeRoot 14 0 R";
        c.extras.objects[14] = "<< /Type /StructTreeRoot /K [15 0 R] >>";
        c.extras.objects[15] = "<< /Type /StructElem /S /Figure /P 14 0 R /Pg 3 0 R /Alt (Zdjecie: Jan Kowalski) >>";
        cases.push_back(c);
    }
    {
        Case c{"document information", {}, name_finding(0, BLANK), {hit(-1, Channel::INFO)}};
        c.extras.trailer = "/Info 16 0 R";
        c.extras.objects[16] = "<< /Author (Jan Kowalski) >>";
        cases.push_back(c);
    }
    {
        Case c{"XMP", {}, name_finding(0, BLANK), {hit(-1, Channel::XMP)}};
        c.extras.catalog = "/Metadata 17 0 R";
        c.extras.streams[17] = {"/Type /Metadata /Subtype /XML",
                                "<x:xmpmeta><dc:creator>Jan Kowalski</dc:creator></x:xmpmeta>"};
        cases.push_back(c);
    }
    {
        Case c{"attachment", {}, name_finding(0, BLANK), {hit(-1, Channel::ATTACHMENT)}};
        c.extras.catalog = "/Names << /EmbeddedFiles 18 0 R >>";
        c.extras.objects[18] = "<< /Names [(a.txt) 19 0 R] >>";
        c.extras.objects[19] = "<< /Type /Filespec /F (a.txt) /EF << /F 20 0 R >> >>";
        c.extras.streams[20] = {"/Type /EmbeddedFile", "Umowa: Jan Kowalski"};
        cases.push_back(c);
    }
    {
        Case c{"script", {}, name_finding(0, BLANK), {hit(-1, Channel::SCRIPT)}};
        c.extras.catalog = "/Names << /JavaScript 21 0 R >>";
        c.extras.objects[21] = "<< /Names [(init) << /S /JavaScript /JS (app.alert\\('Jan Kowalski'\\)) >>] >>";
        cases.push_back(c);
    }
    {
        Case c{"private application data", {}, name_finding(0, BLANK), {hit(-1, Channel::OTHER)}};
        c.extras.catalog = "/PieceInfo << /App << /Private (Jan Kowalski) >> >>";
        cases.push_back(c);
    }
    {
        // Shown on the page only by an annotation's appearance, in no string.
        Case c{"annotation appearance", {}, name_finding(0, BLANK), {hit(0, Channel::PAGE_TEXT)}};
        c.extras.page = "/Annots [22 0 R]";
        c.extras.objects[22] = "<< /Type /Annot /Subtype /Square /Rect [72 500 272 520] /AP << /N 23 0 R >> >>";
        c.extras.streams[23] = {"/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /F1 5 0 R >> >>",
                                "BT /F1 12 Tf 2 5 Td <4a616e204b6f77616c736b69> Tj ET"};
        cases.push_back(c);
    }
    {
        Case c{"second page", {}, name_finding(0, BLANK), {hit(1, Channel::PAGE_TEXT)}};
        c.extras.page2 = NAME_LINE;
        cases.push_back(c);
    }
    {
        Case c{"a word in a dictionary shaped like a character collection's, but not one", {},
               name_finding(0, BLANK), {hit(-1, Channel::OTHER)}};
        c.finding.text = QStringLiteral("Adobe");
        c.extras.resources = "/Extra 9 0 R";
        c.extras.objects[9] = "<< /Registry (Adobe) /Ordering (Identity) >>";
        cases.push_back(c);
    }
    // Nothing to report.
    {
        // Fixed names the fonts need, whatever was accepted.
        Case c{"a character collection's registry", {}, name_finding(0, BLANK), {}};
        c.finding.text = QStringLiteral("Adobe");
        c.extras.resources = "/Extra 9 0 R";
        c.extras.objects[9] = "<< /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>";
        cases.push_back(c);
    }
    {
        Case c{"a short finding is checked under its area only", {}, name_finding(0, BLANK), {}};
        c.finding.text = QStringLiteral("dn");
        cases.push_back(c);
    }
    {
        Case c{"the text nowhere", {}, name_finding(0, BLANK), {}};
        cases.push_back(c);
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(QStringLiteral("case.pdf"), pdf_text(c.extras));
        const core::VerifyResult r = core::verify_output(path, {c.finding});
        EXPECT_EQ(r.hits, c.expected) << describe(r.hits);
        EXPECT_EQ(r.clean(), c.expected.empty());
        // The summary names pages and categories, never the data.
        EXPECT_FALSE(core::verify_summary(r).contains(QStringLiteral("Kowalski")));
    }
}

// Removing a word joins its neighbours in the extracted text ("ran the
// action" reads "ran action" once "the" is cut out), which can spell a
// finding's text that never stood there ("an act"). Such a match, made of
// parts of words on both sides of a bar, is no remnant; whole words are.
TEST_F(VerifyTest, TextGluedAcrossABarIsNoRemnantButWholeWordsAre) {
    struct Case {
        const char* name;
        std::string line;  // drawn at baseline 700
        QString needle;
        RectT bar;
        bool remnant;
    };
    const std::string apart = "BT /F1 12 Tf 72 700 Td (ran) Tj 60 0 Td (action) Tj ET ";
    const RectT gap{95, 128, 125, 146};  // between "ran" (72-89) and "action" (132-)
    const Case cases[] = {
        {"ends of two words across a bar", apart, QStringLiteral("an act"), gap, false},
        {"whole words across a bar", apart, QStringLiteral("ran action"), gap, true},
        {"the same words without a bar between", apart, QStringLiteral("an act"), BLANK, true},
        {"a bar no wider than the blank between them", "BT /F1 12 Tf 72 700 Td (ran action) Tj ET ",
         QStringLiteral("an act"), RectT{89.8f, 128, 92.2f, 146}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extras e;
        e.content = c.line;
        const QString path = write(QStringLiteral("glued.pdf"), pdf_text(e));
        Finding needle(Category::IMIE_NAZWISKO, c.needle, 0, {BLANK});
        needle.accepted = true;
        Finding bar(Category::INNE, QString(), 0, {c.bar});
        bar.accepted = true;
        const core::VerifyResult r = core::verify_output(path, {needle, bar});
        const std::vector<VerifyHit> expected =
            c.remnant ? std::vector<VerifyHit>{{0, Category::IMIE_NAZWISKO, Channel::PAGE_TEXT}} : std::vector<VerifyHit>{};
        EXPECT_EQ(r.hits, expected) << describe(r.hits);
    }
}

TEST_F(VerifyTest, PlacesTheUserKeptAreNotRemnantsButUnfoundOnesAre) {
    Extras e;
    e.content = NAME_LINE;
    const QString path = write(QStringLiteral("kept.pdf"), pdf_text(e));
    // The same text accepted elsewhere and left unaccepted here: the user's choice.
    EXPECT_TRUE(core::verify_output(path, {name_finding(0, BLANK), name_finding(0, NAME_AT_700, false)}).clean());
    // An unaccepted finding somewhere else does not cover this place.
    const core::VerifyResult r = core::verify_output(path, {name_finding(0, BLANK), name_finding(1, NAME_AT_700, false)});
    EXPECT_EQ(r.hits, (std::vector<VerifyHit>{{0, Category::IMIE_NAZWISKO, Channel::PAGE_TEXT}}));
}

TEST_F(VerifyTest, OtherOccurrencesCoverEveryUnfoundPlaceOnce) {
    Extras e;
    e.content = NAME_LINE;
    e.page2 = NAME_LINE + "BT /F1 12 Tf 72 650 Td (jan  KOWALSKI) Tj ET";
    const QString path = write(QStringLiteral("twice.pdf"), pdf_text(e));
    core::PdfDocument doc(path);
    const std::vector<Finding> found{name_finding(0, NAME_AT_700)};
    const std::vector<Finding> more = core::other_occurrences(doc, found);
    ASSERT_EQ(more.size(), 2u);
    for (const Finding& f : more) {
        EXPECT_EQ(f.page, 1);
        EXPECT_EQ(f.category, Category::IMIE_NAZWISKO);
        EXPECT_TRUE(f.accepted);
        ASSERT_FALSE(f.rects.empty());
    }
    EXPECT_LT(std::min(more[0].rects[0].y0, more[1].rects[0].y0), 150);  // the line at 700
    EXPECT_GT(std::max(more[0].rects[0].y0, more[1].rects[0].y0), 170);  // the line at 650
    doc.close();

    std::vector<Finding> all = found;
    all.insert(all.end(), more.begin(), more.end());
    const QString out = save(path, all, {}, {});
    EXPECT_TRUE(core::verify_output(out, all).clean()) << describe(core::verify_output(out, all).hits);
}

// Cutting a found word out of a line joins its neighbours: with "Maria" gone,
// "Jan Maria Kowalski" reads "Jan Kowalski", a found text, so those words go
// too; pieces of words glued that way ("Lojan … Kowalskiego") are no such text
// and stay.
TEST_F(VerifyTest, WordsJoinedByARemovalAreBlackedOutToo) {
    Extras e;
    e.content = NAME_LINE;
    e.page2 = "BT /F1 12 Tf 72 650 Td (Jan Maria Kowalski) Tj ET BT /F1 12 Tf 72 600 Td (Lojan Maria Kowalskiego) Tj ET";
    const QString path = write(QStringLiteral("joined.pdf"), pdf_text(e));
    std::vector<Finding> findings{name_finding(0, NAME_AT_700)};
    {
        core::PdfDocument doc(path);
        const core::PageIndex& index = doc.build_index(1);
        const qsizetype at = index.text.indexOf(QStringLiteral("Maria"));
        ASSERT_GE(at, 0);
        Finding maria(Category::IMIE_NAZWISKO, QStringLiteral("Maria"), 1,
                      core::PdfDocument::rects_for_range(index, int(at), int(at + 5)));
        maria.accepted = true;
        findings.push_back(maria);
        const std::vector<Finding> more = core::other_occurrences(doc, findings);
        findings.insert(findings.end(), more.begin(), more.end());
    }
    const QString out = save(path, findings, {}, {});
    const core::VerifyResult r = core::verify_output(out, findings);
    EXPECT_TRUE(r.clean()) << describe(r.hits);

    core::PdfDocument written(out);
    const QString text = written.build_index(1).text;
    EXPECT_FALSE(text.contains(QStringLiteral("Maria"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\bJan\\b")))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\bKowalski\\b")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Lojan"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Kowalskiego"))) << text.toStdString();
}

// Every channel at once, as a document from the wild might carry them: after
// the save, nothing is left, and the labels and footer are not remnants.
TEST_F(VerifyTest, SavedFileIsCleanAndASkippedPageIsCaught) {
    Extras e;
    e.content = NAME_LINE;
    e.page2 = NAME_LINE;
    e.page = "/Annots [10 0 R 22 0 R 23 0 R]";
    // A link over the area that the structure tree also points at.
    e.objects[23] = "<< /Type /Annot /Subtype /Link /Rect [72 696 145 710] /A << /S /URI /URI (mailto:Jan Kowalski) >> >>";
    e.objects[10] = "<< /Type /Annot /Subtype /Text /Rect [400 100 420 120] /Contents (Dane: Jan Kowalski) >>";
    e.objects[22] = "<< /Type /Annot /Subtype /Link /Rect [72 600 200 612] /A << /S /URI /URI (http://x.pl/Jan Kowalski) >> >>";
    e.catalog = "/AcroForm << /Fields [11 0 R] >> /Outlines 12 0 R /StructTreeRoot 14 0 R /Metadata 17 0 R "
                "/Names << /EmbeddedFiles 18 0 R /JavaScript 21 0 R >> /PieceInfo << /App << /Private (Jan Kowalski) >> >>";
    e.objects[11] = "<< /FT /Tx /T (imie) /V (Jan Kowalski) >>";
    e.objects[12] = "<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>";
    e.objects[13] = "<< /Title (Pan Jan Kowalski) /Parent 12 0 R >>";
    e.objects[14] = "<< /Type /StructTreeRoot /K [15 0 R] >>";
    e.objects[15] = "<< /Type /StructElem /S /Link /P 14 0 R /Pg 3 0 R /Alt (Zdjecie: Jan Kowalski) "
                    "/K << /Type /OBJR /Obj 23 0 R >> >>";
    e.trailer = "/Info 16 0 R";
    e.objects[16] = "<< /Author (Jan Kowalski) >>";
    e.streams[17] = {"/Type /Metadata /Subtype /XML", "<x:xmpmeta>Jan Kowalski</x:xmpmeta>"};
    e.objects[18] = "<< /Names [(a.txt) 19 0 R] >>";
    e.objects[19] = "<< /Type /Filespec /F (a.txt) /EF << /F 20 0 R >> >>";
    e.streams[20] = {"/Type /EmbeddedFile", "Jan Kowalski"};
    e.objects[21] = "<< /Names [(init) << /S /JavaScript /JS (app.alert\\('Jan Kowalski'\\)) >>] >>";
    const QString src = write(QStringLiteral("all.pdf"), pdf_text(e));
    const std::vector<Finding> findings{name_finding(0, NAME_AT_700), name_finding(1, NAME_AT_700)};
    ASSERT_FALSE(core::verify_output(src, findings).clean());

    struct StyleCase {
        const char* name;
        core::RedactionStyle style;
    };
    const core::RedactionStyle pseudonym = pseudonym_style();
    const core::RedactionStyle stamp = stamp_style();
    for (const StyleCase& sc : {StyleCase{"box", {}}, StyleCase{"pseudonym", pseudonym}, StyleCase{"stamp", stamp}}) {
        SCOPED_TRACE(sc.name);
        const QString out = save(src, findings, sc.style, core::FooterOptions{});
        const core::VerifyResult r = core::verify_output(out, findings, {sc.style, core::FooterOptions{}});
        EXPECT_TRUE(r.clean()) << describe(r.hits);
    }

    core::set_redaction_skip_page_for_testing(1);
    const QString out = save(src, findings, stamp, core::FooterOptions{});
    const core::VerifyResult r = core::verify_output(out, findings, {stamp, core::FooterOptions{}});
    EXPECT_EQ(r.hits, (std::vector<VerifyHit>{{1, Category::IMIE_NAZWISKO, Channel::PAGE_TEXT},
                                              {1, Category::IMIE_NAZWISKO, Channel::AREA}}))
        << describe(r.hits);
    EXPECT_TRUE(core::verify_failure_message(r).startsWith(QStringLiteral("Wykryto pozostałości danych")));
    EXPECT_TRUE(core::verify_failure_message(r).contains(QStringLiteral("Strona 2")));
}

TEST_F(VerifyTest, LabelsOfTouchingBarsReadAsOneWordAreNoRemnantButLabelLettersAre) {
    // Two names side by side under bars that touch: the extraction reads
    // their labels as one word ("ZANONIMIZOWANOZANONIMIZOWANO"), which before
    // failed every save of such a page in the stamp style.
    Extras e;
    e.content = "BT /F1 12 Tf 72 700 Td (Jan Kowalski) Tj ET BT /F1 12 Tf 148 700 Td (Anna Nowak) Tj ET ";
    e.page2 = "BT /F1 12 Tf 72 700 Td (Anna) Tj ET ";
    const QString src = write(QStringLiteral("touching.pdf"), pdf_text(e));
    Finding first = name_finding(0, RectT{70, 128, 147.5f, 146});
    Finding second(Category::IMIE_NAZWISKO, QStringLiteral("Anna Nowak"), 0, {RectT{147.5f, 128, 215, 146}});
    second.accepted = true;
    second.label = QStringLiteral("[OSOBA 2]");
    // On page 2 the bar's page is left unredacted below: "Anna" stays under
    // it, made only of letters of the label, yet no label.
    Finding third(Category::IMIE_NAZWISKO, QStringLiteral("Anna Kowalska"), 1, {RectT{70, 128, 102, 146}});
    third.accepted = true;
    third.label = QStringLiteral("[OSOBA 3]");
    const std::vector<Finding> findings{first, second, third};

    const core::RedactionStyle pseudonym = pseudonym_style();
    const core::RedactionStyle stamp = stamp_style();
    for (const auto& [name, style] : {std::pair{"stamp", stamp}, std::pair{"pseudonym", pseudonym}}) {
        SCOPED_TRACE(name);
        const QString out = save(src, findings, style, core::FooterOptions{});
        const QString page = fixtures::extract_page_text(out, 0);
        EXPECT_FALSE(page.contains(QStringLiteral("Kowalski")) || page.contains(QStringLiteral("Nowak")))
            << page.toStdString();
        const core::VerifyResult r = core::verify_output(out, findings, {style, core::FooterOptions{}});
        EXPECT_TRUE(r.clean()) << describe(r.hits) << page.toStdString();
    }

    core::set_redaction_skip_page_for_testing(1);
    const QString out = save(src, findings, stamp, core::FooterOptions{});
    const core::VerifyResult r = core::verify_output(out, findings, {stamp, core::FooterOptions{}});
    EXPECT_EQ(r.hits, (std::vector<VerifyHit>{{1, Category::IMIE_NAZWISKO, Channel::AREA}})) << describe(r.hits);
}

TEST_F(VerifyTest, ALabelReadTogetherWithRightToLeftTextIsNoRemnant) {
    // The extraction puts a label drawn at the start of a right-to-left line
    // at the end of the line's text, as part of its last word: only the
    // letters on the bar count, and they are the label's.
    const QString src = QStringLiteral(KW_SHARED_DIR "/data/pdfs/hebrew_type3_rtl.pdf");
    if (!QFileInfo::exists(src)) GTEST_SKIP() << "no shared PDF corpus file " << src.toStdString();
    std::vector<Finding> findings;
    {
        core::PdfDocument doc(src);
        const core::PageIndex& index = doc.build_index(0);
        ASSERT_FALSE(index.words.empty());
        const core::WordSpan& w = index.words.front();  // "11:" and a Hebrew word, at the line's left end
        Finding f(Category::IMIE_NAZWISKO, index.text.mid(w.start, w.end - w.start), 0, {w.rect});
        f.accepted = true;
        f.label = QStringLiteral("[OSOBA 1]");
        findings.push_back(f);
    }
    const core::RedactionStyle pseudonym = pseudonym_style();
    const QString copy = dir_.filePath(QStringLiteral("rtl.pdf"));
    ASSERT_TRUE(QFile::copy(src, copy));
    const QString out = save(copy, findings, pseudonym, core::FooterOptions{});
    const core::VerifyResult r = core::verify_output(out, findings, {pseudonym, core::FooterOptions{}});
    EXPECT_TRUE(r.clean()) << describe(r.hits);

    core::set_redaction_skip_page_for_testing(0);
    const QString bad = save(copy, findings, pseudonym, core::FooterOptions{});
    const core::VerifyResult caught = core::verify_output(bad, findings, {pseudonym, core::FooterOptions{}});
    EXPECT_TRUE(std::any_of(caught.hits.begin(), caught.hits.end(),
                            [](const VerifyHit& h) { return h.page == 0 && h.channel == Channel::AREA; }))
        << describe(caught.hits);
}

TEST_F(VerifyTest, AnEarlierRevisionIsChecked) {
    Extras e;
    e.content = NAME_LINE;
    std::string data = pdf_text(e);
    const size_t prev = std::stoul(data.substr(data.rfind("startxref\n") + 10));
    // An incremental update that replaces page 1's content by one without the name.
    const std::string body = "BT /F1 12 Tf 72 742 Td (Umowa) Tj ET";
    const size_t obj = data.size();
    data += "4 0 obj\n<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream\nendobj\n";
    const size_t xref = data.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", obj);
    data += std::string("xref\n4 1\n") + entry + "trailer\n<< /Size 9 /Root 1 0 R /Prev " + std::to_string(prev) +
            " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const QString path = write(QStringLiteral("revised.pdf"), data);
    const core::VerifyResult r = core::verify_output(path, {name_finding(0, BLANK)});
    EXPECT_EQ(r.hits, (std::vector<VerifyHit>{{0, Category::IMIE_NAZWISKO, Channel::REVISION}})) << describe(r.hits);
    // Written out again, the file has one revision and is clean.
    const QString out = save(path, {name_finding(0, BLANK)}, {}, {});
    EXPECT_TRUE(core::verify_output(out, {name_finding(0, BLANK)}).clean());
}

// A file of `pages` pages, each headed "Strona N" and drawing content(N - 1)
// after; its resources name two layers: /off (switched off) and /none (a
// visibility expression hiding a layer that is on).
std::string many_pages(int pages, const std::function<std::string(int)>& content) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    std::string kids;
    for (int k = 0; k < pages; ++k) {
        const int page = 100 + 2 * k, body = page + 1;
        kids += std::to_string(page) + " 0 R ";
        objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(body) +
                        " 0 R /Resources << /Font << /F1 5 0 R >> /Properties << /off 9 0 R /none 10 0 R >> >> >>";
        streams[body] = {"", "BT /F1 12 Tf 72 742 Td (Strona " + std::to_string(k + 1) + ") Tj ET " + content(k)};
    }
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R 11 0 R] /D << /OFF [9 0 R] >> >> >>";
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[9] = "<< /Type /OCG /Name (Wylaczona) /Intent /Design >>";
    objects[10] = "<< /Type /OCMD /OCGs [11 0 R] /P /AllOff >>";
    objects[11] = "<< /Type /OCG /Name (Wlaczona) >>";
    return fixtures::pdf_file(objects, streams);
}

// Pages are read on several threads, each with its own copy of the file:
// every copy must show the hidden layers as the first does, and every page's
// remnants must reach the result, whichever thread read it.
TEST_F(VerifyTest, PagesReadOnSeveralThreadsReportWhatOneThreadDoes) {
    constexpr int PAGES = 120;
    // A layer switched off, a visibility expression that hides it while it
    // is on, or plain text.
    const QString path = write(QStringLiteral("many.pdf"), many_pages(PAGES, [](int k) {
        const std::string wrap = k % 3 == 0 ? "/OC /off BDC " : k % 3 == 1 ? "/OC /none BDC " : "";
        return wrap + NAME_LINE + (wrap.empty() ? "" : "EMC");
    }));

    // Every page holds the name; every fifth has it under an area too.
    std::vector<Finding> findings;
    std::vector<VerifyHit> expected;
    for (int k = 0; k < PAGES; ++k) {
        const bool under = k % 5 == 0;
        findings.push_back(name_finding(k, under ? NAME_AT_700 : BLANK));
        expected.push_back({k, Category::IMIE_NAZWISKO, Channel::PAGE_TEXT});
        if (under) expected.push_back({k, Category::IMIE_NAZWISKO, Channel::AREA});
    }
    std::sort(expected.begin(), expected.end(), [](const VerifyHit& a, const VerifyHit& b) {
        return std::tuple(a.page, int(*a.category), int(a.channel)) < std::tuple(b.page, int(*b.category), int(b.channel));
    });
    for (int threads : {1, 2, 4, 7}) {
        SCOPED_TRACE(threads);
        core::set_verify_threads_for_testing(threads);
        const core::VerifyResult r = core::verify_output(path, findings);
        EXPECT_EQ(r.hits, expected) << describe(r.hits);
    }
    core::set_verify_threads_for_testing(0);
}

// The search for other places runs over pages on several threads: every
// place is found once, in page order, on its own line.
TEST_F(VerifyTest, OtherOccurrencesOfALongDocumentComeInPageOrder) {
    constexpr int PAGES = 90;
    const QString path = write(QStringLiteral("long.pdf"), many_pages(PAGES, [](int k) {
        return NAME_LINE + (k % 4 == 0 ? "BT /F1 12 Tf 72 650 Td (jan  KOWALSKI) Tj ET" : "");
    }));
    core::PdfDocument doc(path);
    const std::vector<Finding> more = core::other_occurrences(doc, {name_finding(0, NAME_AT_700)});
    std::vector<std::pair<int, bool>> expected, got;  // page, on the line at 650
    for (int k = 0; k < PAGES; ++k) {
        if (k > 0) expected.emplace_back(k, false);
        if (k % 4 == 0) expected.emplace_back(k, true);
    }
    for (const Finding& f : more) {
        ASSERT_EQ(f.rects.size(), 1u);
        EXPECT_EQ(f.category, Category::IMIE_NAZWISKO);
        got.emplace_back(f.page, f.rects[0].y0 > 170);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(VerifyTest, UnreadableFileIsAnError) {
    const QString path = write(QStringLiteral("bad.pdf"), "not a pdf at all");
    EXPECT_THROW(core::verify_output(path, {name_finding(0, BLANK)}), core::PdfError);
    EXPECT_THROW(core::verify_output(dir_.filePath(QStringLiteral("missing.pdf")), {}), core::PdfError);
}

// Files from the wild with annotations, forms, attachments, layers,
// incremental updates and signatures: words of their first page taken as
// findings, every other place of them blacked out too, saved and checked.
TEST_F(VerifyTest, CorpusFilesComeOutCleanAndASkippedPageIsCaught) {
    const QString dir = QStringLiteral(KW_SHARED_DIR "/data/pdfs");
    if (!QFileInfo::exists(dir + QStringLiteral("/MANIFEST.tsv"))) GTEST_SKIP() << "no shared PDF corpus at " << dir.toStdString();
    const QStringList files{QStringLiteral("annots_openoffice.pdf"), QStringLiteral("acroform_libreoffice.pdf"),
                            QStringLiteral("pl_acroform_demo.pdf"),          QStringLiteral("attachments.pdf"),
                            QStringLiteral("optional_content_layers.pdf"),   QStringLiteral("freetext_incremental_updates.pdf"),
                            QStringLiteral("incremental_updates.pdf"),       QStringLiteral("signed.pdf"),
                            QStringLiteral("latex_14p_annotations.pdf"),     QStringLiteral("pl_faktura_itext.pdf")};
    int checked = 0;
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString src = dir + QLatin1Char('/') + name;
        if (!QFileInfo::exists(src)) continue;
        std::vector<Finding> findings;
        {
            core::PdfDocument doc(src);
            const core::PageIndex& index = doc.build_index(0);
            // Body words, from the middle of the page: a heading word may also
            // name a layer or a font, places no save rewrites.
            for (size_t k = index.words.size() / 2; k < index.words.size(); ++k) {
                const core::WordSpan& w = index.words[k];
                const QString word = index.text.mid(w.start, w.end - w.start);
                if (word.size() < 4 || !std::all_of(word.begin(), word.end(), [](QChar c) { return c.isLetter(); }))
                    continue;
                findings.emplace_back(Category::INNE, word, 0, std::vector<RectT>{w.rect});
                if (findings.size() == 4) break;
            }
            if (findings.empty()) continue;  // nothing readable to take
            const std::vector<Finding> more = core::other_occurrences(doc, findings);
            findings.insert(findings.end(), more.begin(), more.end());
        }
        const QString copy = dir_.filePath(name);
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(src, copy));
        const QString out = save(copy, findings, {}, core::FooterOptions{});
        const core::VerifyResult r = core::verify_output(out, findings, {{}, core::FooterOptions{}});
        EXPECT_TRUE(r.clean()) << describe(r.hits);

        core::FooterOptions no_footer;
        no_footer.enabled = false;
        core::set_redaction_skip_page_for_testing(0);
        const QString bad = save(copy, findings, {}, no_footer);
        core::set_redaction_skip_page_for_testing(-1);
        const core::VerifyResult caught = core::verify_output(bad, findings, {{}, no_footer});
        EXPECT_TRUE(std::any_of(caught.hits.begin(), caught.hits.end(),
                                [](const VerifyHit& h) { return h.page == 0 && h.channel == Channel::AREA; }))
            << describe(caught.hits);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "none of the listed corpus files is present";
}

}  // namespace
