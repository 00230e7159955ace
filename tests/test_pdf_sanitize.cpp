// Sanitising with the redaction: after sanitise + redact + save, no channel
// of the file outside the page content carries an accepted finding's text,
// and what names no finding is still there.
#include "core/pdf_engine.h"
#include "core/pdf_sanitize.h"
#include "core/pdf_verify.h"
#include "support/contract_pdf.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using core::Finding;
using core::PdfDocument;
using core::RectT;
using kwtest::write_file;

namespace {

void quiet(void*, const char*) {}

fz_context* new_context() {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (ctx) fz_set_warning_callback(ctx, quiet, nullptr);
    return ctx;
}

// A hand-written PDF with personal data in every side channel: annotations
// (one over the redacted words, with a pop-up), links, an attachment, form
// fields (one outside the form's list), a signature, scripts, a template
// page only a script shows, a thumbnail, private application data, bookmarks
// and structure texts.
QByteArray side_channel_pdf() {
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Names << /JavaScript 20 0 R /EmbeddedFiles 21 0 R /Templates 64 0 R >> "
            "/OpenAction 22 0 R /PieceInfo << /App << /Private (Jan Kowalski) >> >> "
            "/AcroForm << /Fields [30 0 R 31 0 R 32 0 R 33 0 R] >> /Outlines 40 0 R /StructTreeRoot 50 0 R "
            // Private data of applications: an e-signing service's signers, and settings naming nobody.
            "/AWSDATA 60 0 R /XYZSettings << /Mode (draft) >> /AF [62 0 R] "
            // A certified signature and the signer's certificates kept for validation.
            "/Perms << /DocMDP 34 0 R >> /DSS << /Certs [63 0 R] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> /Thumb 6 0 R /PieceInfo << /App << /Private (x) >> >> /AF [62 0 R] "
            "/AA << /O << /S /JavaScript /JS (app.alert\\(1\\)) >> >> "
            "/Annots [10 0 R 11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R 17 0 R 30 0 R 31 0 R 32 0 R 33 0 R 35 0 R] >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {10, "<< /Type /Annot /Subtype /Text /Rect [%KOWALSKI%] /Contents (Uwaga) /Popup 11 0 R >>"},
        {11, "<< /Type /Annot /Subtype /Popup /Rect [200 600 300 700] /Parent 10 0 R >>"},
        {12, "<< /Type /Annot /Subtype /Text /Rect [400 100 420 120] /Contents (Dane: Jan  KOWALSKI) >>"},
        {13, "<< /Type /Annot /Subtype /Text /Rect [400 150 420 170] /Contents (Sprawdzic podpis) >>"},
        {14, "<< /Type /Annot /Subtype /Link /Rect [72 600 200 612] "
             "/A << /S /URI /URI (mailto:jan.kowalski@example.pl) >> >>"},
        {15, "<< /Type /Annot /Subtype /Link /Rect [72 580 200 592] "
             "/A << /S /URI /URI (https://example.org/regulamin) >> >>"},
        {16, "<< /Type /Annot /Subtype /Link /Rect [72 560 200 572] /A << /S /JavaScript /JS (app.alert\\(2\\)) >> >>"},
        {17, "<< /Type /Annot /Subtype /FileAttachment /Rect [500 100 520 120] "
             "/FS << /Type /Filespec /F (a.txt) /EF << /F 18 0 R >> >> >>"},
        {20, "<< /Names [(init) << /S /JavaScript /JS (app.alert\\(3\\)) >>] >>"},
        {21, "<< /Names [(a.txt) << /Type /Filespec /F (a.txt) /EF << /F 18 0 R >> >>] >>"},
        {22, "<< /S /JavaScript /JS (app.alert\\(4\\)) >>"},
        {30, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (imie) /V (Jan Kowalski) /Rect [72 400 250 420] /P 3 0 R >>"},
        {31, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (miasto) /V (Gdansk) /Rect [72 370 250 390] /P 3 0 R >>"},
        {32, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (numer) /V (44051401359) /Rect [%PESEL%] /P 3 0 R >>"},
        {33, "<< /Type /Annot /Subtype /Widget /FT /Sig /T (podpis) /V 34 0 R /Rect [300 300 400 340] /P 3 0 R >>"},
        // A field the form's list does not name: viewers still show its value.
        {35, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (nazwisko) /V (Pan Jan Kowalski) /Rect [72 340 250 360] "
             "/P 3 0 R >>"},
        {34, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /Name (Jan Kowalski) "
             "/Contents <3082> /ByteRange [0 0 0 0] >>"},
        {60, "<< /Signers 61 0 R >>"},
        // Files associated with the document and the page (an e-invoice's XML).
        {62, "<< /Type /Filespec /F (faktura.xml) /AFRelationship /Data /EF << /F 18 0 R >> >>"},
        {61, "<< /96 (E-SIGNED by Jan Kowalski) >>"},
        {40, "<< /Type /Outlines /First 41 0 R /Last 43 0 R /Count 4 >>"},
        {41, "<< /Title (Umowa) /Parent 40 0 R /Next 43 0 R /First 42 0 R /Last 44 0 R /Count 2 >>"},
        {42, "<< /Title (Strona Jana Kowalskiego) /Parent 41 0 R /Next 44 0 R >>"},
        {44, "<< /Title (Zalaczniki) /Parent 41 0 R /Prev 42 0 R >>"},
        {43, "<< /Title (Kontakt jan.kowalski@example.pl) /Parent 40 0 R /Prev 41 0 R >>"},
        {50, "<< /Type /StructTreeRoot /K [51 0 R 52 0 R 53 0 R 54 0 R] >>"},
        {51, "<< /Type /StructElem /S /Figure /P 50 0 R /Alt (Zdjecie: Jan Kowalski) >>"},
        {52, "<< /Type /StructElem /S /Span /P 50 0 R /ActualText (44051401359) >>"},
        {53, "<< /Type /StructElem /S /Figure /P 50 0 R /Alt (Logo firmy) >>"},
        {54, "<< /Type /StructElem /S /Sect /P 50 0 R /T (Dane Jana Kowalskiego) >>"},
        {64, "<< /Names [(wzor) 65 0 R] >>"},
        {65, "<< /Type /Template /MediaBox [0 0 595 842] /Contents 66 0 R /Resources << /Font << /F1 5 0 R >> >> >>"},
    };
    const std::string content = "BT /F1 12 Tf 72 742 Td (Jan Kowalski PESEL 44051401359 Gdansk) Tj ET";
    const std::map<int, std::string> streams = {
        {4, content},
        {6, std::string("\x80", 1)},
        {18, "Jan Kowalski 44051401359"},
        {63, "CN=Jan Kowalski, serialNumber=PNOPL-44051401359"},
        {66, "BT /F1 12 Tf 72 742 Td (PESEL 44051401359) Tj ET"},
    };
    const std::map<int, std::string> stream_dicts = {
        {4, ""}, {6, "/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "}, {18, "/Type /EmbeddedFile "},
        {63, ""}, {66, ""},
    };
    // Word boxes in PDF space (Helvetica 12, baseline 742): "Kowalski" and the number.
    const auto replace = [](std::string s, const std::string& key, const std::string& value) {
        const size_t p = s.find(key);
        if (p != std::string::npos) s.replace(p, key.size(), value);
        return s;
    };
    std::map<int, std::string> placed;
    for (const auto& [num, body] : objects)
        placed[num] = replace(replace(body, "%KOWALSKI%", "93 738 141 754"), "%PESEL%", "185 738 260 754");
    std::map<int, std::pair<std::string, std::string>> with_dicts;
    for (const auto& [num, data] : streams) with_dicts[num] = {stream_dicts.at(num), data};
    return QByteArray::fromStdString(fixtures::pdf_file(placed, with_dicts));
}

// Every object of the file as text and every stream decoded, in lower case.
std::string whole_file_text(const QString& path) {
    std::string all = inspect::whole_file_text(path);
    for (char& c : all) c = char(std::tolower(static_cast<unsigned char>(c)));
    return all;
}

// Sanitises `src` for `findings` and writes the result to `out`.
core::SanitizeReport sanitize_into(const QString& src, const std::vector<Finding>& findings, const QString& out) {
    PdfDocument doc(src);
    const core::SanitizeReport report = core::sanitize_document(doc, findings);
    doc.save_anonymized(out);
    return report;
}

struct AnnotSummary {
    std::string subtype, contents, uri, field, value;
    bool has_action = false;
};

std::vector<AnnotSummary> annotations_of(const QString& path) {
    std::vector<AnnotSummary> out;
    fz_context* ctx = new_context();
    if (!ctx) return out;
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    fz_var(cname);
    pdf_document* doc = nullptr;
    constexpr int MAX = 32;
    pdf_obj* annots[MAX] = {nullptr};
    int count = 0;
    fz_var(doc);
    fz_var(count);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, cname);
        pdf_obj* list = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Annots));
        const int n = pdf_array_len(ctx, list);
        for (int k = 0; k < n && count < MAX; ++k) annots[count++] = pdf_keep_obj(ctx, pdf_array_get(ctx, list, k));
    }
    fz_catch(ctx) { count = 0; }
    for (int k = 0; k < count; ++k) {
        fz_var(k);
        AnnotSummary s;
        const char *sub = "", *contents = "", *uri = "", *field = "", *value = "";
        int action = 0;
        fz_var(sub);
        fz_var(contents);
        fz_var(uri);
        fz_var(field);
        fz_var(value);
        fz_var(action);
        fz_try(ctx) {
            pdf_obj* a = annots[k];
            sub = pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)));
            contents = pdf_dict_get_text_string(ctx, a, PDF_NAME(Contents));
            uri = pdf_to_text_string(ctx, pdf_dict_getp(ctx, a, "A/URI"));
            field = pdf_dict_get_text_string(ctx, a, PDF_NAME(T));
            value = pdf_is_string(ctx, pdf_dict_get(ctx, a, PDF_NAME(V))) ? pdf_dict_get_text_string(ctx, a, PDF_NAME(V))
                                                                         : (pdf_dict_get(ctx, a, PDF_NAME(V)) ? "<dict>" : "");
            action = pdf_dict_get(ctx, a, PDF_NAME(A)) != nullptr;
        }
        fz_catch(ctx) {}
        s.subtype = sub;
        s.contents = contents;
        s.uri = uri;
        s.field = field;
        s.value = value;
        s.has_action = action != 0;
        out.push_back(s);
        pdf_drop_obj(ctx, annots[k]);
    }
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return out;
}

