// Text stamps, the footer and the layout arithmetic behind them, checked on
// the written file: what we write must read back exactly, upright, inside
// the page, on the pages it belongs to.
#include "core/pdf_engine.h"
#include "core/text_layout.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_inspect.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

using core::PdfDocument;
using core::RectT;

namespace {

// Width measure for layout tests: every character is 1 point per point of size.
core::Wrapper char_wrapper(const QString& text) {
    // Each character is size points wide, so "abc" measures 33 at size 11 and 18 at size 6.
    return [text](double size, double width) {
        return core::wrap_lines(text, [size](const QString& s) { return double(s.size()) * size; }, width);
    };
}

std::vector<QString> lines_of(std::initializer_list<const char*> items) {
    std::vector<QString> out;
    for (const char* s : items) out.push_back(QString::fromUtf8(s));
    return out;
}

// Each Workspace owns its own temporary directory, which is removed when the Workspace goes out of
// scope.
class Workspace {
public:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const std::vector<fixtures::PageSpec>& pages) const {
        const QString p = path(name);
        fixtures::write_pdf(p, pages);
        return p;
    }

private:
    QTemporaryDir dir_;
};

fixtures::PageSpec page_with(int rotate, std::optional<RectT> crop = std::nullopt) {
    // A plain page with a single text line, given the rotation and crop box asked for.
    fixtures::PageSpec p = fixtures::lines_page({QStringLiteral("Umowa najmu lokalu")});
    p.rotate = rotate;
    p.crop = crop;
    return p;
}

// Darkest grey level (0 black .. 255 white) in a small window around a point of a render at `zoom`.
int darkest_near(const QImage& img, double x, double y, double zoom, int radius = 2) {
    int best = 255;
    // Point coordinates are scaled by zoom to pixels. Window pixels outside the image are skipped,
    // so a window lying wholly off the image returns 255.
    const int cx = int(x * zoom), cy = int(y * zoom);
    for (int yy = cy - radius; yy <= cy + radius; ++yy)
        for (int xx = cx - radius; xx <= cx + radius; ++xx) {
            if (xx < 0 || yy < 0 || xx >= img.width() || yy >= img.height()) continue;
            best = std::min(best, qGray(img.pixel(xx, yy)));
        }
    return best;
}

// Appends raw operators to a page's content, as some producers leave it:
// a changed CTM that is never restored.
void append_raw_content(const QString& path, const char* ops) {
    // The page's Contents becomes an array holding the old entry followed by a new stream. These
    // operators therefore run after the original content, and their state is still in force for
    // anything appended later.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ASSERT_NE(ctx, nullptr);
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    pdf_document* doc = nullptr;
    int failed = 0;
    // fz_var keeps doc valid in fz_always after a longjmp out of fz_try.
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, cname);
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(ops), std::strlen(ops));
        pdf_obj* extra = pdf_add_stream(ctx, doc, buf, nullptr, 0);
        fz_drop_buffer(ctx, buf);
        pdf_obj* list = pdf_new_array(ctx, doc, 2);
        pdf_array_push(ctx, list, pdf_dict_get(ctx, page, PDF_NAME(Contents)));
        // The _drop variants hand the new stream and the array over to their container, so neither
        // needs a separate drop.
        pdf_array_push_drop(ctx, list, extra);
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), list);
        // The file is saved over itself.
        pdf_save_document(ctx, doc, cname, nullptr);
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { failed = 1; }
    fz_drop_context(ctx);
    // The failure flag is checked only after the context is dropped, so a failed ASSERT cannot
    // leave the context allocated.
    ASSERT_EQ(failed, 0);
}

}  // namespace

// ---------------------------------------------------------------- layout

