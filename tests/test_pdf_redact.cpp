// True redaction, proven on the written file: what lies under an accepted
// area cannot be extracted or seen, everything else stays, and the labels on
// the bars read back upright with their Polish letters.
#include "core/pdf_engine.h"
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

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <set>
#include <thread>

using core::Finding;
using core::PdfDocument;
using core::RectT;
using core::Rgb;

namespace {

// Owns one temporary directory; its files are removed when the Workspace goes, so a path from it
// is good only within the scope that made it.
class Workspace {
public:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Writes the pages as a PDF under the name and returns the full path.
    QString write(const QString& name, const std::vector<fixtures::PageSpec>& pages) const {
        const QString p = path(name);
        fixtures::write_pdf(p, pages);
        return p;
    }

private:
    QTemporaryDir dir_;
};

// Three lines with Polish letters; each word is looked up once per copy of the lines on a page.
const QStringList CONTRACT_LINES = {
    QStringLiteral("Pan Jan Kowalski PESEL 44051401359"),
    QStringLiteral("Pani Anna Nowak zamieszkała w Łodzi"),
    QStringLiteral("Przedsiębiorstwo Wielobranżowe Sprzedaż Hurtowa"),
};

// Display-space boxes of every word equal to `word`, as the engine's index has them.
std::vector<RectT> word_rects(PdfDocument& doc, int page, const QString& word) {
    // The spans' start and end count code points, so the text is cut as UTF-32; cutting the UTF-16
    // QString would shift at any character outside the BMP.
    std::vector<RectT> out;
    // Each matching word's box is copied into the result, so the vector does not depend on the
    // index staying alive.
    const core::PageIndex& index = doc.build_index(page);
    const std::u32string text = index.text.toStdU32String();
    for (const core::WordSpan& w : index.words)
        if (QString::fromStdU32String(text.substr(size_t(w.start), size_t(w.end - w.start))) == word)
            out.push_back(w.rect);
    return out;
}

// Builds a finding of category INNE covering every occurrence of the word, so a word printed twice
// on the page gives one finding with two boxes. A missing word records a failure but still returns
// the empty finding.
Finding finding_on(PdfDocument& doc, int page, const QString& word, bool accepted = true) {
    Finding f(core::Category::INNE, word, page, word_rects(doc, page, word));
    f.accepted = accepted;
    EXPECT_FALSE(f.rects.empty()) << "fixture word not found: " << word.toStdString();
    return f;
}

// Words of the reopened file through the engine's own word extraction.
QStringList engine_words(const QString& path) {
    // Reopens the file, so the words come from the saved bytes and not from the state of the
    // document that wrote them.
    PdfDocument doc(path);
    QStringList out;
    for (int i = 0; i < doc.page_count(); ++i) {
        const core::PageIndex index = doc._build_index_text(i);
        const std::u32string text = index.text.toStdU32String();
        for (const core::WordSpan& w : index.words)
            out << QString::fromStdU32String(text.substr(size_t(w.start), size_t(w.end - w.start)));
    }
    return out;
}

// Sum of the absolute differences of the three channels, each in 0..1, so it runs from 0 to 3;
// black against pure blue is 1.
double distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Page point times zoom, truncated, gives the pixel: at zoom 2 the point (100.4, 50) is pixel
// (200, 100). The channels come back scaled to 0..1.
Rgb pixel(const QImage& img, double x, double y, double zoom) {
    const QRgb p = img.pixel(int(x * zoom), int(y * zoom));
    return {qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f};
}

// Shrinks the box by d on every side, so samples stay clear of the antialiased edge of a bar.
RectT inset(RectT r, float d) { return {r.x0 + d, r.y0 + d, r.x1 - d, r.y1 - d}; }

// Distinct font objects the pages name under `name` in their resources.
std::set<int> font_objects(const QString& path, const char* name) {
    // MuPDF's try macros jump back with longjmp, so each local changed inside fz_try is marked
    // with fz_var to keep its value in fz_always and fz_catch. At most 64 pages are read; any
    // error ends with count 0 and so an empty set. A set counts a font shared by several pages
    // once.
    std::set<int> out;
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return out;
    const QByteArray file = QFile::encodeName(path);
    const char* cfile = file.constData();
    fz_var(cfile);
    pdf_document* doc = nullptr;
    int nums[64] = {0};
    int count = 0;
    fz_var(doc);
    fz_var(count);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, cfile);
        const int n = pdf_count_pages(ctx, doc);
        for (int i = 0; i < n && count < 64; ++i) {
            pdf_obj* page = pdf_lookup_page_obj(ctx, doc, i);
            // Resources are taken with inheritance, so a page that gets them from its page tree
            // parent counts too; a page without the name adds nothing.
            pdf_obj* f = pdf_dict_gets(ctx, pdf_dict_getp(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), "Font"), name);
            if (f) nums[count++] = pdf_to_num(ctx, f);
        }
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { count = 0; }
    fz_drop_context(ctx);
    for (int k = 0; k < count; ++k) out.insert(nums[k]);
    return out;
}