// Outline titles, depth first, each prefixed by its depth.
std::vector<std::string> outline_of(const QString& path) {
    std::vector<std::string> out;
    fz_context* ctx = new_context();
    if (!ctx) return out;
    fz_register_document_handlers(ctx);
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    fz_var(cname);
    fz_document* doc = nullptr;
    fz_outline* outline = nullptr;
    fz_var(doc);
    fz_var(outline);
    fz_try(ctx) {
        doc = fz_open_document(ctx, cname);
        outline = fz_load_outline(ctx, doc);
    }
    fz_catch(ctx) {}
    std::vector<std::pair<fz_outline*, int>> stack;
    for (fz_outline* o = outline; o; o = o->next) stack.push_back({o, 0});
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        auto [o, depth] = stack.back();
        stack.pop_back();
        out.push_back(std::to_string(depth) + ":" + (o->title ? o->title : ""));
        std::vector<std::pair<fz_outline*, int>> kids;
        for (fz_outline* c = o->down; c; c = c->next) kids.push_back({c, depth + 1});
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
    fz_drop_outline(ctx, outline);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return out;
}

// Where the links of page 1 (top to bottom) and then the bookmarks lead:
// page numbers from 0, -1 for a target that cannot be resolved.
std::vector<int> link_targets(const QString& path) {
    std::vector<int> out;
    fz_context* ctx = new_context();
    if (!ctx) return out;
    fz_register_document_handlers(ctx);
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    fz_var(cname);
    fz_document* doc = nullptr;
    fz_page* page = nullptr;
    fz_link* links = nullptr;
    fz_outline* outline = nullptr;
    fz_var(doc);
    fz_var(page);
    fz_var(links);
    fz_var(outline);
    std::vector<std::pair<float, std::string>> uris;
    fz_try(ctx) {
        doc = fz_open_document(ctx, cname);
        page = fz_load_page(ctx, doc, 0);
        links = fz_load_links(ctx, page);
        outline = fz_load_outline(ctx, doc);
    }
    fz_catch(ctx) {}
    for (fz_link* l = links; l; l = l->next) uris.emplace_back(l->rect.y0, l->uri ? l->uri : "");
    std::sort(uris.begin(), uris.end());
    for (fz_outline* o = outline; o; o = o->next) uris.emplace_back(0.0f, o->uri ? o->uri : "");
    for (const auto& [y, uri] : uris) {
        int number = -1;
        const char* curi = uri.c_str();
        fz_var(number);
        fz_try(ctx) {
            const fz_location loc = fz_resolve_link(ctx, doc, curi, nullptr, nullptr);
            number = fz_page_number_from_location(ctx, doc, loc);
        }
        fz_catch(ctx) { number = -1; }
        out.push_back(number);
    }
    fz_drop_outline(ctx, outline);
    fz_drop_link(ctx, links);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
    return out;
}

