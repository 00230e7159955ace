// Image pixels under redaction areas, for every way a page draws an image:
// XObjects and inline images partly under an area lose exactly the covered
// pixels, one wholly under an area is gone, one elsewhere on the same page is
// untouched (and, in the sanitizer build with leak checks, freed: a kept
// reference to an untouched image used to leak it with the document's memory
// budget), and a soft mask carrying a shape of its own is cleared too.
#include "core/pdf_engine.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

using core::Finding;
using core::PdfDocument;
using core::RectT;
using core::Rgb;

namespace {

constexpr int N = 8;  // pixels a side

// Red and blue in a checkerboard: any pixel left of it shows as a variation.
QByteArray checker_rgb() {
    QByteArray b;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) b.append((x + y) % 2 ? "\x00\x00\xff" : "\xff\x00\x00", 3);
    return b;
}

QByteArray checker_mask() {
    QByteArray b;
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) b.append((x + y) % 2 ? '\xff' : '\x00');
    return b;
}

QByteArray image_object(const QByteArray& samples, const QByteArray& cs, const QByteArray& extra = {}) {
    return "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace " + cs +
           " /BitsPerComponent 8 " + extra + " /Length " + QByteArray::number(samples.size()) + " >>\nstream\n" +
           samples + "\nendstream";
}

QByteArray inline_image(double x, double y) {
    return "q 40 0 0 40 " + QByteArray::number(x) + ' ' + QByteArray::number(y) +
           " cm BI /W 8 /H 8 /CS /RGB /BPC 8 /F /AHx ID " + checker_rgb().toHex() + "> EI Q\n";
}

// A 200 x 200 page (display y = 200 - PDF y) drawing, each 40 x 40:
//   A  XObject at display (10..50, 10..50)     B  XObject at (150..190, 10..50)
//   C  XObject at (10..50, 150..190)           S  XObject with soft mask at (150..190, 80..120)
//   I1 inline at (80..120, 10..50)             I2 inline at (80..120, 80..120)
QByteArray page_pdf() {
    const QByteArray content = "q 40 0 0 40 10 150 cm /A Do Q\nq 40 0 0 40 150 150 cm /B Do Q\n"
                               "q 40 0 0 40 10 10 cm /C Do Q\nq 40 0 0 40 150 80 cm /S Do Q\n" +
                               inline_image(80, 150) + inline_image(80, 80);
    const std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R"
        " /Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /S 8 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        image_object(checker_rgb(), "/DeviceRGB"),
        image_object(checker_rgb(), "/DeviceRGB"),
        image_object(checker_rgb(), "/DeviceRGB"),
        image_object(QByteArray(N * N, '\0'), "/DeviceGray", "/SMask 9 0 R"),
        image_object(checker_mask(), "/DeviceGray"),
    };
    return fixtures::pdf_file(objects);
}

// The areas: the top-left quarter of A, I1 and S (a little past their outer
// edges), and all of C.
const std::vector<RectT> AREAS = {{8, 8, 29, 29}, {78, 8, 99, 29}, {148, 78, 169, 99}, {5, 145, 55, 195}};

const inspect::Image* image_at(const std::vector<inspect::Image>& images, double x0, double y0) {
    for (const inspect::Image& i : images)
        if (std::fabs(i.where.x0 - x0) < 0.5 && std::fabs(i.where.y0 - y0) < 0.5) return &i;
    return nullptr;
}