// MuPDF's own redaction of `areas` (display space) on page `page`, saved to `out`.
bool reference_redaction(const QString& src, const QString& out, int page, const std::vector<RectT>& areas) {
    // One redaction annotation per area, then MuPDF applies them with the option that blanks image
    // pixels under them and saves to out. Returns false on any MuPDF error, a missing page
    // included.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    fz_register_document_handlers(ctx);
    const QByteArray in = QFile::encodeName(src), to = QFile::encodeName(out);
    const char* cin = in.constData();
    const char* cto = to.constData();
    fz_var(cin);
    fz_var(cto);
    std::vector<fz_rect> rects;
    for (const RectT& r : areas) rects.push_back(fz_make_rect(r.x0, r.y0, r.x1, r.y1));
    const fz_rect* list = rects.data();
    const int count = int(rects.size());
    pdf_document* doc = nullptr;
    pdf_page* pg = nullptr;
    int ok = 1;
    fz_var(ok);
    fz_var(doc);
    fz_var(pg);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, cin);
        pg = pdf_load_page(ctx, doc, page);
        for (int k = 0; k < count; ++k) {
            pdf_annot* a = pdf_create_annot(ctx, pg, PDF_ANNOT_REDACT);
            pdf_set_annot_rect(ctx, a, list[k]);
            pdf_drop_annot(ctx, a);
        }
        pdf_redact_options opts{0, PDF_REDACT_IMAGE_PIXELS};
        pdf_redact_page(ctx, doc, pg, &opts);
        pdf_save_document(ctx, doc, cto, nullptr);
    }
    fz_always(ctx) {
        fz_drop_page(ctx, &pg->super);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) { ok = 0; }
    fz_drop_context(ctx);
    return ok != 0;
}

// Two pages drawing one shared form XObject whose text is `text`, at (72, 100)
// on each page (top-left coordinates), and a line of plain text below it.
bool write_shared_form_pdf(const QString& path, const char* text) {
    // The form is made once and both pages name the same object as /Fm1. The page moves it to y =
    // 742 from the bottom, which on an 842-point page is 100 from the top. snprintf cuts text that
    // does not fit the 256-byte buffer.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    const QByteArray to = QFile::encodeName(path);
    const char* cto = to.constData();
    char form_ops[256];
    std::snprintf(form_ops, sizeof form_ops, "BT /F1 12 Tf 0 0 Td (%s) Tj ET", text);
    const char* page_ops = "q 1 0 0 1 72 742 cm /Fm1 Do Q BT /F1 12 Tf 72 700 Td (Tekst strony) Tj ET";
    pdf_document* doc = nullptr;
    int ok = 1;
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        fz_font* font = fz_new_base14_font(ctx, "Helvetica");
        pdf_obj* f1 = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
        fz_drop_font(ctx, font);
        pdf_obj* form_res = pdf_new_dict(ctx, doc, 1);
        pdf_dict_putp(ctx, form_res, "Font/F1", f1);
        fz_buffer* fb = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(form_ops), strlen(form_ops));
        // The bounding box starts at -5 so descenders below the baseline at 0 are not clipped.
        pdf_obj* form = pdf_new_xobject(ctx, doc, fz_make_rect(0, -5, 300, 20), fz_identity, form_res, fb);
        fz_drop_buffer(ctx, fb);
        pdf_drop_obj(ctx, form_res);
        for (int i = 0; i < 2; ++i) {
            // Each page gets its own resource dictionary, but both hold the same font and form
            // objects.
            pdf_obj* res = pdf_new_dict(ctx, doc, 2);
            pdf_dict_putp(ctx, res, "Font/F1", f1);
            pdf_dict_putp(ctx, res, "XObject/Fm1", form);
            fz_buffer* pb = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(page_ops), strlen(page_ops));
            pdf_obj* pageobj = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, res, pb);
            pdf_insert_page(ctx, doc, -1, pageobj);
            pdf_drop_obj(ctx, pageobj);
            fz_drop_buffer(ctx, pb);
            pdf_drop_obj(ctx, res);
        }
        pdf_drop_obj(ctx, form);
        pdf_drop_obj(ctx, f1);
        pdf_save_document(ctx, doc, cto, nullptr);
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = 0; }
    fz_drop_context(ctx);
    return ok != 0;
}

// Two pages with one content stream object and one resource dictionary
// between them, as generators that merge identical objects write them.
bool write_shared_content_pdf(const QString& path) {
    // Both pages are made from the same resources and buffer; then the second page's /Contents is
    // set to the first's, so one stream object serves both.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return false;
    const QByteArray to = QFile::encodeName(path);
    const char* cto = to.constData();
    const char* ops = "BT /F1 12 Tf 72 742 Td (Wspolna tresc stron) Tj ET";
    pdf_document* doc = nullptr;
    int ok = 1;
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        fz_font* font = fz_new_base14_font(ctx, "Helvetica");
        pdf_obj* f1 = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
        fz_drop_font(ctx, font);
        // pdf_add_new_dict makes the dictionary an indirect object, so both pages point at one
        // dictionary rather than each holding a copy.
        pdf_obj* res = pdf_add_new_dict(ctx, doc, 1);
        // The _drop variant takes over the reference to f1, so f1 is not dropped again below.
        pdf_dict_putp_drop(ctx, res, "Font/F1", f1);
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(ops), strlen(ops));
        pdf_obj* first = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, res, buf);
        pdf_insert_page(ctx, doc, -1, first);
        pdf_obj* second = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 595, 842), 0, res, buf);
        pdf_dict_put(ctx, second, PDF_NAME(Contents), pdf_dict_get(ctx, first, PDF_NAME(Contents)));
        pdf_insert_page(ctx, doc, -1, second);
        pdf_drop_obj(ctx, first);
        pdf_drop_obj(ctx, second);
        pdf_drop_obj(ctx, res);
        fz_drop_buffer(ctx, buf);
        pdf_save_document(ctx, doc, cto, nullptr);
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = 0; }
    fz_drop_context(ctx);
    return ok != 0;
}

