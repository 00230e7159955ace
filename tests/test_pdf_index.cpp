// Page text index: join rules, geometry on rotated/cropped pages, OCR path,
// cache, scanned-page tests, rendering, opening and errors.
#include "core/pdf_engine.h"
#include "core/pdf_internal.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::PageIndex;
using core::PdfDocument;
using core::PdfError;
using core::RectT;
using core::pdf_detail::RawWord;

namespace {

// The index invariants every consumer relies on.
void expect_invariants(const PageIndex& idx) {
    // Offsets are checked in code points, so the text is compared as UTF-32; a page with no words
    // must also have empty text.
    const std::u32string text = idx.text.toStdU32String();
    if (idx.words.empty()) {
        EXPECT_TRUE(text.empty());
        return;
    }
    // The words tile the whole text: the first starts at offset 0 and the last ends at the text's
    // length, with nothing before or after them.
    EXPECT_EQ(idx.words.front().start, 0);
    EXPECT_EQ(size_t(idx.words.back().end), text.size());
    for (size_t k = 0; k < idx.words.size(); ++k) {
        const auto& w = idx.words[k];
        ASSERT_LT(w.start, w.end);
        // Each word span is non-empty and holds no whitespace, so a separator never falls inside a
        // word.
        for (int p = w.start; p < w.end; ++p) EXPECT_FALSE(QChar::isSpace(text[size_t(p)])) << "word " << k;
        if (k > 0) {
            // Exactly one separator sits between neighbours, and it is a space or a line feed; for
            // spans (0,1) and (2,3) the separator is at offset 1.
            ASSERT_EQ(w.start, idx.words[k - 1].end + 1);
            const char32_t sep = text[size_t(w.start - 1)];
            EXPECT_TRUE(sep == U' ' || sep == U'\n');
        }
    }
}

RawWord raw(int block, int line, int word, const char32_t* text, float x = 0) {
    return {block, line, word, text, RectT{x, float(line * 20), x + 10, float(line * 20 + 10)}};
}

// One join scenario: words in extraction order, the expected text, and each word's [start, end)
// span in code points, in the order the index keeps them.
struct JoinCase {
    const char* name;
    std::vector<RawWord> words;
    std::u32string text;
    std::vector<std::pair<int, int>> spans;
};

TEST(PdfIndexJoin, SeparatorsOrderAndOffsets) {
    // The cases show the join sorting by block, then line, then word number, putting a space
    // within a line and a single line feed at a change of line or block, whatever the gap between
    // block numbers.
    const std::vector<JoinCase> cases = {
        {"two on a line, one below", {raw(0, 0, 0, U"a"), raw(0, 0, 1, U"b"), raw(0, 1, 0, U"c")},
         U"a b\nc", {{0, 1}, {2, 3}, {4, 5}}},
        {"delivered out of order",
         {raw(1, 0, 0, U"trzy"), raw(0, 1, 0, U"dwa"), raw(0, 0, 1, U"jeden"), raw(0, 0, 0, U"zero")},
         U"zero jeden\ndwa\ntrzy", {{0, 4}, {5, 10}, {11, 14}, {15, 19}}},
        {"a new block is one line feed", {raw(0, 0, 0, U"Łódź"), raw(3, 0, 0, U"ul.")}, U"Łódź\nul.",
         {{0, 4}, {5, 8}}},
        {"same line number in another block", {raw(0, 2, 0, U"x"), raw(1, 2, 0, U"y")}, U"x\ny", {{0, 1}, {2, 3}}},
        {"code points, not UTF-16 units", {raw(0, 0, 0, U"\U0001D4B3y"), raw(0, 0, 1, U"z")}, U"\U0001D4B3y z",
         {{0, 2}, {3, 4}}},
        {"empty page", {}, U"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // join_sorted_words is checked on raw words alone, with no document involved, so the OCR
        // flag must stay false.
        const PageIndex idx = core::pdf_detail::join_sorted_words(c.words);
        EXPECT_EQ(idx.text.toStdU32String(), c.text);
        ASSERT_EQ(idx.words.size(), c.spans.size());
        for (size_t k = 0; k < c.spans.size(); ++k) {
            EXPECT_EQ(idx.words[k].start, c.spans[k].first);
            EXPECT_EQ(idx.words[k].end, c.spans[k].second);
        }
        EXPECT_FALSE(idx.from_ocr);
        expect_invariants(idx);
    }
}

TEST(PdfIndexJoin, StableForEqualKeys) {
    // Equal keys keep the extraction order.
    const PageIndex idx = core::pdf_detail::join_sorted_words(
        {raw(0, 0, 0, U"pierwsze", 50), raw(0, 0, 0, U"drugie", 10)});
    // Both words carry key (0, 0, 0); the output keeps input order even though the second word
    // lies further left.
    EXPECT_EQ(idx.text, QStringLiteral("pierwsze drugie"));
    // An x0 of 50 proves the first index word is the first one given, not the leftmost one.
    EXPECT_EQ(idx.words[0].rect.x0, 50.0f);
}

// Each test gets its own temporary directory for the files it writes, removed when the fixture is
// destroyed.
class PdfIndexFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const std::vector<fixtures::PageSpec>& pages, const fixtures::DocOptions& o = {}) {
        // The counter gives every call a fresh name, f1.pdf, f2.pdf and so on, so files written in
        // one test never overwrite each other.
        const QString p = dir.filePath(QStringLiteral("f%1.pdf").arg(++n_));
        fixtures::write_pdf(p, pages, o);
        return p;
    }
    // A file written object by object.
    QString write(const fixtures::ObjectBodies& objects, const fixtures::StreamBodies& streams) {
        const QString p = dir.filePath(QStringLiteral("f%1.pdf").arg(++n_));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // pdf_file assembles the numbered object and stream bodies into the bytes of a whole file,
        // which QFile closes when it goes out of scope.
        f.write(QByteArray::fromStdString(fixtures::pdf_file(objects, streams)));
        return p;
    }

private:
    int n_ = 0;
};