// Where the page's contents hold `word`. The index has them first; what the
// fixture's annotations draw comes after and is left to the sanitiser.
std::vector<RectT> word_rects(PdfDocument& doc, const QString& word) {
    const core::PageIndex& index = doc.build_index(0);
    for (const core::WordSpan& w : index.words)
        if (index.text.mid(w.start, w.end - w.start) == word) return {w.rect};
    return {};
}

// Streams no page or annotation look draws: forms under an application's
// private key, in the tree of named looks or the form fields' default
// resources, and applications' own data streams under a key of the
// catalogue, a page, an annotation or an image. No search of the pages and
// no check of the written file reads them, yet any tool lists what they
// hold. One holding a finding's text is emptied; a form the page draws, a
// comment's look, an undrawn form and a data stream naming nobody keep
// theirs.
TEST(PdfSanitize, StreamsNoPageDrawsLoseAFindingsText) {
    const std::string form_dict = "/Type /XObject /Subtype /Form /BBox [0 0 300 50] /Resources << /Font << /F1 5 0 R >> >>";
    struct Case {
        const char* name;
        std::string catalog, page, annot, image;  // where stream 6 (a form) or 11 (data) holding the number hangs
    };
    const Case cases[] = {
        {"form in the named looks", "/Names << /AP << /Names [(pieczatka) 6 0 R] >> >>", "", "", ""},
        {"form under a catalogue private key", "/AppStamp << /Form 6 0 R >>", "", "", ""},
        {"form in the form fields' default resources", "/AcroForm << /Fields [] /DR << /XObject << /St 6 0 R >> >> >>",
         "", "", ""},
        {"form under a page private key", "", "/AppStamp 6 0 R", "", ""},
        {"data under a catalogue private key", "/AppSignData 11 0 R", "", "", ""},
        {"data under a page private key", "", "/AppSignData 11 0 R", "", ""},
        {"data under an annotation's private key", "", "", "/AppSignData 11 0 R", ""},
        {"data under an image's private key", "", "", "", "/AppSignData 11 0 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::ObjectBodies objects;
        fixtures::StreamBodies streams;
        objects[1] = "<< /Type /Catalog /Pages 2 0 R /AppNotes << /Form 8 0 R /Data 12 0 R >> " + c.catalog + " >>";
        objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
        objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [9 0 R] "
                     "/Resources << /Font << /F1 5 0 R >> /XObject << /X1 7 0 R /Im 13 0 R >> >> " + c.page + " >>";
        objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
        objects[9] = "<< /Type /Annot /Subtype /Stamp /Rect [300 100 500 150] /AP << /N 10 0 R >> " + c.annot + " >>";
        streams[4] = {"", "BT /F1 12 Tf 72 700 Td (PESEL 44051401359) Tj ET q 1 0 0 1 72 500 cm /X1 Do Q "
                          "q 20 0 0 20 400 400 cm /Im Do Q"};
        streams[6] = {form_dict, "BT /F1 12 Tf 5 20 Td (Pieczatka 44051401359) Tj ET"};
        streams[7] = {form_dict, "BT /F1 12 Tf 5 20 Td (Wzor umowy) Tj ET"};
        streams[8] = {form_dict, "BT /F1 12 Tf 5 20 Td (Notatka bez danych) Tj ET"};
        streams[10] = {form_dict, "BT /F1 12 Tf 5 20 Td (Zatwierdzono) Tj ET"};
        streams[11] = {"", "signer=Podpisujacy;pesel=44051401359"};
        streams[12] = {"", "mode=wersja robocza"};
        streams[13] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 " +
                           c.image,
                       "\x80"};
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
        const std::string before = whole_file_text(src);
        ASSERT_TRUE(before.find("pieczatka 44051401359") != std::string::npos ||
                    before.find("pesel=44051401359") != std::string::npos);
        Finding pesel(core::Category::PESEL, QStringLiteral("44051401359"), 0, {RectT{70, 130, 200, 145}});
        pesel.accepted = true;
        {
            PdfDocument doc(src);
            core::sanitize_document(doc, {pesel});
            doc.apply_redactions({pesel}, core::RedactionStyle{});
            doc.save_anonymized(out);
        }
        const std::string text = whole_file_text(out);
        EXPECT_EQ(text.find("44051401359"), std::string::npos);
        for (const char* kept : {"wzor umowy", "notatka bez danych", "zatwierdzono", "mode=wersja robocza"})
            EXPECT_NE(text.find(kept), std::string::npos) << kept;
    }
}