// A "scanned" page: one full-page image with OCR text drawn invisibly (text
// render mode 3) over it, as OCR programs leave it.
QByteArray ocr_scan_pdf() {
    // The 16x16 RGB image has every byte 0xC8, 200 of 255, about 0.784, the grey the test compares
    // with. It covers the whole 595 by 842 page, and the text over it stands on a baseline 100
    // points from the top.
    std::string pixels;
    for (int k = 0; k < 16 * 16; ++k) pixels += std::string("\xC8\xC8\xC8", 3);
    const std::string content =
        "q 595 0 0 842 0 0 cm /Im1 Do Q BT 3 Tr /F1 12 Tf 72 742 Td (Jan Kowalski PESEL 44051401359) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
            std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream",
    };
    fixtures::ObjectBodies numbered;
    // Objects are numbered from 1 in list order, so the references written above (2 0 R, 5 0 R and
    // so on) match.
    for (size_t k = 0; k < objects.size(); ++k) numbered[int(k + 1)] = objects[k];
    return QByteArray::fromStdString(fixtures::pdf_file(numbered));
}

// Words drawn with no advance, each in its own way: a font whose widths are
// all zero (what a damaged file whose font lost its metrics gives), and a
// horizontal scale of zero. Their text is still extracted.
QByteArray no_advance_pdf() {
    // F2 has 95 zero widths, one for each code from 32 to 126, so every glyph of the e-mail line
    // lands at x = 200. The third line's 0 Tz puts all its digits at x = 72. Tz belongs to the
    // text state and outlives ET, so the fourth line sets it back to 100.
    std::string widths;
    for (int k = 32; k <= 126; ++k) widths += "0 ";
    const std::string content =
        "BT /F1 12 Tf 72 742 Td (Umowa z dnia) Tj ET "
        "BT /F2 12 Tf 200 742 Td (jan@example.pl) Tj ET "
        "BT /F1 12 Tf 0 Tz 72 700 Td (44051401359) Tj ET "
        "BT /F1 12 Tf 100 Tz 72 650 Td (koniec umowy) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding /FirstChar 32 /LastChar 126 "
        "/Widths [" + widths + "] >>",
    };
    fixtures::ObjectBodies numbered;
    for (size_t k = 0; k < objects.size(); ++k) numbered[int(k + 1)] = objects[k];
    return QByteArray::fromStdString(fixtures::pdf_file(numbered));
}

}  // namespace

// For each geometry the fixture's lines are laid out in the unrotated page and the same lines are
// stamped upright, so each word stands there twice. Three accepted findings, each taking its label
// from another source, and one rejected finding are applied; the output is checked for text,
// words, label text and direction, label placement and bar colour.
TEST(PdfRedact, AcceptedWordsGoRejectedStayLabelsReadUprightOnEveryPageGeometry) {
    struct Case {
        int rotate;
        std::optional<RectT> crop;
    };
    // All four rotations without a crop box, and three of them with one, so the display-space
    // mapping is checked with and without an offset.
    const std::vector<Case> cases = {
        {0, std::nullopt}, {90, std::nullopt}, {180, std::nullopt}, {270, std::nullopt},
        {0, RectT{30, 50, 520, 700}}, {90, RectT{30, 50, 520, 700}}, {180, RectT{30, 50, 520, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << (c.crop ? " crop" : ""));
        // The fixture's lines are set in the unrotated page, so they run
        // sideways on a rotated one; the same lines stamped by us read upright
        // in the displayed page, as text in real rotated documents does.
        fixtures::PageSpec page = fixtures::lines_page(CONTRACT_LINES, 72, 120, 12, 24);
        page.rotate = c.rotate;
        page.crop = c.crop;
        Workspace ws;
        const QString raw = ws.write(QStringLiteral("raw.pdf"), {page});
        const QString src = ws.path(QStringLiteral("src.pdf"));
        const QString out = ws.path(QStringLiteral("out.pdf"));
        {
            PdfDocument doc(raw);
            for (int k = 0; k < CONTRACT_LINES.size(); ++k)
                ASSERT_TRUE(doc.add_text(0, {40, float(200 + 30 * k), 0, 0}, CONTRACT_LINES[k], 12, {0, 0, 0},
                                         QStringLiteral("serif:r"), 400));
            doc.save_anonymized(src);
        }
        // A word read upright has a box wider than tall, a sideways one taller than wide, so this
        // picks the stamped occurrence; only that box is used for the label checks.
        const auto upright = [](const std::vector<RectT>& rects) {
            for (const RectT& r : rects)
                if (r.width() > r.height()) return r;
            ADD_FAILURE() << "no upright occurrence";
            return RectT{};
        };

        // Label mode with pseudonyms: a finding with a label shows it, one without shows
        // label_text, and a custom label wins over both.
        core::RedactionStyle style;
        style.mode = QStringLiteral("label");
        style.use_pseudonym = true;
        style.label_text = QStringLiteral("ZANONIMIZOWANO");
        std::vector<Finding> findings;
        RectT person_area, pesel_area, company_area;
        {
            PdfDocument doc(src);
            Finding person = finding_on(doc, 0, QStringLiteral("Kowalski"));
            person.label = QStringLiteral("[OSOBA 1]");
            Finding pesel = finding_on(doc, 0, QStringLiteral("44051401359"));  // no pseudonym: the style's text
            Finding company = finding_on(doc, 0, QStringLiteral("Przedsiębiorstwo"));
            company.custom_label = QStringLiteral("Usunięto firmę");
            Finding rejected = finding_on(doc, 0, QStringLiteral("Nowak"), false);
            rejected.label = QStringLiteral("[OSOBA 2]");
            ASSERT_EQ(person.rects.size(), 2u);  // sideways and upright
            person_area = upright(person.rects);
            pesel_area = upright(pesel.rects);
            company_area = upright(company.rects);
            // The rejected finding is passed with the others; it must leave its word in place, and
            // its pseudonym must appear nowhere.
            findings = {person, rejected, pesel, company};
            doc.apply_redactions(findings, style);
            doc.add_footer(core::FooterOptions{});
            doc.clean_metadata();
            doc.save_anonymized(out);
        }

        const QString text = fixtures::extract_text(out);
        // Checked in two ways: MuPDF's plain extraction and the engine's own word index of the
        // reopened file.
        const QStringList words = engine_words(out);
        for (const QString& gone : {QStringLiteral("Kowalski"), QStringLiteral("44051401359"),
                                    QStringLiteral("Przedsiębiorstwo")}) {
            EXPECT_FALSE(text.contains(gone)) << gone.toStdString();
            EXPECT_FALSE(words.contains(gone)) << gone.toStdString();
        }
        // Words beside the removed ones on the same lines stay, and so does the rejected finding's
        // word.
        for (const QString& kept : {QStringLiteral("Nowak"), QStringLiteral("PESEL"), QStringLiteral("Jan"),
                                    QStringLiteral("Łodzi"), QStringLiteral("Wielobranżowe")})
            EXPECT_TRUE(words.contains(kept)) << kept.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("[OSOBA 2]")));

        const auto lines = inspect::page_lines(out, 0);
        const struct {
            RectT area;
            QString label;
        } labels[] = {{person_area, QStringLiteral("[OSOBA 1]")},
                      {pesel_area, QStringLiteral("ZANONIMIZOWANO")},
                      {company_area, QStringLiteral("Usunięto firmę")}};
        const QImage img = fixtures::render_page(out, 0, 2.0);
        for (const auto& l : labels) {
            SCOPED_TRACE(l.label.toStdString());
            // text_in reads what lies in the area, and the label must be exactly that. dir_x 1 and
            // dir_y 0 mean the label runs left to right in the displayed page; its box may pass
            // the area by half a point sideways and by a point up or down.
            EXPECT_EQ(inspect::text_in(lines, l.area), l.label);
            const inspect::Line* line = inspect::find_line(lines, l.label);
            ASSERT_NE(line, nullptr);
            EXPECT_NEAR(line->dir_x, 1.0, 1e-3);
            EXPECT_NEAR(line->dir_y, 0.0, 1e-3);
            EXPECT_GE(line->box.x0, l.area.x0 - 0.5);
            EXPECT_LE(line->box.x1, l.area.x1 + 0.5);
            EXPECT_GE(line->box.y0, l.area.y0 - 1.0);
            EXPECT_LE(line->box.y1, l.area.y1 + 1.0);
            // The bar itself, in the style's black, at a corner the label leaves free.
            EXPECT_LT(distance(pixel(img, l.area.x0 + 1, l.area.y1 - 1, 2.0), {0, 0, 0}), 0.1);
        }
    }
}