TEST(TextLayout, WrapsAtWordsAndKeepsParagraphs) {
    struct Case {
        const char* name;
        QString text;
        double width;
        std::vector<QString> expected;
    };
    // Width counts one per character. "aaa bb" is exactly 6 wide at width 6 and still fits. A word
    // wider than the width gets a line to itself, unbroken. "zażółć gęślą" is exactly 12. Line
    // separator, paragraph separator, VT, FF, FS and NEL each end a line like a newline.
    const std::vector<Case> cases = {
        {"empty text", QString(), 100, lines_of({""})},
        {"greedy fill", QStringLiteral("aa bb cc dd"), 5, lines_of({"aa bb", "cc dd"})},
        {"exact width fits", QStringLiteral("aaa bb"), 6, lines_of({"aaa bb"})},
        {"blank runs collapse", QStringLiteral("  aa \t  bb  "), 100, lines_of({"aa bb"})},
        {"long word alone, unbroken", QStringLiteral("x verylongword y"), 4, lines_of({"x", "verylongword", "y"})},
        {"empty line kept", QStringLiteral("a\n\nb"), 100, lines_of({"a", "", "b"})},
        {"trailing break adds nothing", QStringLiteral("ab\n"), 100, lines_of({"ab"})},
        {"only a break", QStringLiteral("\n"), 100, lines_of({""})},
        {"CR LF is one break", QStringLiteral("a\r\nb\rc"), 100, lines_of({"a", "b", "c"})},
        {"unicode boundaries", QString::fromUtf8("a\u2028b\u2029c\x0b" "d\x0c" "e\x1c" "f\u0085g"), 100,
         lines_of({"a", "b", "c", "d", "e", "f", "g"})},
        {"polish words", QStringLiteral("zażółć gęślą jaźń"), 12, lines_of({"zażółć gęślą", "jaźń"})},
    };
    for (const Case& c : cases) {
        const auto got = core::wrap_lines(c.text, [](const QString& s) { return double(s.size()); }, c.width);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(TextLayout, StampStaysInsideThePage) {
    struct Case {
        const char* name;
        double pw, ph, x, y, width, size;
        double x0, block_w, y0, fs;
    };
    const QString word = QStringLiteral("abc");  // 3 chars: one line at any width used here
    // The cases use 12-point margins. A block too close to the right edge moves left: 595 − 12 −
    // 120 = 463. A width above 20 is used as given but capped at 595 − 24 = 571, and that block
    // then starts at 12. A block near the bottom moves up so that it ends 12 points above the
    // edge; its expected y0 is 842 − 12 − 13.2 × 1.4, for one line at 10 points.
    const std::vector<Case> cases = {
        {"near the right edge, automatic width", 595, 842, 500, 100, 0, 11, 463, 120, 100, 11},
        {"near the top-left corner", 595, 842, 5, 5, 0, 11, 12, 360, 12, 11},
        {"width 20 is automatic", 595, 842, 100, 100, 20, 11, 100, 360, 100, 11},
        {"width 21 is used", 595, 842, 100, 100, 21, 11, 100, 21, 100, 11},
        {"wide block limited to the page", 595, 842, 100, 100, 1000, 11, 12, 571, 100, 11},
        {"tiny size raised to 6", 595, 842, 100, 100, 0, 4, 100, 360, 100, 6},
        {"near the bottom moves up", 595, 842, 100, 840, 0, 10, 100, 360, 842 - 12 - 13.2 * 1.4, 10},
    };
    for (const Case& c : cases) {
        const core::StampLayout l = core::layout_stamp(c.pw, c.ph, c.x, c.y, c.width, c.size, char_wrapper(word));
        EXPECT_NEAR(l.x0, c.x0, 1e-9) << c.name;
        EXPECT_NEAR(l.width, c.block_w, 1e-9) << c.name;
        EXPECT_NEAR(l.y0, c.y0, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(l.font_size, c.fs) << c.name;
    }
}

TEST(TextLayout, StampShrinksUntilItFitsOrReachesSix) {
    // Ten lines whatever the size: height 1.32 * fs * 10.4 must fit ph - 24.
    const core::Wrapper ten = [](double, double) { return std::vector<QString>(10, QStringLiteral("x")); };
    // At 20 points, ten lines need about 274 of the 176 points available, so the size shrinks. The
    // checks pin it between 12.32 and 12.82.
    const core::StampLayout fits = core::layout_stamp(595, 200, 50, 50, 0, 20, ten);
    EXPECT_LE(fits.height, 200 - 24);
    EXPECT_GT(1.32 * (fits.font_size + 0.5) * 10.4, 200 - 24);  // half a point more would not fit
    EXPECT_GE(fits.y0, 12);

    // On a page 60 high, even 6 points needs 82.4 of the 36 available, so the size stops at the
    // floor of 6.
    const core::StampLayout floor = core::layout_stamp(595, 60, 50, 50, 0, 20, ten);
    EXPECT_DOUBLE_EQ(floor.font_size, 6.0);
    EXPECT_DOUBLE_EQ(floor.y0, 12.0);  // starts at the top margin even though it runs past the bottom
}

TEST(TextLayout, FooterGeometry) {
    const core::Wrapper one = [](double, double) { return std::vector<QString>{QStringLiteral("x")}; };
    // On A4 at 8 points: line height 1.3 × 8 = 10.4, box height 15.6, top 842 − 28 − 15.6 = 798.4,
    // and sides 28 points in from each edge.
    const core::FooterLayout a4 = core::layout_footer(595, 842, 8, one);
    EXPECT_DOUBLE_EQ(a4.font_size, 8);
    EXPECT_NEAR(a4.line_height, 10.4, 1e-9);
    EXPECT_NEAR(a4.box_height, 15.6, 1e-9);
    EXPECT_NEAR(a4.top, 798.4, 1e-9);
    EXPECT_DOUBLE_EQ(a4.left, 28);
    EXPECT_DOUBLE_EQ(a4.right, 567);

    // Twelve lines on a page 100 points high: shrink until 1.3 * fs * 12 <= 50 or fs reaches 5.
    const core::Wrapper twelve = [](double, double) { return std::vector<QString>(12, QStringLiteral("x")); };
    // On a page 100 high the limit is 50. Even 5 points needs 1.3 × 5 × 12 = 78, so the floor of 5
    // is returned. On a page 200 high the limit is 100, and the size stops within half a point of
    // it.
    EXPECT_DOUBLE_EQ(core::layout_footer(300, 100, 8, twelve).font_size, 5.0);
    const core::FooterLayout mid = core::layout_footer(300, 200, 8, twelve);
    EXPECT_LE(1.3 * mid.font_size * 12, 100);
    EXPECT_GT(1.3 * (mid.font_size + 0.5) * 12, 100);
}

TEST(TextLayout, LabelSizeFollowsTheBar) {
    struct Case {
        double w, h;
        int n;
        double expected;
    };
    // The expected sizes agree with the smaller of 0.7 × h and 1.6 × w / n, raised to at least 5.
    // 100 by 10 gives 7. 30 wide over 10 characters gives 4.8, raised to 5. 200 over 20 gives 16.
    // With n at 0, the height bound alone applies.
    const std::vector<Case> cases = {
        {100, 10, 10, 7.0},  // height bound
        {30, 12, 10, 5.0},   // width bound 4.8, raised to the floor
        {40, 20, 1, 14.0},   // one character
        {40, 20, 0, 14.0},   // no division by zero
        {200, 30, 20, 16.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(core::label_font_size(c.w, c.h, c.n), c.expected, 1e-9);
}

// ---------------------------------------------------------------- stamps

TEST(PdfStamp, WrittenTextExtractsExactly) {
    // Polish letters, punctuation and symbols outside Latin-1, each written on its own blank page.
    const std::vector<QString> texts = {
        QStringLiteral("Zażółć gęślą jaźń; ZAŻÓŁĆ GĘŚLĄ JAŹŃ"),
        QStringLiteral("ul. Wrocławska 12/3; 00-950 Łódź"),
        QStringLiteral("a - b ; c - d"),
        QStringLiteral("[OSOBA 1] (tel. +48 600-100-200)"),
        QStringLiteral("„Cytat” – 50% «€» ½ §7"),
    };
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), std::vector<fixtures::PageSpec>(texts.size()));
    const QString out = ws.path(QStringLiteral("out.pdf"));
    // Each token names a font and a style; pages 0 and 2 share "sans:r".
    const std::vector<QString> tokens = {QStringLiteral("sans:r"), QStringLiteral("serif:b"),
                                         QStringLiteral("sans:r"), QStringLiteral("dejavu:i"),
                                         QStringLiteral("calibri:r")};
    {
        PdfDocument doc(src);
        // Each text goes on its own page at (60, 80), at size 11, in black, with a block width of
        // 320.
        for (size_t i = 0; i < texts.size(); ++i)
            ASSERT_TRUE(doc.add_text(int(i), {60, 80, 0, 0}, texts[i], 11, {0, 0, 0}, tokens[i], 320));
        doc.save_anonymized(out);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(fixtures::extract_page_text(out, int(i)).trimmed(), texts[i]) << tokens[i].toStdString();
        // One font object serves the whole document; its map covers exactly
        // the characters written with it: nothing extra that a shared glyph
        // could turn into a look-alike (U+00A0, U+00AD, U+037E).
        std::set<QString> written;
        // The expected set joins the characters of every page written with the same token, because
        // that font object is shared; for page 0 it includes page 2's text.
        for (size_t j = 0; j < texts.size(); ++j)
            if (tokens[j] == tokens[i])
                for (char32_t c : texts[j].toUcs4()) written.insert(QString::fromUcs4(&c, 1));
        std::set<QString> mapped;
        // The mapped set collects every Unicode string that the font's ToUnicode map assigns to a
        // glyph.
        for (const auto& [gid, text] : inspect::to_unicode(out, int(i), QStringLiteral("F_"))) mapped.insert(text);
        EXPECT_EQ(mapped, written) << tokens[i].toStdString();
    }
}

TEST(PdfStamp, StampIsPlacedUprightWhereAskedOnEveryRotation) {
    struct Case {
        int rotate;
        std::optional<RectT> crop;
        double expected_x;  // left edge after keeping 12 points from the right
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, 463},   // 595 wide: block 120, moved left
        {90, std::nullopt, 500},  // 842 wide: block 330 fits
        {180, std::nullopt, 463},
        {270, std::nullopt, 500},
        {0, RectT{40, 60, 540, 760}, 368},  // 500 wide shown: 500 - 12 - 120
        {90, RectT{40, 60, 540, 760}, 500},  // 700 wide shown: block 188
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << (c.crop ? " crop" : ""));
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {page_with(c.rotate, c.crop)});
        const QString out = ws.path(QStringLiteral("out.pdf"));
        {
            PdfDocument doc(src);
            ASSERT_TRUE(doc.add_text(0, {500, 100, 0, 0}, QStringLiteral("Notatka żółta")));
            doc.save_anonymized(out);
        }
        const auto lines = inspect::page_lines(out, 0);
        const inspect::Line* line = inspect::find_line(lines, QStringLiteral("Notatka żółta"));
        ASSERT_NE(line, nullptr);
        // Direction (1, 0) means the line reads left to right in displayed coordinates, whatever
        // the rotation.
        EXPECT_NEAR(line->dir_x, 1.0, 1e-3);
        EXPECT_NEAR(line->dir_y, 0.0, 1e-3);
        EXPECT_NEAR(line->chars.front().box.x0, c.expected_x, 0.5);
        EXPECT_GE(line->box.y0, 100 - 0.5);
        // One line at 11 points is 1.32 × 11 high, plus 2 points of slack.
        EXPECT_LE(line->box.y1, 100 + 11 * 1.32 + 2);
        // The original text is still there, untouched by the stamp.
        EXPECT_NE(inspect::find_line(lines, QStringLiteral("Umowa najmu lokalu")), nullptr);
    }
}