// Compares each of the four edges separately within tol, 1 point by default, so every edge that
// misses is reported on its own.
void expect_near(const RectT& got, const RectT& want, float tol = 1.0f) {
    EXPECT_NEAR(got.x0, want.x0, tol);
    EXPECT_NEAR(got.y0, want.y0, tol);
    EXPECT_NEAR(got.x1, want.x1, tol);
    EXPECT_NEAR(got.y1, want.y1, tol);
}

// Two lines of 12-point text; the expected boxes place line one at y 100 and line two at y 120,
// both starting at x 72.
TEST_F(PdfIndexFile, PolishWordsAtKnownPlaces) {
    const QString line1 = QStringLiteral("Zażółć gęślą jaźń");
    const QString line2 = QStringLiteral("PESEL 44051401359 Łódź");
    PdfDocument doc(write({fixtures::lines_page({line1, line2})}));
    const PageIndex& idx = doc.build_index(0);
    EXPECT_EQ(idx.text, line1 + QLatin1Char('\n') + line2);
    expect_invariants(idx);
    ASSERT_EQ(idx.words.size(), 6u);
    // gęślą starts after the width of "Zażółć " including its space, so its left edge is 72 plus
    // that width at 12 points.
    const double x_gesla = 72 + fixtures::text_width(QStringLiteral("Zażółć "), 12);
    expect_near(idx.words[1].rect, fixtures::word_box(QStringLiteral("gęślą"), x_gesla, 100, 12));
    const double x_lodz = 72 + fixtures::text_width(QStringLiteral("PESEL 44051401359 "), 12);
    expect_near(idx.words[5].rect, fixtures::word_box(QStringLiteral("Łódź"), x_lodz, 120, 12));
    // QString::mid counts UTF-16 units while word offsets are code points; they agree here because
    // every character of these lines is in the Basic Multilingual Plane.
    EXPECT_EQ(idx.text.mid(idx.words[5].start, idx.words[5].end - idx.words[5].start), QStringLiteral("Łódź"));
}

// A page with no text and no image yields empty text and no words rather than failing.
TEST_F(PdfIndexFile, EmptyPageGivesEmptyIndex) {
    PdfDocument doc(write({fixtures::PageSpec{}}));
    const PageIndex& idx = doc.build_index(0);
    EXPECT_TRUE(idx.text.isEmpty());
    EXPECT_TRUE(idx.words.empty());
}