// A viewer shows a page label's prefix in place of the page number. One
// naming a finding goes, keeping the numbering; one naming nobody stays.
// Before, such a file failed the check after saving and could not be
// anonymised.
TEST(PdfSanitize, PageLabelPrefixesNamingAFindingGoAndTheNumberingStays) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /PageLabels << /Kids [6 0 R] >> >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
    objects[7] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 8 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    objects[6] = "<< /Limits [0 1] /Nums [0 << /S /D /P (Jan Kowalski - ) >> 1 << /S /r /St 3 /P (Aneks ) >>] >>";
    streams[4] = {"", "BT /F1 12 Tf 72 700 Td (Jan Kowalski) Tj ET"};
    streams[8] = {"", "BT /F1 12 Tf 72 700 Td (Aneks do umowy) Tj ET"};
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("src.pdf"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
    Finding name(core::Category::IMIE_NAZWISKO, QStringLiteral("Jan Kowalski"), 0, {RectT{70, 130, 150, 145}});
    name.accepted = true;
    {
        PdfDocument doc(src);
        EXPECT_EQ(core::sanitize_document(doc, {name}).other_texts, 1);
        doc.apply_redactions({name}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const core::VerifyResult result = core::verify_output(out, {name}, core::VerifyOptions{});
    EXPECT_TRUE(result.clean()) << core::verify_summary(result).toStdString();
    const std::string text = whole_file_text(out);
    EXPECT_EQ(text.find("kowalski"), std::string::npos);
    EXPECT_NE(text.find("/p(aneks )"), std::string::npos) << "the label naming nobody went";
    EXPECT_NE(text.find("/st 3"), std::string::npos) << "the numbering went";
}

}  // namespace

TEST(PdfSanitize, NoSideChannelKeepsAnAcceptedFindingAndTheRestStays) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("side.pdf"));
    ASSERT_TRUE(write_file(src, side_channel_pdf()));
    const std::string before = whole_file_text(src);
    ASSERT_NE(before.find("kowalski"), std::string::npos) << "the fixture carries the data to begin with";
    ASSERT_NE(before.find("/thumb"), std::string::npos);
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    core::SanitizeReport report;
    {
        PdfDocument doc(src);
        Finding person(core::Category::IMIE_NAZWISKO, QStringLiteral("Kowalski"), 0,
                       word_rects(doc, QStringLiteral("Kowalski")));
        Finding pesel(core::Category::PESEL, QStringLiteral("44051401359"), 0,
                      word_rects(doc, QStringLiteral("44051401359")));
        Finding email(core::Category::EMAIL, QStringLiteral("jan.kowalski@example.pl"), 0, {});
        Finding rejected(core::Category::ADRES, QStringLiteral("Gdansk"), 0, word_rects(doc, QStringLiteral("Gdansk")));
        rejected.accepted = false;
        Finding tiny(core::Category::INNE, QStringLiteral("Jan"), 0, {});  // too short to match by text
        ASSERT_EQ(person.rects.size(), 1u);
        ASSERT_EQ(pesel.rects.size(), 1u);
        const std::vector<Finding> findings = {person, pesel, email, rejected, tiny};
        report = core::sanitize_document(doc, findings);
        doc.apply_redactions(findings, core::RedactionStyle{});
        doc.clean_metadata();
        doc.save_anonymized(out);
    }

    // Nothing of the accepted findings anywhere in the file, in any object or stream.
    const std::string all = whole_file_text(out);
    ASSERT_FALSE(all.empty());
    for (const char* needle : {"kowalski", "44051401359"}) EXPECT_EQ(all.find(needle), std::string::npos) << needle;
    // Scripts, attachments, thumbnails and private data are gone whatever they hold.
    for (const char* gone :
         {"/javascript", "/embeddedfile", "/thumb", "/pieceinfo", "app.alert", "/byterange", "/dss", "pnopl", "/templates"})
        EXPECT_EQ(all.find(gone), std::string::npos) << gone;

    // What names no accepted finding is still there.
    const std::vector<AnnotSummary> annots = annotations_of(out);
    std::vector<std::string> kinds;
    for (const AnnotSummary& a : annots) kinds.push_back(a.subtype + "|" + a.contents + a.uri + "|" + a.field + "=" + a.value);
    const std::vector<std::string> expected = {
        "Text|Sprawdzic podpis|=",
        "Link|https://example.org/regulamin|=",
        "Link||=",           // its script is gone, the link itself stays
        "Widget||imie=",     // the value naming the person is cleared
        "Widget||miasto=Gdansk",
        "Widget||podpis=",   // the signature's value is removed, the field stays empty
        "Widget||nazwisko=", // outside the form's list, cleared all the same
    };
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(outline_of(out), (std::vector<std::string>{"0:Umowa", "1:Zalaczniki"}));
    EXPECT_NE(all.find("logo firmy"), std::string::npos);
    EXPECT_NE(all.find("gdansk"), std::string::npos);
    EXPECT_EQ(all.find("/awsdata"), std::string::npos);
    EXPECT_NE(all.find("/xyzsettings"), std::string::npos);

    EXPECT_EQ(report.annotations, 3);      // the note over the name, the note naming him, the field over the number
    EXPECT_EQ(report.form_values, 3);
    EXPECT_EQ(report.links, 1);
    EXPECT_EQ(report.embedded_files, 4);   // the document's tree, the attachment annotation, two associations
    EXPECT_EQ(all.find("faktura.xml"), std::string::npos);
    EXPECT_EQ(report.scripts, 5);          // document, open action, page, link, template pages
    EXPECT_EQ(report.thumbnails, 1);
    EXPECT_EQ(report.piece_info, 3);       // the document's, the page's, the signing service's
    EXPECT_EQ(report.signatures, 3);       // the value, the certification entry, the validation store
    EXPECT_EQ(report.outline_entries, 2);
    EXPECT_EQ(report.structure_texts, 3);  // a figure's text, a replacement text, a section's title
}