TEST(PdfStamp, StampIgnoresAGraphicsStateTheOldContentLeftChanged) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {page_with(0)});
    // The leftover state is a half-scale shifted CTM, a red fill, render mode 3 (invisible text)
    // and 4 points of character spacing.
    append_raw_content(src, "0.5 0 0 0.5 200 -100 cm 1 0 0 rg 3 Tr 4 Tc\n");
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        ASSERT_TRUE(doc.add_text(0, {100, 300, 0, 0}, QStringLiteral("Nowy tekst"), 12, {0, 0, 0}));
        doc.save_anonymized(out);
    }
    const auto lines = inspect::page_lines(out, 0);
    const inspect::Line* line = inspect::find_line(lines, QStringLiteral("Nowy tekst"));
    ASSERT_NE(line, nullptr);
    // The position matches the requested (100, 300) as if the CTM were still the page default.
    EXPECT_NEAR(line->chars.front().box.x0, 100, 0.5);
    EXPECT_NEAR(line->box.y0, 300, 2);
    // Visible (fill, black), not the invisible red render mode left behind.
    const QImage img = fixtures::render_page(out, 0, 2.0);
    // qGray of pure red is 87, so a value below 80 needs a dark fill. It is sampled 3 points into
    // the first character, at mid-height.
    EXPECT_LT(darkest_near(img, line->chars.front().box.x0 + 3, (line->box.y0 + line->box.y1) / 2, 2.0, 4), 80);
}