// Display-space box of a box given in the unrotated page's top-left space.
RectT rotate_box(const RectT& r, int rot, double w, double h) {
    // Maps one point of a page turned by rot degrees, w and h being the unrotated size; for rot 90
    // on a 400 by 600 page, (50, 80) goes to (520, 50).
    auto pt = [&](double x, double y) -> std::pair<double, double> {
        switch (rot) {
        case 90: return {h - y, x};
        case 180: return {w - x, h - y};
        case 270: return {y, w - x};
        default: return {x, y};
        }
    };
    auto [ax, ay] = pt(r.x0, r.y0);
    auto [bx, by] = pt(r.x1, r.y1);
    // Rotation can swap which corner is smaller, so the two mapped corners are reordered into min
    // and max.
    return {float(std::min(ax, bx)), float(std::min(ay, by)), float(std::max(ax, bx)), float(std::max(ay, by))};
}

TEST_F(PdfIndexFile, RotatedPagesReportDisplaySpace) {
    for (int rot : {0, 90, 180, 270}) {
        SCOPED_TRACE(rot);
        fixtures::PageSpec p;
        p.width = 400;
        p.height = 600;
        p.rotate = rot;
        p.text.push_back({QStringLiteral("Narożnik"), 50, 80, 14});
        PdfDocument doc(write({p}));
        EXPECT_EQ(doc.page_rotation(0), rot);
        const auto [w, h] = doc.page_size(0);
        // page_size reports the displayed size, so width and height trade places at 90 and 270.
        const bool swapped = rot == 90 || rot == 270;
        EXPECT_DOUBLE_EQ(w, swapped ? 600 : 400);
        EXPECT_DOUBLE_EQ(h, swapped ? 400 : 600);
        const PageIndex& idx = doc.build_index(0);
        ASSERT_EQ(idx.words.size(), 1u);
        EXPECT_EQ(idx.text, QStringLiteral("Narożnik"));
        // The index box must equal the unrotated box put through rotate_box, using the unrotated
        // 400 by 600 size.
        expect_near(idx.words[0].rect,
                    rotate_box(fixtures::word_box(QStringLiteral("Narożnik"), 50, 80, 14), rot, 400, 600));
        // The rendered image has the displayed size.
        const core::RenderedPage img = doc.render_png(0, 1.0);
        EXPECT_EQ(img.width, swapped ? 600 : 400);
        EXPECT_EQ(img.height, swapped ? 400 : 600);
    }
}

TEST_F(PdfIndexFile, CropBoxMovesTheOrigin) {
    fixtures::PageSpec p;
    // A crop box from (100, 150) to (400, 550) gives a 300 by 400 page, and word boxes are
    // reported relative to the crop's corner.
    p.crop = RectT{100, 150, 400, 550};
    p.text.push_back({QStringLiteral("Wycinek"), 150, 250, 12});
    PdfDocument doc(write({p}));
    const auto [w, h] = doc.page_size(0);
    EXPECT_DOUBLE_EQ(w, 300);
    EXPECT_DOUBLE_EQ(h, 400);
    const PageIndex& idx = doc.build_index(0);
    ASSERT_EQ(idx.words.size(), 1u);
    RectT want = fixtures::word_box(QStringLiteral("Wycinek"), 150, 250, 12);
    // Subtracting the crop corner (100, 150): a word drawn at x 150 ends up with x0 near 50.
    want = {want.x0 - 100, want.y0 - 150, want.x1 - 100, want.y1 - 150};
    expect_near(idx.words[0].rect, want);
}

TEST_F(PdfIndexFile, TwoColumnsKeepTheirLinesTogether) {
    fixtures::PageSpec p;
    const QStringList left = {QStringLiteral("Sprzedający Jan Nowak"), QStringLiteral("zamieszkały w Gdańsku")};
    const QStringList right = {QStringLiteral("Kupujący Anna Wiśniewska"), QStringLiteral("zamieszkała w Poznaniu")};
    for (int k = 0; k < 2; ++k) {
        // Lines of each column are 16 points apart, at y 100 and 116, the left column at x 60 and
        // the right at x 330, so both columns share baselines.
        p.text.push_back({left[k], 60, 100.0 + 16 * k, 11});
        p.text.push_back({right[k], 330, 100.0 + 16 * k, 11});
    }
    PdfDocument doc(write({p}));
    const PageIndex& idx = doc.build_index(0);
    expect_invariants(idx);
    // Words of one column's line stay neighbours; no column's words interleave.
    for (const QString& line : left + right) EXPECT_TRUE(idx.text.contains(line)) << line.toStdString();
    // Three words per line and four lines make 12 words, none merged across the column gap.
    EXPECT_EQ(idx.words.size(), 12u);
}