// Builds one finding from many areas, applies it with the engine and compares the whole extracted
// text with MuPDF's own redaction of the same areas on the same source.
TEST(PdfRedact, RemovesTheSameCharactersAsMuPdfsOwnRedaction) {
    // Areas over whole words, parts of words, word gaps, line edges, a sliver
    // and one touching a word only at its edge, on several page geometries.
    struct Geometry {
        int rotate;
        std::optional<RectT> crop;
        double size;
    };
    const std::vector<Geometry> geometries = {
        {0, std::nullopt, 11}, {90, std::nullopt, 11}, {0, RectT{20, 40, 560, 800}, 11}, {270, std::nullopt, 7},
        {0, std::nullopt, 20}};
    const QStringList lines = {
        QStringLiteral("Umowa zawarta w dniu 12.03.2024 w Gdańsku pomiędzy stronami"),
        QStringLiteral("Jan Kowalski PESEL 44051401359 zam. ul. Długa 5/7, 80-001 Gdańsk"),
        QStringLiteral("a firmą Przedsiębiorstwo Handlowe Żuraw sp. z o.o. NIP 5260250274"),
        QStringLiteral("rachunek PL61109010140000071219812874 e-mail jan.kowalski@example.pl"),
    };
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << "rotate " << g.rotate << (g.crop ? " crop" : "") << " size " << g.size);
        fixtures::PageSpec page = fixtures::lines_page(lines, 30, 120, g.size, g.size * 1.6);
        page.rotate = g.rotate;
        page.crop = g.crop;
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {page});
        std::vector<RectT> areas;
        {
            PdfDocument doc(src);
            // Whole boxes go first, of words 0, 3, 6 and so on.
            const core::PageIndex& index = doc.build_index(0);
            // Whole words, every third one.
            for (size_t k = 0; k < index.words.size(); k += 3) areas.push_back(index.words[k].rect);
            // The middle of a word, the gap after one, a sliver, an edge contact.
            const RectT w = index.words[4].rect;
            // The middle fifth of word 4, from 40% to 60% of its width, 2 points in from top and
            // bottom.
            areas.push_back({w.x0 + w.width() * 0.4f, w.y0 + 2, w.x0 + w.width() * 0.6f, w.y1 - 2});
            const RectT v = index.words[7].rect;
            // A 1.7-point strip from 0.3 to 2.0 points right of word 7, in the gap before the next
            // word.
            areas.push_back({v.x1 + 0.3f, v.y0, v.x1 + 2.0f, v.y1});
            const RectT u = index.words[10].rect;
            // A strip 0.2 points high across word 10 at half its height.
            areas.push_back({u.x0, u.y0 + u.height() / 2, u.x1, u.y0 + u.height() / 2 + 0.2f});
            const RectT t = index.words[13].rect;
            // Starts exactly on word 13's right edge, so the two touch along a line and share no
            // area.
            areas.push_back({t.x1, t.y0, t.x1 + 4, t.y1});
        }
        const QString ours = ws.path(QStringLiteral("ours.pdf"));
        const QString theirs = ws.path(QStringLiteral("theirs.pdf"));
        {
            PdfDocument doc(src);
            // Findings are accepted unless set otherwise, so this one is applied without touching
            // accepted.
            Finding f(core::Category::INNE, QString(), 0, areas);
            doc.apply_redactions({f}, core::RedactionStyle{});
            doc.save_anonymized(ours);
        }
        ASSERT_TRUE(reference_redaction(src, theirs, 0, areas));
        EXPECT_EQ(fixtures::extract_text(ours).toStdString(), fixtures::extract_text(theirs).toStdString());
        // Without this both files could be unchanged and still equal.
        EXPECT_NE(fixtures::extract_text(ours), fixtures::extract_text(src));
    }
}