// Samples of the soft mask of the page's image S, N x N.
QByteArray soft_mask_of_s(const QString& path) {
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    pdf_document* doc = nullptr;
    fz_image* image = nullptr;
    fz_pixmap* pix = nullptr;
    QByteArray out;
    char* samples = nullptr;
    size_t length = 0;
    fz_var(doc);
    fz_var(image);
    fz_var(pix);
    fz_var(samples);
    fz_var(length);
    fz_var(cname);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, cname);
        pdf_obj* page = pdf_lookup_page_obj(ctx, doc, 0);
        pdf_obj* xobjects = pdf_dict_getp(ctx, page, "Resources/XObject");
        for (int i = 0; i < pdf_dict_len(ctx, xobjects) && !pix; ++i) {
            pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
            if (!pdf_dict_get(ctx, x, PDF_NAME(SMask))) continue;
            image = pdf_load_image(ctx, doc, x);
            if (image->mask) pix = fz_get_pixmap_from_image(ctx, image->mask, nullptr, nullptr, nullptr, nullptr);
        }
        if (pix && pix->n == 1 && pix->w == N && pix->h == N) {
            samples = static_cast<char*>(fz_malloc(ctx, N * N));
            for (int y = 0; y < N; ++y) memcpy(samples + y * N, pix->samples + y * pix->stride, N);
            length = N * N;
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pix);
        fz_drop_image(ctx, image);
        pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) {}
    if (samples) out = QByteArray(samples, qsizetype(length));
    fz_free(ctx, samples);
    fz_drop_context(ctx);
    return out;
}

double distance(const Rgb& a, const Rgb& b) {
    return std::sqrt(double((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b)));
}

TEST(PdfImageRedact, EveryKindOfImageLosesExactlyTheCoveredPixels) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("obrazy.pdf"));
    const QString out = dir.filePath(QStringLiteral("obrazy_jawny.pdf"));
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(page_pdf());
    }
    const std::vector<inspect::Image> before = inspect::page_images(src, 0);
    ASSERT_EQ(before.size(), 6u);
    ASSERT_EQ(soft_mask_of_s(src), checker_mask());
    {
        PdfDocument doc(src);
        std::vector<Finding> findings;
        for (const RectT& r : AREAS) {
            findings.emplace_back(core::Category::INNE, QString(), 0, std::vector<RectT>{r});
            findings.back().source = core::Source::MANUAL;
        }
        doc.apply_redactions(findings, core::RedactionStyle{});
        doc.save_anonymized(out);
    }
    const std::vector<inspect::Image> after = inspect::page_images(out, 0);
    EXPECT_EQ(after.size(), 5u) << "the image wholly under an area is gone";
    EXPECT_EQ(image_at(after, 10, 150), nullptr);

    struct Case {
        const char* name;
        double x0, y0;
        bool cut;  // its top-left quarter lies under an area
    };
    const Case cases[] = {{"XObject A", 10, 10, true}, {"XObject B", 150, 10, false}, {"inline I1", 80, 10, true},
                          {"inline I2", 80, 80, false}, {"soft-masked S", 150, 80, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const inspect::Image* was = image_at(before, c.x0, c.y0);
        const inspect::Image* now = image_at(after, c.x0, c.y0);
        ASSERT_NE(was, nullptr);
        ASSERT_NE(now, nullptr);
        // Pixel centres, 5 units a pixel: the covered quarter is x, y < 20.
        const Rgb first = now->at_point(c.x0 + 2.5, c.y0 + 2.5);
        for (int py = 0; py < N; ++py)
            for (int px = 0; px < N; ++px) {
                const double x = c.x0 + 2.5 + 5 * px, y = c.y0 + 2.5 + 5 * py;
                const bool covered = c.cut && px < 4 && py < 4;
                if (covered)
                    EXPECT_LT(distance(now->at_point(x, y), first), 0.01) << "pixel " << px << "," << py << " kept";
                else
                    EXPECT_LT(distance(now->at_point(x, y), was->at_point(x, y)), 0.01)
                        << "pixel " << px << "," << py << " changed";
            }
    }

    // The mask's checkerboard is gone under the area (rows from the top) and
    // kept elsewhere.
    const QByteArray mask = soft_mask_of_s(out);
    ASSERT_EQ(mask.size(), N * N);
    const QByteArray source_mask = checker_mask();
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const int i = y * N + x;
            if (x < 4 && y < 4)
                EXPECT_EQ(mask[i], mask[0]) << "mask " << x << "," << y;
            else
                EXPECT_EQ(mask[i], source_mask[i]) << "mask " << x << "," << y;
        }
}

}  // namespace