TEST(PdfStamp, TextThatCannotFitIsNotWrittenAtAll) {
    // A word wider than the block needs more rows than the box has: nothing
    // is written and the caller hears false. A merely long text is written
    // from the top margin down.
    fixtures::PageSpec tiny;
    // A 120 by 60 page leaves 96 by 36 points inside the 12-point margins.
    tiny.width = 120;
    tiny.height = 60;
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {tiny, tiny, tiny});
    const QString out = ws.path(QStringLiteral("out.pdf"));
    const QString word = QString(40, QChar(u'ż'));
    QString lots;
    for (int k = 0; k < 12; ++k) lots += QStringLiteral("słowo ");
    {
        PdfDocument doc(src);
        EXPECT_FALSE(doc.add_text(0, {10, 10, 0, 0}, word, 11));
        EXPECT_TRUE(doc.add_text(1, {10, 10, 0, 0}, QStringLiteral("krótko"), 11));
        EXPECT_TRUE(doc.add_text(2, {30, 40, 0, 0}, lots, 11));
        doc.save_anonymized(out);
    }
    // Page 0 received nothing at all, not even a clipped line.
    EXPECT_EQ(fixtures::extract_page_text(out, 0).trimmed(), QString());
    EXPECT_EQ(fixtures::extract_page_text(out, 1).trimmed(), QStringLiteral("krótko"));
    const auto lines = inspect::page_lines(out, 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_NEAR(lines.front().box.y0, 12, 1.0);      // moved up to the top margin
    // The block also starts at the left margin rather than at the requested x of 30.
    EXPECT_NEAR(lines.front().chars.front().box.x0, 12, 0.5);
    EXPECT_LT(lines.front().box.y1 - lines.front().box.y0, 11 * 1.1);  // shrunk towards 6 points
}