// Names a LaTeX thesis gives its link targets ("cite.kowalski_umowa_2020",
// after a citation key) carry the cited person's name; so do a job ticket,
// the file name of an included figure and a font's list of glyph names.
// The names change the same way in the name tree and in every link and
// bookmark using them, so each still leads to its page.
TEST(PdfSanitize, TargetNamesAndOtherStringsNamingAFindingGoAndLinksStillLead) {
    struct Case {
        const char* name;
        std::string dests;    // catalogue entry holding the targets
        std::string to_name;  // the target named after the person, as links write it
        std::string to_other; // a target naming nobody
        std::vector<const char*> kept;
    };
    const Case cases[] = {
        {"name tree", "/Names << /Dests 20 0 R >>", "(cite.kowalski_umowa_2020)", "(sec.wstep)",
         {"sec.wstep", "cite.nowak_2019"}},
        {"dictionary of older files", "/Dests << /kowalski.stara [7 0 R /Fit] /wstep [3 0 R /XYZ 0 800 0] >>",
         "/kowalski.stara", "/wstep", {"/wstep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::map<int, std::string> objects = {
            {1, "<< /Type /Catalog /Pages 2 0 R " + c.dests +
                    " /Outlines 30 0 R /JT << /Cn [<< /CP (Jan Kowalski) >>] >> >>"},
            {2, "<< /Type /Pages /Kids [3 0 R 7 0 R] /Count 2 >>"},
            {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Annots [10 0 R 11 0 R] "
                "/Resources << /Font << /F1 5 0 R /F2 8 0 R >> /XObject << /Fm0 9 0 R >> >> >>"},
            {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 "
                "/LastChar 32 /Widths [278] /FontDescriptor 6 0 R >>"},
            {6, "<< /FontName /Helvetica /Flags 32 /CharSet (/numbersign/dollar/plus) >>"},
            {7, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"},
            {8, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 32 /LastChar 32 /Widths [600] "
                "/FontDescriptor 13 0 R >>"},
            {10, "<< /Type /Annot /Subtype /Link /Rect [72 700 200 712] /A << /S /GoTo /D " + c.to_name + " >> >>"},
            {11, "<< /Type /Annot /Subtype /Link /Rect [72 680 200 692] /Dest " + c.to_other + " >>"},
            {13, "<< /FontName /Courier /Flags 32 /CharSet (/space/plus) >>"},
            {20, "<< /Kids [21 0 R 22 0 R] >>"},
            {21, "<< /Limits [(cite.kowalski_umowa_2020) (cite.nowak_2019)] "
                 "/Names [(cite.kowalski_umowa_2020) [7 0 R /Fit] (cite.nowak_2019) [3 0 R /Fit]] >>"},
            {22, "<< /Limits [(sec.wstep) (sec.wstep)] /Names [(sec.wstep) [3 0 R /XYZ 0 800 0]] >>"},
            {30, "<< /Type /Outlines /First 31 0 R /Last 31 0 R /Count 1 >>"},
            {31, "<< /Title (Literatura) /Parent 30 0 R /Dest " + c.to_name + " >>"},
        };
        const std::map<int, std::pair<std::string, std::string>> streams = {
            {4, {"", "BT /F1 12 Tf 72 742 Td (Umowa) Tj ET q /Fm0 Do Q"}},
            {9, {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /PTEX.FileName (./skan_kowalski.pdf) "
                 "/PTEX.PageNumber 1 ",
                 "0 0 1 rg 0 0 10 10 re f"}},
        };
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("dests.pdf"));
        ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
        const std::vector<int> leads = {1, 0, 1};  // two links, then the bookmark
        ASSERT_EQ(link_targets(src), leads) << "the fixture's links lead where meant";
        const std::string before = whole_file_text(src);
        ASSERT_NE(before.find("kowalski"), std::string::npos);
        ASSERT_NE(before.find("dollar"), std::string::npos);

        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        core::SanitizeReport report;
        {
            PdfDocument doc(src);
            Finding person(core::Category::IMIE_NAZWISKO, QStringLiteral("Kowalski"), 0, {});
            Finding word(core::Category::IMIE_NAZWISKO, QStringLiteral("Dollar"), 0, {});  // wrongly found, but accepted
            person.accepted = word.accepted = true;
            report = core::sanitize_document(doc, {person, word});
            doc.save_anonymized(out);
        }
        const std::string all = whole_file_text(out);
        ASSERT_FALSE(all.empty());
        for (const char* gone : {"kowalski", "dollar", "/jt", "ptex."}) EXPECT_EQ(all.find(gone), std::string::npos) << gone;
        // What names no finding stays as it was.
        EXPECT_NE(all.find("/space/plus"), std::string::npos);
        for (const char* kept : c.kept) EXPECT_NE(all.find(kept), std::string::npos) << kept;
        EXPECT_EQ(link_targets(out), leads);
        EXPECT_EQ(report.destinations, 1);
        EXPECT_EQ(report.other_texts, 1);
        EXPECT_EQ(report.piece_info, 3);  // the job ticket, the figure's file name and page
    }
}

TEST(PdfSanitize, MatchingIgnoresCaseAndBlankRuns) {
    struct Case {
        QString text;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("  Jan\t\tKOWALSKI \n"), QStringLiteral("jan kowalski")},
        {QStringLiteral("ŁÓDŹ  Żółta"), QStringLiteral("łódź żółta")},
        // Every ASCII blank inside counts; other blanks only at the ends.
        {QStringLiteral("\u00A0Jan\v\f\r Nowak\u2028"), QStringLiteral("jan nowak")},
        {QStringLiteral("Jan\u00A0Nowak"), QStringLiteral("jan\u00A0nowak")},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(core::normalized_for_match(c.text), c.expected);
}

TEST(PdfSanitize, ADocumentWithoutSideChannelsIsLeftAlone) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("plain.pdf"));
    fixtures::write_pdf(src, {fixtures::lines_page({QStringLiteral("Jan Kowalski mieszka w Gdańsku")})});
    PdfDocument doc(src);
    Finding f(core::Category::IMIE_NAZWISKO, QStringLiteral("Kowalski"), 0, {RectT{90, 80, 160, 105}});
    EXPECT_EQ(core::sanitize_document(doc, {f}).total(), 0);
    doc.close();
    EXPECT_THROW(core::sanitize_document(doc, {f}), core::PdfError);
}