// The form is drawn on both pages; the redaction on page 0 must remove the word from page 0's
// drawing of it, keep the rest of the form and the page's own line there, and leave page 1's
// drawing whole.
TEST(PdfRedact, TextInAFormSharedWithAnotherPageGoesOnlyWhereRedacted) {
    Workspace ws;
    const QString src = ws.path(QStringLiteral("form.pdf"));
    ASSERT_TRUE(write_shared_form_pdf(src, "Tajne dane formularza"));
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        const std::vector<RectT> rects = word_rects(doc, 0, QStringLiteral("Tajne"));
        ASSERT_EQ(rects.size(), 1u);
        Finding f(core::Category::INNE, QStringLiteral("Tajne"), 0, rects);
        doc.apply_redactions({f}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const QString first = fixtures::extract_page_text(out, 0);
    EXPECT_FALSE(first.contains(QStringLiteral("Tajne")));
    EXPECT_TRUE(first.contains(QStringLiteral("dane formularza")));
    EXPECT_TRUE(first.contains(QStringLiteral("Tekst strony")));
    EXPECT_TRUE(fixtures::extract_page_text(out, 1).contains(QStringLiteral("Tajne dane formularza")));
}

// The two pages share one content stream; the redaction, its label and the stamped text on page 0
// must all stay off page 1, which keeps the full shared line.
TEST(PdfRedact, ContentSharedWithAnotherPageIsCutForTheRedactedPageOnly) {
    Workspace ws;
    const QString src = ws.path(QStringLiteral("shared.pdf"));
    ASSERT_TRUE(write_shared_content_pdf(src));
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        Finding f = finding_on(doc, 0, QStringLiteral("Wspolna"));
        f.custom_label = QStringLiteral("Ukryto");
        doc.apply_redactions({f}, core::RedactionStyle{});
        doc.add_text(0, {72, 300, 0, 0}, QStringLiteral("Tylko pierwsza"));
        doc.save_anonymized(out);
    }
    const QString first = fixtures::extract_page_text(out, 0);
    EXPECT_FALSE(first.contains(QStringLiteral("Wspolna")));
    EXPECT_TRUE(first.contains(QStringLiteral("Ukryto")));
    EXPECT_TRUE(first.contains(QStringLiteral("Tylko pierwsza")));
    const QString second = fixtures::extract_page_text(out, 1);
    EXPECT_TRUE(second.contains(QStringLiteral("Wspolna tresc stron")));
    EXPECT_FALSE(second.contains(QStringLiteral("Ukryto")));
    EXPECT_FALSE(second.contains(QStringLiteral("Tylko pierwsza")));
}