TEST(PdfStamp, WrongPageOrClosedDocumentThrows) {
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {page_with(0)});
    PdfDocument doc(src);
    // Page 1 is past the end of a one-page file and -1 is before its start. After close, every
    // call throws, add_footer included.
    EXPECT_THROW(doc.add_text(1, {10, 10, 0, 0}, QStringLiteral("x")), core::PdfError);
    EXPECT_THROW(doc.add_text(-1, {10, 10, 0, 0}, QStringLiteral("x")), core::PdfError);
    doc.close();
    EXPECT_THROW(doc.add_text(0, {10, 10, 0, 0}, QStringLiteral("x")), core::PdfError);
    EXPECT_THROW(doc.add_footer(core::FooterOptions{}), core::PdfError);
}

// ---------------------------------------------------------------- footer

TEST(PdfFooter, GoesOnThePagesOfItsScope) {
    struct Case {
        QString scope;
        std::set<int> pages;
    };
    // An unknown scope such as "ostatnia?" gets the same pages as "last".
    const std::vector<Case> cases = {
        {QStringLiteral("all"), {0, 1, 2}},
        {QStringLiteral("last"), {2}},
        {QStringLiteral("ostatnia?"), {2}},
    };
    const core::FooterOptions defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scope.toStdString());
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {page_with(0), page_with(0), page_with(0)});
        const QString out = ws.path(QStringLiteral("out.pdf"));
        {
            PdfDocument doc(src);
            core::FooterOptions o;
            o.scope = c.scope;
            doc.add_footer(o);
            doc.save_anonymized(out);
        }
        for (int i = 0; i < 3; ++i) {
            const bool wanted = c.pages.count(i) > 0;
            // defaults.text is the default footer text, which o keeps too, since only its scope is
            // set.
            EXPECT_EQ(fixtures::extract_page_text(out, i).contains(defaults.text), wanted) << "page " << i;
            // The grey rule 6 points above the text box, from 28 to 567.
            const QImage img = fixtures::render_page(out, i, 2.0);
            // Three points along the rule: near each end and mid-page. At zoom 2, a grey below 235
            // means something is drawn at y 792.4, which is 798.4 − 6.
            for (double x : {40.0, 297.0, 555.0})
                EXPECT_EQ(darkest_near(img, x, 792.4, 2.0) < 235, wanted) << "page " << i << " x " << x;
        }
    }
}