// Layers are often named after their author or subject. Before, a layer
// named after a found person made the check after saving fail, so such a
// file could not be anonymised at all.
TEST(PdfSanitize, LayerNamesAndConfigurationsNamingAFindingGoAndTheLayerStays) {
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R] "
            "/D << /Name (Widok Jana Kowalskiego) /Creator (Edytor 2.0) "
            "/Order [[(Uwagi J. Kowalskiego) 6 0 R] [(Grafika) 7 0 R]] /ON [6 0 R 7 0 R] >> "
            "/Configs [<< /Name (Druk) /Creator (Jan Kowalski) /OFF [7 0 R] >>] >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> /Properties << /L1 6 0 R /L2 7 0 R >> >> >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {6, "<< /Type /OCG /Name (Notatki - Jan KOWALSKI) "
            "/Usage << /CreatorInfo << /Creator (Jan Kowalski) /Subtype /Artwork >> >> >>"},
        {7, "<< /Type /OCG /Name (Rysunki) /Usage << /Language << /Lang (pl-PL) >> >> >>"},
    };
    const std::map<int, std::pair<std::string, std::string>> streams = {
        {4, {"", "BT /F1 12 Tf 72 742 Td (Umowa) Tj ET /OC /L1 BDC BT /F1 12 Tf 72 700 Td (Uwagi) Tj ET EMC "
                 "/OC /L2 BDC 0 0 1 rg 72 600 50 50 re f EMC"}},
    };
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("layers.pdf"));
    ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));
    ASSERT_NE(whole_file_text(src).find("kowalski"), std::string::npos);

    Finding person(core::Category::IMIE_NAZWISKO, QStringLiteral("Kowalski"), 0, {});
    person.accepted = true;
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const core::SanitizeReport report = sanitize_into(src, {person}, out);
    const std::string all = whole_file_text(out);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.find("kowalski"), std::string::npos);
    // The group stays a layer with a neutral name (a name is required); what
    // names nobody is kept.
    EXPECT_NE(all.find("warstwa 1"), std::string::npos);
    for (const char* kept : {"rysunki", "druk", "edytor 2.0", "pl-pl", "/type/ocg", "(grafika)"})
        EXPECT_NE(all.find(kept), std::string::npos) << kept;
    // Layer name, its usage data, the view's name and order label, the other view's creator.
    EXPECT_EQ(report.other_texts, 5);
    EXPECT_TRUE(core::verify_output(out, {person}).clean()) << core::verify_summary(core::verify_output(out, {person})).toStdString();
}

