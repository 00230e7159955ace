// Optional content that a viewer shows only when asked (a layer switched
// off, a visibility expression, a usage rule, a hidden form) holds text like
// any other: detection must find personal data there and the saved copy must
// not keep it, or a reader switches the layer on and reads it.
#include "core/anonymize.h"
#include "core/pdf_engine.h"
#include "support/contract_pdf.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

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

// Every stream of the file, decoded, joined: where text would stay.
QByteArray decoded_streams(const QString& path) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    QByteArray all;
    bool ok = true;
    pdf_document* doc = nullptr;
    fz_var(doc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path.toLocal8Bit().constData());
        for (int num = 1, n = pdf_xref_len(ctx, doc); num < n; ++num) {
            if (!pdf_obj_num_is_stream(ctx, doc, num)) continue;
            fz_buffer* buf = pdf_load_stream_number(ctx, doc, num);
            unsigned char* data = nullptr;
            const size_t len = fz_buffer_storage(ctx, buf, &data);
            all.append(reinterpret_cast<const char*>(data), qsizetype(len));
            fz_drop_buffer(ctx, buf);
        }
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { ok = false; }
    fz_drop_context(ctx);
    if (!ok) throw std::runtime_error("cannot read " + path.toStdString());
    return all;
}

TEST(HiddenLayers, DataAViewerCanSwitchOnIsFoundAndRemoved) {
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
        ASSERT_TRUE(decoded_streams(src).contains("44051401359"));

        core::AnonymizeOptions options;
        options.categories = {core::Category::PESEL, core::Category::EMAIL};
        options.use_ner = false;
        core::AnonymizeSummary summary;
        const QString out = core::anonymize_file(src, options, &summary);

        EXPECT_EQ((summary.applied[{core::Category::PESEL, core::Source::REGEX}]), 1);
        EXPECT_EQ((summary.applied[{core::Category::EMAIL, core::Source::REGEX}]), 1);
        const QByteArray written = decoded_streams(out);
        EXPECT_FALSE(written.contains("44051401359"));
        EXPECT_FALSE(written.contains("kowalski"));
        EXPECT_TRUE(fixtures::extract_page_text(out, 0).contains(QStringLiteral("Umowa najmu lokalu")));
    }
}

// The page text, search and the index read every layer; what the page draws
// is unchanged (the layer stays off on screen).
TEST(HiddenLayers, TextIsReadFromEveryLayerWhileThePageDrawsTheVisibleOnes) {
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