TEST(PdfFooter, UprightAlongTheBottomOfEveryDisplayedPage) {
    struct Case {
        int rotate;
        std::optional<RectT> crop;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt}, {90, std::nullopt}, {180, std::nullopt}, {270, std::nullopt},
        {0, RectT{50, 40, 500, 700}}, {90, RectT{50, 40, 500, 700}}, {270, RectT{50, 40, 500, 700}},
    };
    const core::FooterOptions o;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << (c.crop ? " crop" : ""));
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {page_with(c.rotate, c.crop)});
        const QString out = ws.path(QStringLiteral("out.pdf"));
        double w = 0, h = 0;
        {
            PdfDocument doc(src);
            // page_size is read from the open document and gives the frame that the footer is
            // checked against below, crop and rotation included.
            std::tie(w, h) = doc.page_size(0);
            doc.add_footer(o);
            doc.save_anonymized(out);
        }
        const auto lines = inspect::page_lines(out, 0);
        const inspect::Line* line = inspect::find_line(lines, o.text);
        ASSERT_NE(line, nullptr);
        EXPECT_NEAR(line->dir_x, 1.0, 1e-3);
        EXPECT_NEAR(line->dir_y, 0.0, 1e-3);
        EXPECT_NEAR((line->box.x0 + line->box.x1) / 2, w / 2, 1.0);  // centred
        // The text lies between 44 and 26 points above the bottom, inside the 15.6-point box that
        // ends 28 above the edge, with slack.
        EXPECT_GT(line->box.y0, h - 28 - 16);
        EXPECT_LT(line->box.y1, h - 28 + 2);
        // The rule sits 6 points above the top of the box, at h − 28 − 15.6.
        const double rule_y = h - 28 - 15.6 - 6;
        const QImage img = fixtures::render_page(out, 0, 2.0);
        for (double x : {40.0, w / 2, w - 40})
            EXPECT_LT(darkest_near(img, x, rule_y, 2.0), 235) << "rule at x " << x;
        // Eight points higher, the page must be near white.
        EXPECT_GE(darkest_near(img, w / 2, rule_y - 8, 2.0), 250) << "nothing drawn above the rule";
    }
}

TEST(PdfFooter, DisabledOrBlankFooterChangesNothing) {
    struct Case {
        const char* name;
        bool enabled;
        QString text;
    };
    const std::vector<Case> cases = {
        {"disabled", false, QStringLiteral("Stopka")},
        {"blank text", true, QStringLiteral("  \n\t ")},
        {"empty text", true, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {page_with(0)});
        const QString out = ws.path(QStringLiteral("out.pdf"));
        {
            PdfDocument doc(src);
            core::FooterOptions o;
            o.enabled = c.enabled;
            o.text = c.text;
            doc.add_footer(o);
            doc.save_anonymized(out);
        }
        // Identical renders and identical text: the call must add nothing, not even the rule.
        EXPECT_EQ(fixtures::render_page(out, 0), fixtures::render_page(src, 0));
        EXPECT_EQ(fixtures::extract_page_text(out, 0), fixtures::extract_page_text(src, 0));
    }
}

TEST(PdfFooter, LongTextShrinksAndStaysInTheLowerHalf) {
    fixtures::PageSpec small;
    small.width = 260;
    small.height = 160;
    QString text;
    // Fourteen 12-letter words and Łódź on a page 260 wide, which leaves 204 points between the
    // side margins.
    for (int k = 0; k < 14; ++k) text += QStringLiteral("anonimizacja ");
    text += QStringLiteral("Łódź");
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {small});
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        core::FooterOptions o;
        o.text = text;
        o.font_size = 12;
        doc.add_footer(o);
        doc.save_anonymized(out);
    }
    // All 15 words must survive the shrinking.
    const QStringList words = fixtures::extract_words(out);
    EXPECT_EQ(words.count(QStringLiteral("anonimizacja")), 14);
    EXPECT_TRUE(words.contains(QStringLiteral("Łódź")));
    const auto lines = inspect::page_lines(out, 0);
    ASSERT_FALSE(lines.empty());
    float top = 1e9f, bottom = -1e9f;
    for (const inspect::Line& l : lines) {
        // Every line keeps the 28-point side margins, with half a point of slack.
        EXPECT_GE(l.box.x0, 28 - 0.5);
        EXPECT_LE(l.box.x1, 260 - 28 + 0.5);
        top = std::min(top, l.box.y0);
        bottom = std::max(bottom, l.box.y1);
    }
    // At 12 points the text needs about 7 lines (more than half of 160 points);
    // shrunk, the whole footer stays within half the page above the margin.
    EXPECT_LE(bottom - top, 160 * 0.5);
    EXPECT_LE(bottom, 160 - 28 + 2);
}