// A list field offers its options by name (a list of employees): the one
// naming a finding goes with the chosen value, in the field that holds the
// list above its widget, which the check after saving reads; the other
// options stay.
TEST(PdfSanitize, OptionsOfAListNamingAFindingGoAndTheOthersStay) {
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] /DA (/F1 10 Tf 0 g) >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {6, "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [72 600 292 620] /P 3 0 R >>"},
        {8, "<< /FT /Ch /Ff 131072 /T (pracownik) /V (Jan Kowalski) /I [1] /Kids [6 0 R] "
            "/Opt [(Anna Lis) [(jk) (Jan  KOWALSKI)] (Ewa Wrona)] >>"},
    };
    const std::map<int, std::pair<std::string, std::string>> streams = {
        {4, {"", "BT /F1 12 Tf 72 742 Td (Pracownik:) Tj ET"}},
    };
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("lista.pdf"));
    ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    Finding person(core::Category::IMIE_NAZWISKO, QStringLiteral("Jan Kowalski"), 0, {});
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const core::SanitizeReport report = sanitize_into(src, {person}, out);
    const std::string all = whole_file_text(out);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.find("kowalski"), std::string::npos);
    EXPECT_EQ(all.find("/i[1]"), std::string::npos) << "the chosen index went with its option";
    for (const char* kept : {"anna lis", "ewa wrona", "pracownik"}) EXPECT_NE(all.find(kept), std::string::npos) << kept;
    EXPECT_EQ(report.form_values, 2);  // the value and its option
    EXPECT_TRUE(core::verify_output(out, {person}).clean()) << core::verify_summary(core::verify_output(out, {person})).toStdString();
}

// A rich-text field keeps its value twice, the second time as XHTML in /RV;
// a long value may be a text stream. Both are read by the check after
// saving and go with the value.
TEST(PdfSanitize, RichTextAndStreamValuesOfAFieldGoWithIt) {
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R 9 0 R] /DA (/F1 10 Tf 0 g) >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 7 0 R] >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {6, "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [72 600 292 620] /P 3 0 R >>"},
        {7, "<< /Type /Annot /Subtype /Widget /Parent 9 0 R /Rect [72 500 292 520] /P 3 0 R >>"},
        {8, "<< /FT /Tx /Ff 33554432 /T (opis) /V (Jan Kowalski) /Kids [6 0 R] "
            "/RV (<body><p>Jan <b>Kowalski</b></p></body>) >>"},
        {9, "<< /FT /Tx /Ff 4096 /T (uwagi) /V 10 0 R /Kids [7 0 R] >>"},
    };
    const std::map<int, std::pair<std::string, std::string>> streams = {
        {4, {"", "BT /F1 12 Tf 72 742 Td (Wniosek) Tj ET"}},
        {10, {"", "Pacjent Jan Kowalski, skierowanie"}},
    };
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("pola.pdf"));
    ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    Finding person(core::Category::IMIE_NAZWISKO, QStringLiteral("Kowalski"), 0, {});
    // The check reads both, each on its own, as form data.
    const std::pair<std::string, std::string> alone[] = {
        {"<< /FT /Tx /T (opis) /Kids [6 0 R] /RV (<p>Jan <b>Kowalski</b></p>) >>", "<< /FT /Tx /T (uwagi) /Kids [7 0 R] >>"},
        {"<< /FT /Tx /T (opis) /Kids [6 0 R] >>", objects.at(9)},
    };
    for (const auto& [field8, field9] : alone) {
        SCOPED_TRACE(field8 + field9);
        std::map<int, std::string> other = objects;
        other[8] = field8;
        other[9] = field9;
        const QString path = dir.filePath(QStringLiteral("jedno.pdf"));
        ASSERT_TRUE(write_file(path, QByteArray::fromStdString(fixtures::pdf_file(other, streams))));
        const std::vector<core::VerifyHit> hits = core::verify_output(path, {person}).hits;
        EXPECT_TRUE(std::any_of(hits.begin(), hits.end(), [](const core::VerifyHit& h) {
            return h.channel == core::Channel::FORM;
        })) << core::verify_summary(core::verify_output(path, {person})).toStdString();
    }

    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const core::SanitizeReport report = sanitize_into(src, {person}, out);
    const std::string all = whole_file_text(out);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.find("kowalski"), std::string::npos);
    EXPECT_NE(all.find("(uwagi)"), std::string::npos) << "the fields stay, empty";
    EXPECT_EQ(report.form_values, 2);
    EXPECT_TRUE(core::verify_output(out, {person}).clean()) << core::verify_summary(core::verify_output(out, {person})).toStdString();
}