// A recognizer that returns fixed tokens and records what it was given.
class StandInOcr : public core::OcrRecognizer {
public:
    // Tokens every recognize call returns unchanged; calls and last_size let tests check whether,
    // and at what size, a page went to OCR.
    std::vector<core::OcrToken> tokens;
    int calls = 0;
    QSize last_size;
    // The page is rendered at this zoom for recognition and token pixels are divided by it, so a
    // token at x 300 lands at point 100.
    double zoom() const override { return 3.0; }
    std::vector<core::OcrToken> recognize(const QByteArray& png) override {
        ++calls;
        // Decodes the PNG it was given to record the pixel size actually sent.
        last_size = QImage::fromData(png, "PNG").size();
        return tokens;
    }
};

// A page with no text and one image spread over the whole 595 by 842 page, which the index treats
// as scanned.
fixtures::PageSpec scan_page() {
    fixtures::PageSpec p;
    p.images.push_back({RectT{0, 0, 595, 842}, {0.9f, 0.9f, 0.9f}, {0.9f, 0.9f, 0.9f}, 32, 32});
    return p;
}

TEST_F(PdfIndexFile, OcrIndexJoinsTokensAndScalesBoxes) {
    StandInOcr ocr;
    // Each token gives its text and pixel box x0, y0, x1, y1 first, then the block and the line
    // key the join sorts by.
    ocr.tokens = {{QStringLiteral("Jan"), 300, 600, 450, 660, 1, 1001, 0.9},
                  {QStringLiteral("Kowalski"), 470, 600, 700, 660, 1, 1001, 0.9},
                  // Same block, next paragraph: a new line key.
                  {QStringLiteral("Gdańsk"), 300, 700, 480, 760, 1, 2001, 0.8},
                  {QStringLiteral("80-001"), 300, 800, 480, 860, 2, 1001, 0.8}};
    PdfDocument doc(write({scan_page()}));
    const PageIndex& idx = doc.build_index(0, &ocr);
    EXPECT_TRUE(idx.from_ocr);
    // Token order and keys give one space within line key 1001, a line feed at key 2001, and
    // another at block 2.
    EXPECT_EQ(idx.text, QStringLiteral("Jan Kowalski\nGdańsk\n80-001"));
    expect_invariants(idx);
    ASSERT_EQ(idx.words.size(), 4u);
    // 300, 600, 450, 660 divided by zoom 3 is 100, 200, 150, 220, compared with no tolerance.
    EXPECT_EQ(idx.words[0].rect, (RectT{100, 200, 150, 220}));
    EXPECT_EQ(ocr.calls, 1);
    // 595 times 3 is 1785 and 842 times 3 is 2526.
    EXPECT_EQ(ocr.last_size, QSize(1785, 2526));  // the page at zoom 3
}

TEST_F(PdfIndexFile, IndexSourceAndCache) {
    StandInOcr ocr;
    ocr.tokens = {{QStringLiteral("skan"), 30, 30, 90, 60, 1, 1001, 0.9}};
    fixtures::PageSpec text_page = fixtures::lines_page({QStringLiteral("Zwykły tekst na stronie umowy najmu lokalu")});
    fixtures::PageSpec short_text_scan = scan_page();
    short_text_scan.text.push_back({QStringLiteral("Strona 2"), 72, 800, 10});
    // Page 0 has a full line of text, page 1 is a scan with a short footer, and page 2 is a bare
    // scan.
    PdfDocument doc(write({text_page, short_text_scan, scan_page()}));

    // A text page never goes to OCR.
    EXPECT_FALSE(doc.build_index(0, &ocr).from_ocr);
    EXPECT_EQ(ocr.calls, 0);

    // Indexed first without an engine: the cached text-layer index is kept.
    const PageIndex& first = doc.build_index(1);
    EXPECT_EQ(first.text, QStringLiteral("Strona 2"));
    const PageIndex& again = doc.build_index(1, &ocr);
    // build_index returns a reference into a per-page cache: without force, a second call hands
    // back the same object even when an engine is now given.
    EXPECT_EQ(&first, &again);
    EXPECT_FALSE(again.from_ocr);
    EXPECT_EQ(ocr.calls, 0);
    // force rebuilds, now through OCR.
    const PageIndex& forced = doc.build_index(1, &ocr, true);
    EXPECT_TRUE(forced.from_ocr);
    // On the forced rebuild OCR words come first, and the text layer's unread words follow after a
    // line feed.
    EXPECT_EQ(forced.text, QStringLiteral("skan\nStrona 2")) << "the page's own words OCR did not read follow";
    EXPECT_EQ(ocr.calls, 1);

    // An engine that recognises nothing gives an empty OCR index.
    StandInOcr silent;
    // Page 2 has no text layer, so even an empty OCR result marks the index as built by OCR.
    const PageIndex& empty = doc.build_index(2, &silent);
    EXPECT_TRUE(empty.from_ocr);
    EXPECT_TRUE(empty.text.isEmpty());
    EXPECT_TRUE(empty.words.empty());
}