TEST(PdfFooter, FallsBackToLineByLineWhenTheBlockDoesNotFit) {
    // The long token is wider than the page allows, so the block needs one row
    // more than its box has; the other lines must still be written.
    fixtures::PageSpec narrow;
    narrow.width = 200;
    narrow.height = 400;
    // Sixty x's with no blank to break at, on a page 200 wide.
    const QString token(60, QLatin1Char('x'));
    const QString text = QStringLiteral("Dokument zanonimizowano\n") + token + QStringLiteral("\nKoniec stopki");
    Workspace ws;
    const QString src = ws.write(QStringLiteral("src.pdf"), {narrow});
    const QString out = ws.path(QStringLiteral("out.pdf"));
    {
        PdfDocument doc(src);
        core::FooterOptions o;
        o.text = text;
        doc.add_footer(o);
        doc.save_anonymized(out);
    }
    const QString page = fixtures::extract_page_text(out, 0);
    // Both lines around the token are still written.
    EXPECT_TRUE(page.contains(QStringLiteral("Dokument zanonimizowano")));
    EXPECT_TRUE(page.contains(QStringLiteral("Koniec stopki")));
    const auto lines = inspect::page_lines(out, 0);
    const inspect::Line* first = inspect::find_line(lines, QStringLiteral("Dokument"));
    const inspect::Line* last = inspect::find_line(lines, QStringLiteral("Koniec"));
    ASSERT_TRUE(first && last);
    EXPECT_LT(first->box.y1, last->box.y0);  // still in order, one under the other
}

// ---------------------------------------------------------------- coordinates

TEST(PdfStamp, ContentPointsMatchMuPdfsPageTransform) {
    static constexpr int ROTATIONS[] = {0, 90, 180, 270};
    for (int i = 0; i < 4; ++i) {
        fz_var(i);  // live across the fz_try below
        const int rotate = ROTATIONS[i];
        SCOPED_TRACE(rotate);
        fixtures::PageSpec p = page_with(rotate);
        p.width = 400;
        p.height = 700;
        Workspace ws;
        const QString src = ws.write(QStringLiteral("src.pdf"), {p});
        PdfDocument doc(src);

        fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        ASSERT_NE(ctx, nullptr);
        const QByteArray name = QFile::encodeName(src);
        const char* cname = name.constData();
        fz_var(cname);
        pdf_document* pdf = nullptr;
        fz_rect box = fz_empty_rect;
        fz_matrix ctm = fz_identity;
        int failed = 0;
        fz_var(pdf);
        fz_try(ctx) {
            pdf = pdf_open_document(ctx, cname);
            // pdf_page_obj_transform yields the page box and the matrix from PDF user space to
            // MuPDF's displayed page space, rotation included.
            pdf_page_obj_transform(ctx, pdf_lookup_page_obj(ctx, pdf, 0), &box, &ctm);
        }
        fz_always(ctx) { pdf_drop_document(ctx, pdf); }
        fz_catch(ctx) { failed = 1; }
        fz_drop_context(ctx);
        ASSERT_EQ(failed, 0);

        // The inverse maps a displayed point back to user space, where the expected content
        // coordinates are read off the page box.
        const fz_matrix inv = fz_invert_matrix(ctm);
        for (const auto& [x, y] : std::vector<std::pair<float, float>>{{0, 0}, {30, 50}, {120.5f, 333}}) {
            const fz_point user = fz_transform_point(fz_make_point(x, y), inv);
            const core::PointT got = doc._content_point(0, x, y);
            // Content space: the unrotated page, origin top-left, y downwards.
            EXPECT_NEAR(got.x, user.x - box.x0, 1e-3);
            EXPECT_NEAR(got.y, box.y1 - user.y, 1e-3);
        }
        // A 100 by 40 rectangle must keep its area of 4000 under every rotation, and its corners
        // must come out ordered.
        const RectT r = doc._content_rect(0, {10, 20, 110, 60});
        EXPECT_LE(r.x0, r.x1);
        EXPECT_LE(r.y0, r.y1);
        EXPECT_NEAR(r.width() * r.height(), 100 * 40, 1e-2);
    }
}