// A field with no widget on any page (left behind when its widget was
// deleted, or kept as data for scripts) shows its value nowhere, so no
// finding can name it, while any form tool reads it out: such values go
// whatever they hold. Fields a page shows keep theirs unless they name a
// finding.
TEST(PdfSanitize, ValuesOfFieldsNoPageShowsGo) {
    const std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R 9 0 R 10 0 R 12 0 R] /DA (/F1 10 Tf 0 g) >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 13 0 R] >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {6, "<< /Type /Annot /Subtype /Widget /Parent 8 0 R /Rect [72 600 292 620] /P 3 0 R >>"},
        {8, "<< /FT /Tx /T (numer) /V (Umowa 7/2026) /Kids [6 0 R] >>"},
        {9, "<< /FT /Tx /T (pesel) /V (44051401458) >>"},
        {10, "<< /T (osoba) /Kids [11 0 R] >>"},
        {11, "<< /FT /Tx /T (nazwisko) /Parent 10 0 R /V (Nowakowska) /DV (Nowakowska) >>"},
        {12, "<< /FT /Btn /Ff 49152 /T (zgoda) /V /Tak /Kids [13 0 R] >>"},
        {13, "<< /Type /Annot /Subtype /Widget /Parent 12 0 R /Rect [72 500 92 520] /P 3 0 R /AS /Tak >>"},
    };
    const std::map<int, std::pair<std::string, std::string>> streams = {
        {4, {"", "BT /F1 12 Tf 72 742 Td (Kontakt: jan.nowak@example.pl) Tj ET"}},
    };
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("pola.pdf"));
    ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    Finding mail(core::Category::EMAIL, QStringLiteral("jan.nowak@example.pl"), 0, {});
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const core::SanitizeReport report = sanitize_into(src, {mail}, out);
    const std::string all = whole_file_text(out);
    ASSERT_FALSE(all.empty());
    for (const char* gone : {"44051401458", "nowakowska"}) EXPECT_EQ(all.find(gone), std::string::npos) << gone;
    for (const char* kept : {"umowa 7/2026", "/v/tak", "(pesel)", "(nazwisko)"})
        EXPECT_NE(all.find(kept), std::string::npos) << kept;
    EXPECT_EQ(report.form_values, 2);
}

// A damaged or hostile file may hang one node under two parents at every
// level of a tree (bookmarks, structure, form fields, a name tree). A walk
// that goes down every path does 2^40 visits here and never ends: the save
// of such a file hung. Each node is seen once; what names a finding still
// goes wherever it hangs.
TEST(PdfSanitize, TreesSharingTheirNodesAreWalkedOnce) {
    constexpr int LEVELS = 40;
    std::map<int, std::string> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R /StructTreeRoot 300 0 R "
            "/AcroForm << /Fields [401 0 R] >> /Names << /Dests 501 0 R >> >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
            "/Resources << /Font << /F1 5 0 R >> >> >>"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"},
        {6, "<< /Type /Outlines /First 102 0 R /Last 103 0 R /Count 2 >>"},
        {300, "<< /Type /StructTreeRoot /K [301 0 R 301 0 R] >>"},
    };
    const auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
    for (int i = 1; i <= LEVELS; ++i) {
        const int a = 100 + 2 * i, b = a + 1;
        const std::string children =
            i < LEVELS ? " /First " + ref(a + 2) + " /Last " + ref(b + 2) + " /Count 2" : std::string();
        const std::string title = i < LEVELS ? "(Rozdzia\\263 " + std::to_string(i) + ")" : "(Jan Kowalski)";
        objects[a] = "<< /Title " + title + " /Next " + ref(b) + children + " >>";
        objects[b] = "<< /Title (Aneks " + std::to_string(i) + ") /Prev " + ref(a) + children + " >>";
        objects[300 + i] = i < LEVELS ? "<< /S /Sect /K [" + ref(301 + i) + " " + ref(301 + i) + "] >>"
                                      : "<< /S /Figure /Alt (Jan Kowalski) >>";
        objects[400 + i] = i < LEVELS ? "<< /T (f" + std::to_string(i) + ") /Kids [" + ref(401 + i) + " " + ref(401 + i) + "] >>"
                                      : "<< /FT /Tx /T (nazwisko) /V (Jan Kowalski) >>";
    }
    for (int i = 1; i <= 30; ++i)
        objects[500 + i] = i < 30 ? "<< /Kids [" + ref(501 + i) + " " + ref(501 + i) + "] >>"
                                  : "<< /Names [(Kowalski2020) [3 0 R /Fit]] >>";
    const std::map<int, std::pair<std::string, std::string>> streams = {
        {4, {"", "BT /F1 12 Tf 72 742 Td (Jan Kowalski) Tj ET"}},
    };
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("drzewa.pdf"));
    ASSERT_TRUE(write_file(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams))));

    Finding person(core::Category::IMIE_NAZWISKO, QStringLiteral("Kowalski"), 0, {});
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const core::SanitizeReport report = sanitize_into(src, {person}, out);
    EXPECT_EQ(report.outline_entries, 1);
    EXPECT_EQ(report.structure_texts, 1);
    const std::string all = whole_file_text(out);
    ASSERT_FALSE(all.empty());
    // The page's own text is the redaction's job; everything else has gone.
    const std::string page_text = "(jan kowalski) tj";
    std::string rest = all;
    for (size_t at; (at = rest.find(page_text)) != std::string::npos;) rest.erase(at, page_text.size());
    EXPECT_EQ(rest.find("kowalski"), std::string::npos);
    EXPECT_NE(all.find("aneks 40"), std::string::npos) << "the bookmarks naming nobody stay";
}