// A scan with a few typed words (too few to count as a text page) keeps them
// in the file whatever OCR reads from the picture: the words OCR did not
// read where they stand are indexed after its own, so a PESEL typed there is
// found; one OCR read alike in the same place is not found twice.
TEST_F(PdfIndexFile, ScanKeepsTheWordsOfItsTextLayerThatOcrDidNotRead) {
    fixtures::PageSpec page = scan_page();
    page.text.push_back({QStringLiteral("PESEL 44051401359"), 72, 700, 10});
    const QString file = write({page});
    QRect layer;  // where the text layer's number stands, in OCR pixels
    {
        PdfDocument plain(file);
        const PageIndex& text = plain.build_index(0);
        const int at = int(text.text.indexOf(QStringLiteral("44051401359")));
        ASSERT_GE(at, 0);
        const std::vector<RectT> r = PdfDocument::rects_for_range(text, at, at + 11);
        ASSERT_EQ(r.size(), 1u);
        // The layer's box is scaled from points to OCR pixels by zoom 3, then truncated to int.
        layer = QRect(QPoint(int(r[0].x0 * 3), int(r[0].y0 * 3)), QPoint(int(r[0].x1 * 3), int(r[0].y1 * 3)));
    }
    const core::OcrToken same{QStringLiteral("44051401359"), layer.left(), layer.top(), layer.right(), layer.bottom(),
                              1, 1001, 0.9};
    // elsewhere is the same token moved 600 pixels down, which is 200 points away from the layer's
    // copy.
    core::OcrToken elsewhere = same;
    elsewhere.y0 += 600;
    elsewhere.y1 += 600;
    // misread swaps one digit for a letter, so its text no longer equals the layer's number.
    const core::OcrToken misread{QStringLiteral("4405140l359"), same.x0, same.y0, same.x1, same.y1, 1, 1001, 0.6};
    const struct {
        const char* name;
        std::vector<core::OcrToken> tokens;
        int times;  // how often the number is in the index
    } cases[] = {
        {"OCR read nothing", {}, 1},
        {"OCR read it in the same place", {same}, 1},
        {"OCR read it elsewhere", {elsewhere}, 2},
        {"OCR misread it", {misread}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInOcr ocr;
        ocr.tokens = c.tokens;
        // A fresh document per case, so no cached index carries over between cases.
        PdfDocument doc(file);
        const PageIndex& idx = doc.build_index(0, &ocr);
        ASSERT_TRUE(idx.from_ocr);
        expect_invariants(idx);
        // The counts show the layer's copy dropped only when OCR read the same text at the same
        // place.
        EXPECT_EQ(int(idx.text.count(QStringLiteral("44051401359"))), c.times) << idx.text.toStdString();
        // The layer's words come after OCR's, so the last occurrence is the layer's copy whenever
        // both are kept.
        const int at = int(idx.text.lastIndexOf(QStringLiteral("44051401359")));
        ASSERT_GE(at, 0);
        const std::vector<RectT> r = PdfDocument::rects_for_range(idx, at, at + 11);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(r[0].x0 * 3, layer.left(), 4) << "the last copy stands where the layer has it";
        EXPECT_NEAR(r[0].y0 * 3, layer.top(), 4);
    }
}

// Text in a font MuPDF cannot map to characters (no ToUnicode, identity
// encoding, not embedded) comes out as U+FFFD: the page shows words, its
// text layer has none, so OCR reads it. A few unmapped signs among readable
// text change nothing, and the scan test itself stays as it is.
TEST_F(PdfIndexFile, TextLayerOfUnmappedCharactersIsReadByOcr) {
    // A run of two-byte codes in the unembedded Identity-H font F0, which has no ToUnicode map.
    const std::string unmapped = "BT /F0 12 Tf 72 700 Td <00110022003300440055006600770088009900110022> Tj ET";
    // few holds three such codes and a readable Helvetica line at y 650 through F1.
    const std::string few = "BT /F0 12 Tf 72 700 Td <001100220033> Tj ET "
                            "BT /F1 12 Tf 72 650 Td (Umowa najmu lokalu zawarta w Gdansku) Tj ET";
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    const std::string resources = " /Resources << /Font << /F0 5 0 R /F1 8 0 R >> >> >>";
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>";
    // Both pages share one resource dictionary: object 3, page 0, shows only unmapped codes;
    // object 9, page 1, a few of them plus readable text.
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R" + resources;
    objects[9] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 10 0 R" + resources;
    objects[5] = "<< /Type /Font /Subtype /Type0 /BaseFont /Brak /Encoding /Identity-H /DescendantFonts [6 0 R] >>";
    objects[6] = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Brak /CIDSystemInfo << /Registry (Adobe) "
                 "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 500 >>";
    objects[7] = "<< /Type /FontDescriptor /FontName /Brak /Flags 32 /FontBBox [0 0 500 700] /ItalicAngle 0 "
                 "/Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 >>";
    objects[8] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    streams[4] = {"", unmapped};
    streams[10] = {"", few};
    const QString path = write(objects, streams);
    StandInOcr ocr;
    ocr.tokens = {{QStringLiteral("Kowalski"), 300, 600, 450, 660, 1, 1001, 0.9}};
    PdfDocument doc(path);
    ASSERT_TRUE(doc.page_text(0).contains(QChar(0xFFFD))) << "the fixture's text is unmapped";
    // The page has no image, so it does not count as scanned; OCR is chosen here from the unmapped
    // text alone.
    EXPECT_FALSE(doc.is_page_scanned(0));

    const PageIndex& read = doc.build_index(0, &ocr);
    EXPECT_TRUE(read.from_ocr);
    EXPECT_EQ(read.text, QStringLiteral("Kowalski"));
    const PageIndex& mixed = doc.build_index(1, &ocr);
    EXPECT_FALSE(mixed.from_ocr);
    EXPECT_TRUE(mixed.text.contains(QStringLiteral("Umowa najmu"))) << mixed.text.toStdString();
    // Only page 0 reached the recognizer; the readable line kept page 1 on its text layer.
    EXPECT_EQ(ocr.calls, 1);
    // Without an engine the text layer is all there is.
    PdfDocument plain(path);
    EXPECT_FALSE(plain.build_index(0).from_ocr);
}

// The note of a comment is indexed after what the page shows, on a scan
// after the OCR words: every word of it on the annotation's rectangle, each
// line of the note a line of the index. A link's description follows, on
// the link.
TEST_F(PdfIndexFile, NotesOfCommentsFollowTheWordsOfAScan) {
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /XObject << /Im 5 0 R >> >> /Annots [6 0 R 7 0 R] >>";
    // The doubled space collapses and the CR LF pair becomes one line break, giving "Kontakt:
    // tel." and then "601 234 567".
    objects[6] = "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (Kontakt:  tel.\\r\\n601 234 567) >>";
    objects[7] = "<< /Type /Annot /Subtype /Link /Rect [72 72 200 90] /Contents (Strona firmy) >>";
    // The content stream stretches the one-pixel image over the whole page, so the page counts as
    // scanned.
    streams[4] = {"", "q 595 0 0 842 0 0 cm /Im Do Q"};
    streams[5] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  std::string(1, '\xC0')};
    const QString path = write(objects, streams);
    StandInOcr ocr;
    ocr.tokens = {{QStringLiteral("Umowa"), 300, 600, 450, 660, 1, 1001, 0.9}};
    PdfDocument doc(path);
    ASSERT_TRUE(doc.is_page_scanned(0));
    const PageIndex& idx = doc.build_index(0, &ocr);
    EXPECT_TRUE(idx.from_ocr);
    // OCR's word comes first, then the note's two lines, then the link's description.
    EXPECT_EQ(idx.text, QStringLiteral("Umowa\nKontakt: tel.\n601 234 567\nStrona firmy"));
    expect_invariants(idx);
    ASSERT_EQ(idx.words.size(), 8u);
    // Words 1 to 5 are the note's; its rectangle from 700 to 720, measured from the bottom of an
    // 842-point page, becomes 122 to 142 from the top.
    for (size_t k = 1; k < 6; ++k) EXPECT_EQ(idx.words[k].rect, (RectT{400, 122, 420, 142})) << k;
    // Words 6 and 7 are the link's; 72 to 90 from the bottom becomes 752 to 770 from the top.
    for (size_t k = 6; k < 8; ++k) EXPECT_EQ(idx.words[k].rect, (RectT{72, 752, 200, 770})) << k;
}

