// Character ranges to rectangles, and phrase search with its fallbacks.
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::PageIndex;
using core::PdfDocument;
using core::RectT;
using core::WordSpan;

namespace {

// Words at given boxes joined with blanks (the join itself is tested elsewhere).
PageIndex index_of(const std::vector<std::pair<QString, RectT>>& words) {
    // Each word gets a half-open character span: start is the text length before it is appended
    // and end the length after, so "ala" and "ma" give 0-3 and 4-6, and the blank at 3 belongs to
    // no word.
    PageIndex idx;
    for (const auto& [text, rect] : words) {
        // A blank goes only between words, never before the first, so the first span starts at 0.
        if (!idx.text.isEmpty()) idx.text += QLatin1Char(' ');
        const int start = int(idx.text.size());
        idx.text += text;
        idx.words.push_back({start, int(idx.text.size()), rect});
    }
    return idx;
}

// Expected rectangles are word boxes padded by half a point on every side, so grown(a) is {9.5,
// 99.5, 40.5, 112.5}.
RectT grown(RectT r) { return {r.x0 - 0.5f, r.y0 - 0.5f, r.x1 + 0.5f, r.y1 + 0.5f}; }

TEST(RectsForRange, GroupingTable) {
    // a and b share the top 100, so they form one line; c starts 20 points lower.
    const RectT a{10, 100, 40, 112}, b{50, 100, 80, 112}, c{10, 120, 60, 132};
    // "ala ma kota": ala 0-3, ma 4-6, kota 7-11; kota on the next line.
    const PageIndex idx = index_of({{QStringLiteral("ala"), a}, {QStringLiteral("ma"), b}, {QStringLiteral("kota"), c}});
    struct Case {
        const char* name;
        int start, end;
        std::vector<RectT> want;
    };
    // Ranges are half-open. 1-3 covers only "la" yet yields all of a's box. 6-7 is the blank
    // between "ma" and "kota": it touches both words but overlaps neither. 0-6 merges a and b into
    // one box spanning x 10 to 80.
    const std::vector<Case> cases = {
        {"only the blank between words", 3, 4, {}},
        {"touching a word's end is no hit", 6, 7, {}},
        {"last two characters of a word", 1, 3, {grown(a)}},
        {"two words of one line", 0, 6, {grown({10, 100, 80, 112})}},
        {"wraps over two lines", 4, 11, {grown(b), grown(c)}},
        {"whole text", 0, 11, {grown({10, 100, 80, 112}), grown(c)}},
        {"past the end", 20, 30, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(PdfDocument::rects_for_range(idx, k.start, k.end), k.want);
    }
}

TEST(RectsForRange, LineThresholdComparesWithTheGroupsFirstWord) {
    struct Case {
        const char* name;
        std::vector<float> tops;
        size_t groups;
    };
    const std::vector<Case> cases = {
        {"2.9 apart: one line", {100.0f, 102.9f}, 1},
        {"3.0 apart: two lines", {100.0f, 103.0f}, 2},
        {"chain 100, 102.5, 104: the third is 4.0 from the first", {100.0f, 102.5f, 104.0f}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::pair<QString, RectT>> words;
        // x steps 10 per word and each box is 5 wide, so words never overlap and only the tops
        // decide the grouping.
        float x = 0;
        for (float top : k.tops) {
            words.push_back({QStringLiteral("w"), RectT{x, top, x + 5, top + 10}});
            x += 10;
        }
        const PageIndex idx = index_of(words);
        const auto rects = PdfDocument::rects_for_range(idx, 0, int(idx.text.size()));
        EXPECT_EQ(rects.size(), k.groups);
    }
    // Groups come out top to bottom, whatever the order in the index.
    const PageIndex idx = index_of({{QStringLiteral("dół"), RectT{0, 200, 30, 210}},
                                    {QStringLiteral("góra"), RectT{0, 50, 30, 60}}});
    const auto rects = PdfDocument::rects_for_range(idx, 0, int(idx.text.size()));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_LT(rects[0].y0, rects[1].y0);
}

// Returns its fixed tokens for any image. Zoom 2.0 makes token pixel coordinates twice the page
// points, so each expected box below is the token box halved.
class StandInOcr : public core::OcrRecognizer {
public:
    std::vector<core::OcrToken> tokens;
    double zoom() const override { return 2.0; }
    std::vector<core::OcrToken> recognize(const QByteArray&) override { return tokens; }
};

core::OcrToken tok(const char* text, int x, int y, int line) {
    const QString t = QString::fromUtf8(text);
    // A token is 20 pixels wide per character and 30 high, so "Jan" at (380,100) spans to
    // (440,130).
    return {t, x, y, x + 20 * int(t.size()), y + 30, 1, line, 0.9};
}

class PdfSearch : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString write(const std::vector<fixtures::PageSpec>& pages) {
        // Each call writes a new numbered file (s1.pdf, s2.pdf, and so on) in a directory that is
        // removed with the fixture.
        const QString p = dir.filePath(QStringLiteral("s%1.pdf").arg(++n_));
        fixtures::write_pdf(p, pages);
        return p;
    }
    static fixtures::PageSpec scan(const QString& text_layer = QString()) {
        fixtures::PageSpec p;
        // One 8 by 8 image stretched over the whole page makes it count as scanned. The optional
        // text is placed at (72, 820) in 9 points.
        p.images.push_back({RectT{0, 0, 595, 842}, {1, 1, 1}, {1, 1, 1}, 8, 8});
        if (!text_layer.isEmpty()) p.text.push_back({text_layer, 72, 820, 9});
        return p;
    }

private:
    int n_ = 0;
};

TEST_F(PdfSearch, IndexSearchOnAnOcrPage) {
    StandInOcr ocr;
    ocr.tokens = {tok("Umowę", 100, 100, 1001), tok("zawarł", 240, 100, 1001), tok("Jan", 380, 100, 1001),
                  tok("KOWALSKI", 100, 200, 1002), tok("ąą", 100, 300, 1003), tok("k.nowakQ©wp.pl", 100, 400, 1004),
                  tok("biuroG", 100, 500, 1005), tok("marex.pl", 240, 500, 1005)};
    PdfDocument doc(write({scan()}));
    const RectT jan{190 - 0.5f, 50 - 0.5f, 220 + 0.5f, 65 + 0.5f};  // (380,100)-(440,130) / 2
    const RectT kow{50 - 0.5f, 100 - 0.5f, 130 + 0.5f, 115 + 0.5f};  // (100,200)-(260,230) / 2
    // "ąą" spans (100,300)-(140,330), halved to (50,150)-(70,165). The needle "Ą" hits each of its
    // two characters, so this box is expected twice.
    const RectT aa{50 - 0.5f, 150 - 0.5f, 70 + 0.5f, 165 + 0.5f};
    const RectT nowak{50 - 0.5f, 200 - 0.5f, 190 + 0.5f, 215 + 0.5f};   // (100,400)-(380,430) / 2
    const RectT biuro{50 - 0.5f, 250 - 0.5f, 200 + 0.5f, 265 + 0.5f};   // (100,500)-(400,530) / 2
    struct Case {
        const char* name;
        QString needle;
        std::vector<RectT> want;
    };
    const std::vector<Case> cases = {
        {"lower-case needle finds capitals", QStringLiteral("kowalski"), {kow}},
        {"capitals find mixed case", QStringLiteral("UMOWĘ ZAWARŁ"), {{50 - 0.5f, 50 - 0.5f, 180 + 0.5f, 65 + 0.5f}}},
        {"phrase broken by a line end: one rect per line", QStringLiteral("  jan \t  kowalski "), {jan, kow}},
        {"adjacent one-character hits", QStringLiteral("Ą"), {aa, aa}},
        {"address whose \"@\" OCR read as \"Q©\"", QStringLiteral("K.Nowak@WP.pl"), {nowak}},
        {"address read with a blank after the sign", QStringLiteral("biuro@marex.pl"), {biuro}},
        {"absent", QStringLiteral("Wiśniewski"), {}},
        {"blank needle", QStringLiteral(" \n "), {}},
        {"empty needle", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.search_rects_any(0, c.needle, &ocr), c.want);
    }
}

TEST_F(PdfSearch, TextPageUsesMuPdfRectangles) {
    const QString line = QStringLiteral("Kupujący Józef Wiśniewski oraz Józef Nowak");
    PdfDocument doc(write({fixtures::lines_page({line})}));
    const auto mupdf = doc.search_rects(0, QStringLiteral("Józef"));
    ASSERT_EQ(mupdf.size(), 2u);
    // The first Józef starts after "Kupujący ", measured from the 72-point left margin; MuPDF's
    // box must match it within a point.
    const double x = 72 + fixtures::text_width(QStringLiteral("Kupujący "), 12);
    const RectT box = fixtures::word_box(QStringLiteral("Józef"), x, 100, 12);
    EXPECT_NEAR(mupdf[0].x0, box.x0, 1.0);
    EXPECT_NEAR(mupdf[0].x1, box.x1, 1.0);
    EXPECT_LT(mupdf[0].x1, mupdf[1].x0);
    // Found by MuPDF: its rectangles unchanged (the index would add 0.5 pt).
    EXPECT_EQ(doc.search_rects_any(0, QStringLiteral("  Józef ")), mupdf);
    EXPECT_TRUE(doc.search_rects(0, QStringLiteral("Kowalczyk")).empty());
    EXPECT_TRUE(doc.search_rects_any(0, QStringLiteral("Kowalczyk")).empty());
}

TEST_F(PdfSearch, PhraseAcrossLinesOnATextPage) {
    PdfDocument doc(write({fixtures::lines_page(
        {QStringLiteral("przedmiotem umowy jest lokal przy ulicy Jana"), QStringLiteral("Pawła II w Krakowie")})}));
    // "ulicy Jana" ends the first line and "Pawła II" starts the second, so the hit gives one
    // rectangle per line, 20 points apart.
    const auto rects = doc.search_rects_any(0, QStringLiteral("ulicy Jana Pawła II"));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_NEAR(rects[0].y0 + 20, rects[1].y0, 1.5);  // one per line
    const double x = 72 + fixtures::text_width(QStringLiteral("przedmiotem umowy jest lokal przy "), 12);
    EXPECT_NEAR(rects[0].x0, x, 1.0);
}

TEST_F(PdfSearch, HyphenatedWordAcrossLines) {
    PdfDocument doc(write({fixtures::lines_page({QStringLiteral("Pełnomocnik: Katarzyna Zawadz-"),
                                                 QStringLiteral("ka-Lewandowska, zam. Opole")})}));
    // The needle's blank stands for the line break after "Zawadz-", which the index keeps as a
    // newline, as the check on its text shows.
    const auto rects = doc.search_rects_any(0, QStringLiteral("Zawadz- ka-Lewandowska"));
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_LT(rects[0].y1, rects[1].y1);
    const PageIndex& idx = doc.build_index(0);
    EXPECT_TRUE(idx.text.contains(QStringLiteral("Zawadz-\nka-Lewandowska,")));
}

TEST_F(PdfSearch, ScannedPageWithoutEngineSearchesItsTextLayer) {
    PdfDocument doc(write({scan(QStringLiteral("Strona 2 z 5")), scan()}));
    ASSERT_TRUE(doc.is_page_scanned(0));
    // No OCR engine is passed, so only the page's own text layer is searched, and upper case still
    // finds "Strona".
    const auto hits = doc.search_rects_any(0, QStringLiteral("STRONA"));
    ASSERT_EQ(hits.size(), 1u);
    const RectT want = fixtures::word_box(QStringLiteral("Strona"), 72, 820, 9);
    // The expected box carries the index's half-point padding.
    EXPECT_NEAR(hits[0].x0, want.x0 - 0.5, 1.0);
    EXPECT_NEAR(hits[0].y1, want.y1 + 0.5, 1.0);
    // Page 1 has neither a text layer nor an engine, so nothing can be found there.
    EXPECT_TRUE(doc.search_rects_any(1, QStringLiteral("Strona")).empty());
}

}  // namespace