// The OCR word has no visible glyphs, yet its box is still an area: its text goes and the scan
// pixels under it change, while the other OCR word stays.
TEST(PdfRedact, InvisibleOcrTextOverAScanIsRemovedAndItsPixelsBlanked) {
    Workspace ws;
    const QString src = ws.path(QStringLiteral("scan.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, ocr_scan_pdf()));
    const QString out = ws.path(QStringLiteral("out.pdf"));
    RectT area;
    {
        PdfDocument doc(src);
        const Finding person = finding_on(doc, 0, QStringLiteral("Kowalski"));
        ASSERT_FALSE(person.rects.empty());
        area = person.rects.front();
        doc.apply_redactions({person}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const QStringList words = engine_words(out);
    EXPECT_FALSE(words.contains(QStringLiteral("Kowalski")));
    EXPECT_TRUE(words.contains(QStringLiteral("44051401359")));
    const auto images = inspect::page_images(out, 0);
    ASSERT_EQ(images.size(), 1u);
    // The centre of the word's box must differ from the grey by more than 0.5, while (300, 600),
    // far from it, stays within 0.05 of the grey.
    const double cx = (area.x0 + area.x1) / 2, cy = (area.y0 + area.y1) / 2;
    EXPECT_GT(distance(images.front().at_point(cx, cy), {0.784f, 0.784f, 0.784f}), 0.5);
    EXPECT_LT(distance(images.front().at_point(300, 600), {0.784f, 0.784f, 0.784f}), 0.05);
}

TEST(PdfRedact, CharactersWithNoAdvanceGoWithTheirArea) {
    // A glyph box of no width has no inside: before, no area ever overlapped
    // it and the text stayed in the output. (The extraction cuts such words
    // into pieces, so the areas are drawn over where they stand.)
    Workspace ws;
    const QString src = ws.path(QStringLiteral("flat.pdf"));
    ASSERT_TRUE(kwtest::write_file(src, no_advance_pdf()));
    const QString before = fixtures::extract_text(src);
    ASSERT_TRUE(before.contains(QStringLiteral("jan@")) && before.contains(QStringLiteral("0"))) << before.toStdString();
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        // Baselines 742 and 700 from the bottom: 100 and 142 from the top.
        Finding mail(core::Category::EMAIL, QStringLiteral("jan@example.pl"), 0, {RectT{190, 88, 240, 104}});
        // All e-mail glyphs stand at x = 200 and all digits at x = 72, so boxes from 190 to 240
        // and from 60 to 90 cover them; 88 to 104 and 130 to 146 reach 12 points above and 4 below
        // each baseline.
        Finding number(core::Category::PESEL, QStringLiteral("44051401359"), 0, {RectT{60, 130, 90, 146}});
        mail.accepted = number.accepted = true;
        doc.apply_redactions({mail, number}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const QString text = fixtures::extract_text(out);
    // Any leftover piece fails, however the extraction cut the words.
    for (const QString& gone : {QStringLiteral("@"), QStringLiteral("exam"), QStringLiteral("ple"), QStringLiteral("4"),
                                QStringLiteral("0")})
        EXPECT_FALSE(text.contains(gone)) << gone.toStdString() << " in " << text.toStdString();
    for (const QString& kept : {QStringLiteral("Umowa z dnia"), QStringLiteral("koniec umowy")})
        EXPECT_TRUE(text.contains(kept)) << text.toStdString();
}

// Each case sets one finding's pseudonym, custom label and custom mode, and the text expected
// inside its box, where empty means a bare bar. The three runs use a label style with pseudonyms
// and "UKRYTO", the default box style with the same text, and a label style with no text.
TEST(PdfRedact, LabelTextFollowsModePseudonymAndOverrides) {
    struct Case {
        const char* name;
        QString word;
        QString label;                       // the finding's pseudonym
        // An optional holding an empty string counts as no custom label: that case expects the
        // pseudonym.
        std::optional<QString> custom_label;
        std::optional<QString> custom_mode;
        QString expected;                    // empty: a plain bar
    };
    struct Run {
        core::RedactionStyle style;
        std::vector<Case> cases;
    };
    core::RedactionStyle pseudonyms;
    pseudonyms.mode = QStringLiteral("label");
    pseudonyms.use_pseudonym = true;
    pseudonyms.label_text = QStringLiteral("UKRYTO");
    core::RedactionStyle boxes;  // mode "box"
    boxes.label_text = QStringLiteral("UKRYTO");
    core::RedactionStyle bare_labels;  // label mode, nothing to write
    bare_labels.mode = QStringLiteral("label");

    const std::vector<Run> runs = {
        {pseudonyms,
         {{"pseudonym", QStringLiteral("Aleksandrowicz"), QStringLiteral("[OSOBA 1]"), {}, {}, QStringLiteral("[OSOBA 1]")},
          {"empty pseudonym falls back to the style text", QStringLiteral("Bartoszewicz"), QString(), {}, {},
           QStringLiteral("UKRYTO")},
          {"box override, no custom label", QStringLiteral("Czartoryskiego"), QStringLiteral("[OSOBA 2]"), {},
           QStringLiteral("box"), QString()},
          {"box override with custom label", QStringLiteral("Dąbrowskiego"), QStringLiteral("[OSOBA 3]"),
           QStringLiteral("Zażółć"), QStringLiteral("box"), QStringLiteral("Zażółć")},
          {"empty custom label is no label", QStringLiteral("Engelmannowa"), QStringLiteral("[ADRES 2]"),
           QString(), {}, QStringLiteral("[ADRES 2]")}}},
        {boxes,
         {{"box mode ignores the pseudonym", QStringLiteral("Aleksandrowicz"), QStringLiteral("[OSOBA 1]"), {}, {},
           QString()},
          {"custom label drawn whatever the mode", QStringLiteral("Bartoszewicz"), QString(),
           QStringLiteral("Ściśle tajne"), {}, QStringLiteral("Ściśle tajne")},
          {"unknown mode is a box", QStringLiteral("Czartoryskiego"), QStringLiteral("[OSOBA 2]"), {},
           QStringLiteral("etykieta"), QString()}}},
        {bare_labels,
         {{"label mode, no pseudonym, no text", QStringLiteral("Aleksandrowicz"), QStringLiteral("[OSOBA 1]"), {},
           {}, QString()},
          {"label override uses the style text (empty)", QStringLiteral("Bartoszewicz"), QString(), {},
           QStringLiteral("label"), QString()}}},
    };
    const QStringList page_words = {QStringLiteral("Aleksandrowicz"), QStringLiteral("Bartoszewicz"),
                                    QStringLiteral("Czartoryskiego"), QStringLiteral("Dąbrowskiego"),
                                    QStringLiteral("Engelmannowa"), QStringLiteral("Fredrowska")};
    for (size_t r = 0; r < runs.size(); ++r) {
        Workspace ws;
        // A fresh workspace and source each run, one word per line.
        const QString src = ws.write(QStringLiteral("src.pdf"), {fixtures::lines_page(page_words, 72, 100, 14, 30)});
        const QString out = ws.path(QStringLiteral("out.pdf"));
        std::vector<RectT> areas;
        {
            PdfDocument doc(src);
            std::vector<Finding> findings;
            // Each finding covers its own word; the first box of each is kept to read the label
            // back.
            for (const Case& c : runs[r].cases) {
                Finding f = finding_on(doc, 0, c.word);
                f.label = c.label;
                f.custom_label = c.custom_label;
                f.custom_mode = c.custom_mode;
                areas.push_back(f.rects.front());
                findings.push_back(f);
            }
            doc.apply_redactions(findings, runs[r].style);
            doc.save_anonymized(out);
        }
        const auto lines = inspect::page_lines(out, 0);
        for (size_t k = 0; k < runs[r].cases.size(); ++k)
            EXPECT_EQ(inspect::text_in(lines, areas[k]), runs[r].cases[k].expected) << runs[r].cases[k].name;
        // The word no finding covers is untouched.
        EXPECT_NE(inspect::find_line(lines, QStringLiteral("Fredrowska")), nullptr);
    }
}

// A style fill colours every bar unless its finding has a custom fill: the first word's bar must
// be blue, the second's red.
TEST(PdfRedact, BarsTakeTheirOwnFillAndLabelColours) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"),
                                 {fixtures::lines_page({QStringLiteral("Aleksandrowicz Bartoszewicz")}, 72, 100, 14)});
    const QString out = ws.path(QStringLiteral("out.pdf"));
    RectT styled, custom;
    {
        PdfDocument doc(src);
        core::RedactionStyle style;
        style.fill = {0, 0, 1};
        Finding a = finding_on(doc, 0, QStringLiteral("Aleksandrowicz"));
        Finding b = finding_on(doc, 0, QStringLiteral("Bartoszewicz"));
        b.custom_fill = Rgb{1, 0, 0};
        styled = a.rects.front();
        custom = b.rects.front();
        doc.apply_redactions({a, b}, style);
        doc.save_anonymized(out);
    }
    const QImage img = fixtures::render_page(out, 0, 2.0);
    // Samples 1.5 points inside each box, at the left, middle and right of its top and bottom
    // edges, away from the antialiased border.
    const RectT a = inset(styled, 1.5), b = inset(custom, 1.5);
    for (double fx : {0.0, 0.5, 1.0})
        for (double fy : {0.0, 1.0}) {
            EXPECT_LT(distance(pixel(img, a.x0 + fx * a.width(), a.y0 + fy * a.height(), 2.0), {0, 0, 1}), 0.05);
            EXPECT_LT(distance(pixel(img, b.x0 + fx * b.width(), b.y0 + fy * b.height(), 2.0), {1, 0, 0}), 0.05);
        }
}

// Pages turned 0, 90 and 270 degrees carry an image, red on the left and blue on the right; a
// manual area over part of it is applied in display space. Points under it must change strongly,
// points outside it barely, and the image must keep its place.
TEST(PdfRedact, ImagePixelsUnderTheAreaAreBlankedAndTheRestStays) {
    for (int rotate : {0, 90, 270}) {
        SCOPED_TRACE(rotate);
        fixtures::PageSpec page = fixtures::lines_page({QStringLiteral("Skan dowodu osobistego")});
        page.rotate = rotate;
        fixtures::ImageSpec image;  // left half red, right half blue
        image.right = {0, 0, 1};
        page.images.push_back(image);
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {page});
        const QString out = ws.path(QStringLiteral("out.pdf"));

        const auto before = inspect::page_images(src, 0);
        ASSERT_EQ(before.size(), 1u);
        // where is the image's box in display space, so fractions of it map to the same image
        // region whatever the rotation.
        const RectT where = before.front().where;
        const auto at = [&](double fx, double fy) {
            return std::pair<double, double>{where.x0 + fx * where.width(), where.y0 + fy * where.height()};
        };
        // An area over one part of the image, in display space.
        const RectT area{float(at(0.1, 0.1).first), float(at(0.1, 0.1).second), float(at(0.3, 0.3).first),
                         float(at(0.3, 0.3).second)};
        // The area spans 10% to 30% of the image's width and height; the three points lie inside
        // it.
        const std::vector<std::pair<double, double>> under = {at(0.15, 0.15), at(0.2, 0.2), at(0.25, 0.28)};
        // at(0.4, 0.4) lies just past the area's far corner, and at(0.05, 0.5) and at(0.5, 0.05)
        // beside it, so blanking that spills over is caught.
        const std::vector<std::pair<double, double>> outside = {at(0.05, 0.5), at(0.5, 0.05), at(0.9, 0.9),
                                                                at(0.4, 0.4), at(0.1, 0.9)};
        {
            PdfDocument doc(src);
            Finding f(core::Category::INNE, QString(), 0, {area});
            f.source = core::Source::MANUAL;
            doc.apply_redactions({f}, core::RedactionStyle{});
            doc.save_anonymized(out);
        }
        const auto after = inspect::page_images(out, 0);
        ASSERT_EQ(after.size(), 1u) << "the image stays in the page";
        // The image keeps its box within half a point.
        EXPECT_NEAR(after.front().where.x0, where.x0, 0.5);
        EXPECT_NEAR(after.front().where.y0, where.y0, 0.5);
        EXPECT_NEAR(after.front().where.x1, where.x1, 0.5);
        EXPECT_NEAR(after.front().where.y1, where.y1, 0.5);
        for (const auto& [x, y] : under) {
            const Rgb was = before.front().at_point(x, y);
            // A change above 0.9 is a different colour, not a rounding shift.
            EXPECT_GT(distance(after.front().at_point(x, y), was), 0.9) << "pixel kept at " << x << "," << y;
        }
        for (const auto& [x, y] : outside)
            EXPECT_LT(distance(after.front().at_point(x, y), before.front().at_point(x, y)), 0.05)
                << "pixel changed at " << x << "," << y;
    }
}

// Text stamped with add_text before the redaction is cut too when under the area: the box 90 to
// 420 by 290 to 330 holds the stamp at y 300 and misses the one at 500, and only the custom label
// is read there.
TEST(PdfRedact, StampsWrittenBeforeUnderAnAreaAreGone) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {fixtures::lines_page({QStringLiteral("Nagłówek umowy")})});
    const QString out = ws.path(QStringLiteral("out.pdf"));
    const RectT area{90, 290, 420, 330};
    {
        PdfDocument doc(src);
        ASSERT_TRUE(doc.add_text(0, {100, 300, 0, 0}, QStringLiteral("Tajna notatka Wrocław"), 11, {0, 0, 0},
                                 QStringLiteral("sans:r"), 320));
        ASSERT_TRUE(doc.add_text(0, {100, 500, 0, 0}, QStringLiteral("Jawna uwaga"), 11, {0, 0, 0},
                                 QStringLiteral("serif:r"), 320));
        Finding manual(core::Category::INNE, QString(), 0, {area});
        manual.source = core::Source::MANUAL;
        manual.id = core::MANUAL_ID_BASE + 1;
        manual.custom_label = QStringLiteral("Usunięto");
        doc.apply_redactions({manual}, core::RedactionStyle{});
        doc.add_footer(core::FooterOptions{});
        doc.save_anonymized(out);
    }
    const QString text = fixtures::extract_text(out);
    const QStringList words = engine_words(out);
    for (const QString& gone : {QStringLiteral("Tajna"), QStringLiteral("notatka"), QStringLiteral("Wrocław")}) {
        EXPECT_FALSE(text.contains(gone)) << gone.toStdString();
        EXPECT_FALSE(words.contains(gone)) << gone.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("Jawna uwaga")));
    EXPECT_TRUE(text.contains(QStringLiteral("Nagłówek umowy")));
    EXPECT_EQ(inspect::text_in(inspect::page_lines(out, 0), area), QStringLiteral("Usunięto"));
}