TEST_F(PdfIndexFile, ScannedPageTest) {
    struct Case {
        const char* name;
        QString text;
        bool image;
        bool scanned;
    };
    // Nine letters plus 31 x's make exactly 40 characters, the longest text in these cases still
    // treated as scanned.
    const QString forty = QStringLiteral("Ząbkowice") + QString(31, QLatin1Char('x'));
    ASSERT_EQ(forty.size(), 40);
    // The cases put the line between 40 and 41 characters and show that a page needs an image to
    // count as scanned.
    const std::vector<Case> cases = {
        {"40 characters and an image", forty, true, true},
        {"41 characters and an image", forty + QLatin1Char('y'), true, false},
        {"image only", QString(), true, true},
        {"nothing at all", QString(), false, false},
        {"short text, no image", QStringLiteral("Strona 1"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PageSpec p;
        // A default-constructed image entry is enough to give the page an image.
        if (c.image) p.images.push_back({});
        if (!c.text.isEmpty()) p.text.push_back({c.text, 40, 60, 10});
        PdfDocument doc(write({p}));
        EXPECT_EQ(doc.is_page_scanned(0), c.scanned);
        // The index, extracting the page once, takes the same turn to OCR.
        StandInOcr ocr;
        EXPECT_EQ(doc.build_index(0, &ocr).from_ocr, c.scanned);
        // A scanned page is recognized exactly once; any other page never reaches the engine.
        EXPECT_EQ(ocr.calls, c.scanned ? 1 : 0);
    }
}

TEST_F(PdfIndexFile, ImageInsideAFormCounts) {
    // Built by hand: the page draws a form XObject that holds the image.
    PdfDocument plain(write({scan_page()}));
    ASSERT_TRUE(plain.is_page_scanned(0));
    // Edits the open document in memory through MuPDF, inside fz_try, so a MuPDF error lands in
    // err instead of unwinding.
    fz_context* ctx = plain.impl()->ctx;
    pdf_document* pdf = plain.impl()->pdf;
    core::pdf_detail::MuError err;
    fz_try(ctx) {
        pdf_obj* page = pdf_lookup_page_obj(ctx, pdf, 0);
        pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
        pdf_obj* xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
        // pdf_add_new_dict returns an indirect reference the test owns, released at the end once
        // outer holds it.
        pdf_obj* form = pdf_add_new_dict(ctx, pdf, 4);
        pdf_dict_put(ctx, form, PDF_NAME(Subtype), PDF_NAME(Form));
        pdf_obj* form_res = pdf_dict_put_dict(ctx, form, PDF_NAME(Resources), 1);
        // The form's resources take the page's XObject dictionary, with the image, before the
        // page's entry is replaced, so that dictionary is still referenced once res lets go of it.
        pdf_dict_put(ctx, form_res, PDF_NAME(XObject), xobjs);
        pdf_obj* outer = pdf_new_dict(ctx, pdf, 1);
        pdf_dict_puts(ctx, outer, "Fm0", form);
        // pdf_dict_put_drop hands outer over to res, so only form needs an explicit drop
        // afterwards.
        pdf_dict_put_drop(ctx, res, PDF_NAME(XObject), outer);
        pdf_drop_obj(ctx, form);
    }
    fz_catch(ctx) { core::pdf_detail::mu_record(ctx, &err); }
    ASSERT_FALSE(err.failed) << err.message;
    // With the image reachable only through the resources of form Fm0, the page still counts as
    // scanned.
    EXPECT_TRUE(plain.is_page_scanned(0));
}

TEST_F(PdfIndexFile, DocumentLooksScanned) {
    const fixtures::PageSpec text = fixtures::lines_page({QStringLiteral("To jest zwykła strona z tekstem umowy najmu")});
    const fixtures::PageSpec scan = scan_page();
    struct Case {
        const char* name;
        std::vector<fixtures::PageSpec> pages;
        bool looks_scanned;
    };
    // The cases show only the first three pages decide: three scans followed by text look scanned,
    // while one text page among them does not.
    const std::vector<Case> cases = {
        {"one scanned page", {scan}, true},
        {"text first, scans after", {text, scan, scan}, false},
        {"three scans, then text", {scan, scan, scan, text}, true},
        {"a text page among the first three", {scan, scan, text, scan}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfDocument doc(write(c.pages));
        EXPECT_EQ(doc.document_looks_scanned(), c.looks_scanned);
    }
}

TEST_F(PdfIndexFile, RenderIsOpaquePngAtZoom) {
    fixtures::PageSpec p;
    p.images.push_back({RectT{100, 100, 200, 200}, {0, 0, 1}, {0, 0, 1}, 16, 16});
    PdfDocument doc(write({p}));
    const core::RenderedPage r = doc.render_png(0, 2.0);
    // At zoom 2 the 595 by 842 page renders as 1190 by 1684 pixels.
    EXPECT_EQ(r.width, 1190);
    EXPECT_EQ(r.height, 1684);
    ASSERT_TRUE(r.png.startsWith("\x89PNG"));
    const QImage img = QImage::fromData(r.png, "PNG");
    ASSERT_EQ(img.size(), QSize(r.width, r.height));
    // The PNG is opaque, and areas the page does not paint come out white.
    EXPECT_FALSE(img.hasAlphaChannel());
    EXPECT_EQ(img.pixelColor(10, 10), QColor(Qt::white));
    // Pixel / zoom is a display-space point: (150, 150) is inside the image.
    EXPECT_EQ(img.pixelColor(300, 300), QColor(Qt::blue));
    EXPECT_EQ(img.pixelColor(410, 300), QColor(Qt::white));
}

TEST_F(PdfIndexFile, PasswordProtectedDocuments) {
    const auto page = fixtures::lines_page({QStringLiteral("Poufne dane")});
    fixtures::DocOptions user;
    user.user_password = QStringLiteral("tajne");
    user.owner_password = QStringLiteral("właściciel");
    // A user password blocks opening: the constructor throws PdfError with its Polish message.
    const QString locked = write({page}, user);
    try {
        PdfDocument doc(locked);
        ADD_FAILURE() << "a document needing a password opened";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Dokument jest chroniony hasłem."));
    }
    // Only an owner password: opens and reads normally.
    fixtures::DocOptions owner;
    owner.owner_password = QStringLiteral("właściciel");
    PdfDocument doc(write({page}, owner));
    EXPECT_EQ(doc.build_index(0).text, QStringLiteral("Poufne dane"));
}

TEST_F(PdfIndexFile, MuPdfErrorsBecomePdfError) {
    const QString garbage = dir.filePath(QStringLiteral("garbage.pdf"));
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'Z'));
    }
    // A missing path and 4096 bytes of Z both fail in the constructor with a non-empty PdfError
    // message.
    for (const QString& path : {dir.filePath(QStringLiteral("brak.pdf")), garbage}) {
        SCOPED_TRACE(path.toStdString());
        try {
            PdfDocument doc(path);
            ADD_FAILURE() << "opened";
        } catch (const PdfError& e) {
            EXPECT_FALSE(e.message().isEmpty());
        }
    }
    PdfDocument doc(write({fixtures::lines_page({QStringLiteral("a")})}));
    EXPECT_EQ(doc.page_count(), 1);
    // Page numbers past the single page, or negative, throw PdfError.
    EXPECT_THROW(doc.build_index(1), PdfError);
    EXPECT_THROW(doc.render_png(-1), PdfError);
    EXPECT_THROW(doc.page_size(5), PdfError);
    // close may be called twice; afterwards every call shown throws PdfError.
    doc.close();
    doc.close();
    EXPECT_FALSE(doc.is_open());
    EXPECT_THROW(doc.page_count(), PdfError);
    EXPECT_THROW(doc.page_text(0), PdfError);
}

}  // namespace