// A rejected finding on page 0 and an accepted one on page 1: page 0 must render and extract
// exactly as in the source, while page 1 changes.
TEST(PdfRedact, PagesWithoutAcceptedFindingsAreNotTouched) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"),
                                 {fixtures::lines_page(CONTRACT_LINES), fixtures::lines_page(CONTRACT_LINES)});
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        const Finding rejected = finding_on(doc, 0, QStringLiteral("Kowalski"), false);
        const Finding accepted = finding_on(doc, 1, QStringLiteral("Kowalski"));
        doc.apply_redactions({rejected, accepted}, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    // Renders are compared pixel for pixel.
    EXPECT_EQ(fixtures::render_page(out, 0), fixtures::render_page(src, 0));
    EXPECT_EQ(fixtures::extract_page_text(out, 0), fixtures::extract_page_text(src, 0));
    EXPECT_FALSE(fixtures::extract_page_text(out, 1).contains(QStringLiteral("Kowalski")));
    EXPECT_NE(fixtures::render_page(out, 1), fixtures::render_page(src, 1));
}

// Six pages each get a label with Ł and the footer; the fonts named "F_sans_" on all pages must be
// one object, not one per page, and each page must still show its own label and the footer.
TEST(PdfRedact, OneEmbeddedFontServesEveryPage) {
    std::vector<fixtures::PageSpec> pages(6, fixtures::lines_page(CONTRACT_LINES));
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), pages);
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        std::vector<Finding> findings;
        for (int i = 0; i < 6; ++i) {
            Finding f = finding_on(doc, i, QStringLiteral("Kowalski"));
            f.custom_label = QStringLiteral("Łukasz %1").arg(i);
            findings.push_back(f);
        }
        doc.apply_redactions(findings, core::RedactionStyle{});
        doc.add_footer(core::FooterOptions{});
        doc.save_anonymized(out);
    }
    EXPECT_EQ(font_objects(out, "F_sans_").size(), 1u);
    for (int i = 0; i < 6; ++i) {
        const QString page = fixtures::extract_page_text(out, i);
        EXPECT_TRUE(page.contains(QStringLiteral("Łukasz %1").arg(i))) << i;
        // The default footer text must be on every page.
        EXPECT_TRUE(page.contains(core::FooterOptions{}.text)) << i;
    }
}

// An accepted finding on page 3 of a one-page document throws; the same finding not accepted is
// passed over without its page being checked; after close even an empty list throws.
TEST(PdfRedact, BadPageOrClosedDocumentThrows) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {fixtures::lines_page(CONTRACT_LINES)});
    PdfDocument doc(src);
    Finding beyond(core::Category::INNE, QStringLiteral("x"), 3, {RectT{10, 10, 50, 20}});
    EXPECT_THROW(doc.apply_redactions({beyond}, core::RedactionStyle{}), core::PdfError);
    beyond.accepted = false;  // ignored entirely, page number or not
    EXPECT_NO_THROW(doc.apply_redactions({beyond}, core::RedactionStyle{}));
    doc.close();
    EXPECT_THROW(doc.apply_redactions({}, core::RedactionStyle{}), core::PdfError);
}

// Four threads each run three rounds, each round with its own document and output file; any
// exception counts as a failure. Each output must lose the number and carry its own thread and
// round text, so outputs that mixed state would show.
TEST(PdfRedact, DocumentsOnDifferentThreadsAreIndependent) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {fixtures::lines_page(CONTRACT_LINES),
                                                             fixtures::lines_page(CONTRACT_LINES)});
    // 12 outputs in all, each under its own name, so no two threads write the same file.
    constexpr int THREADS = 4, ROUNDS = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                try {
                    const QString out = ws.path(QStringLiteral("out_%1_%2.pdf").arg(t).arg(r));
                    PdfDocument doc(src);
                    std::vector<Finding> findings;
                    for (int i = 0; i < 2; ++i) {
                        doc.build_index(i);
                        findings.push_back(finding_on(doc, i, QStringLiteral("44051401359")));
                    }
                    doc.add_text(1, {100, 400, 0, 0}, QStringLiteral("Wątek %1").arg(t));
                    // Only the second page's finding gets the round label, on the same page as the
                    // thread text.
                    findings.back().custom_label = QStringLiteral("Runda %1").arg(r);
                    doc.apply_redactions(findings, core::RedactionStyle{});
                    doc.add_footer(core::FooterOptions{});
                    doc.clean_metadata();
                    doc.save_anonymized(out);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(failures.load(), 0);
    for (int t = 0; t < THREADS; ++t)
        for (int r = 0; r < ROUNDS; ++r) {
            const QString text = fixtures::extract_text(ws.path(QStringLiteral("out_%1_%2.pdf").arg(t).arg(r)));
            EXPECT_FALSE(text.contains(QStringLiteral("44051401359")));
            EXPECT_TRUE(text.contains(QStringLiteral("Wątek %1").arg(t)));
            EXPECT_TRUE(text.contains(QStringLiteral("Runda %1").arg(r)));
        }
}
