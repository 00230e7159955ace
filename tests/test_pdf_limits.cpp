// Engine limits: hostile pages end as PdfError within the bounds, and the
// document stays usable afterwards.
#include "core/pdf_engine.h"
#include "core/pdf_internal.h"
#include "core/pdf_page_writer.h"
#include "support/pdf_fixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using core::PdfDocument;
using core::PdfError;

namespace {

namespace pd = core::pdf_detail;

// Replaces page i's content stream with `content` (and extra resources).
void set_content(PdfDocument& doc, int i, const QByteArray& content, const char* extra_xobject = nullptr) {
    // Edits the open document in memory, so later calls on page i read the new stream.
    fz_context* ctx = doc.impl()->ctx;
    pdf_document* pdf = doc.impl()->pdf;
    const char* data = content.constData();
    const size_t n = size_t(content.size());
    fz_buffer* buf = nullptr;
    pd::MuError err;
    // fz_var keeps buf and data reliable in fz_always and fz_catch, which run after fz_try's
    // longjmp.
    fz_var(buf);
    fz_var(data);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), n);
        pdf_obj* page = pdf_lookup_page_obj(ctx, pdf, i);
        // The page's Contents is replaced by the new stream, so the earlier content of page i is
        // no longer drawn.
        pdf_obj* stream = pdf_add_stream(ctx, pdf, buf, nullptr, 0);
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), stream);
        if (extra_xobject) {
            // A form that draws itself: its resources name the form again.
            fz_buffer* fb = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(extra_xobject),
                                                           strlen(extra_xobject));
            pdf_obj* form = nullptr;
            fz_var(form);
            fz_try(ctx) {
                // The form gets a 500 by 500 BBox and the given bytes as its stream.
                pdf_obj* d = pdf_new_dict(ctx, pdf, 4);
                pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Form));
                pdf_dict_put_rect(ctx, d, PDF_NAME(BBox), fz_make_rect(0, 0, 500, 500));
                form = pdf_add_stream(ctx, pdf, fb, d, 0);
                pdf_drop_obj(ctx, d);
                pdf_obj* fres = pdf_dict_put_dict(ctx, form, PDF_NAME(Resources), 1);
                pdf_obj* fx = pdf_dict_put_dict(ctx, fres, PDF_NAME(XObject), 1);
                pdf_dict_puts(ctx, fx, "Fm0", form);
                pdf_obj* res = pdf_dict_get(ctx, page, PDF_NAME(Resources));
                pdf_obj* px = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
                // Fm0 is also named in the page's resources, so the page's content can start the
                // recursion with /Fm0 Do.
                pdf_dict_puts(ctx, px, "Fm0", form);
            }
            // form and fb are released whether or not the inner block fails, and fz_rethrow passes
            // a failure on to the outer catch.
            fz_always(ctx) {
                pdf_drop_obj(ctx, form);
                fz_drop_buffer(ctx, fb);
            }
            fz_catch(ctx) { fz_rethrow(ctx); }
        }
    }
    fz_always(ctx) { fz_drop_buffer(ctx, buf); }
    // Errors are only recorded here; mu_raise acts after the MuPDF frame has closed, so nothing is
    // thrown from inside fz_try.
    fz_catch(ctx) { pd::mu_record(ctx, &err); }
    pd::mu_raise(err);
}

class PdfLimits : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path;
    // Each test reopens a fresh two-page file; page 1 checks that the document still works after
    // page 0 failed.
    void SetUp() override {
        path = dir.filePath(QStringLiteral("a.pdf"));
        fixtures::write_pdf(path, {fixtures::lines_page({QStringLiteral("Pierwsza strona")}),
                                   fixtures::lines_page({QStringLiteral("Druga strona")})});
    }
};

TEST_F(PdfLimits, MemoryBoundFailsTheCallNotTheProcess) {
    PdfDocument doc(path);
    ASSERT_EQ(doc.render_png(0, 1.0).width, 595);
    // 24u << 20 is 24 MiB, set for this document's budget only.
    pd::set_memory_limit(doc.impl()->budget, 24u << 20);
    // About 100 MB of pixels at zoom 8.
    try {
        // At zoom 8 the page is 4760 by 6736 pixels, about 32 million, far past the bound.
        doc.render_png(0, 8.0);
        ADD_FAILURE() << "rendered past the memory bound";
    } catch (const PdfError& e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
    // The failed render must leave usage under the bound.
    EXPECT_LT(pd::memory_in_use(doc.impl()->budget), size_t(24u << 20));
    // Still usable within the bound.
    EXPECT_EQ(doc.render_png(1, 1.0).width, 595);
    EXPECT_EQ(doc.build_index(1).text, QStringLiteral("Druga strona"));
    // Another document has its own bound.
    PdfDocument other(path);
    // 595 times 4 is 2380: the limit set on doc does not reach other.
    EXPECT_EQ(other.render_png(0, 4.0).width, 2380);
}

TEST_F(PdfLimits, HostilePagesEndWithinTheTimeBound) {
    // Two million text-showing operators: cheap to store, long to interpret.
    QByteArray flood = "BT /F1 1 Tf ";
    flood.reserve(24 << 20);
    // Each repeat moves the pen and shows one glyph; two million of them must run past the 300 ms
    // page bound.
    for (int k = 0; k < 2000000; ++k) flood += "1 0 Td <0021> Tj ";
    flood += "ET";
    struct Case {
        const char* name;
        QByteArray content;
        const char* self_form;
        bool must_fail;
    };
    const std::vector<Case> cases = {
        {"operator flood", flood, nullptr, true},
        {"form drawing itself", "q /Fm0 Do Q", "q 0.5 0 0 0.5 0 0 cm /Fm0 Do Q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfDocument doc(path);
        // Only this document's page bound changes, to 300 ms.
        doc.impl()->page_time_ms = 300;
        set_content(doc, 0, c.content, c.self_form);
        QElapsedTimer t;
        t.start();
        // Index, render and search each run on the page in turn; each may finish or throw, but
        // only PdfError is expected.
        for (int op = 0; op < 3; ++op) {
            try {
                if (op == 0) {
                    const core::PageIndex& idx = doc.build_index(0);
                    EXPECT_EQ(idx.text.size(), idx.words.empty() ? 0 : idx.words.back().end);
                } else if (op == 1) {
                    EXPECT_GT(doc.render_png(0, 1.0).width, 0);
                } else {
                    doc.search_rects(0, QStringLiteral("Kowalski"));
                }
                EXPECT_FALSE(c.must_fail) << "operation " << op << " finished";
            } catch (const PdfError& e) {
                EXPECT_FALSE(e.message().isEmpty());
                if (c.must_fail) {
                    // A failure on the flood must name the time limit, in Polish.
                    EXPECT_TRUE(e.message().contains(QStringLiteral("limit czasu"))) << e.message().toStdString();
                }
            }
        }
        EXPECT_LT(t.elapsed(), 20000);  // bounded, not hung (generous for sanitizer builds)
        // Page 1, left untouched, still indexes after page 0's failures.
        EXPECT_EQ(doc.build_index(1).text, QStringLiteral("Druga strona"));
    }
}

TEST_F(PdfLimits, AMissingOrBrokenProgramFontIsReportedInPolish) {
    // MuPDF's own message ("cannot open …") means nothing to the user.
    const QString broken = dir.filePath(QStringLiteral("Broken-Regular.ttf"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a font at all, just bytes");
    }
    const struct {
        QString path;
        QString expected;
    } cases[] = {
        {dir.filePath(QStringLiteral("Absent-Regular.ttf")), QStringLiteral("Brak pliku czcionki programu")},
        {broken, QStringLiteral("Nie można wczytać pliku czcionki programu")},
    };
    PdfDocument doc(path);
    for (const auto& c : cases) {
        try {
            // writing_font turns a missing or unreadable font file into PdfError with a Polish
            // message that names the path and asks for reinstalling.
            pd::writing_font(*doc.impl(), c.path);
            ADD_FAILURE() << "loaded " << c.path.toStdString();
        } catch (const PdfError& e) {
            EXPECT_TRUE(e.message().startsWith(c.expected)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(c.path)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("Zainstaluj program ponownie"))) << e.message().toStdString();
        }
    }
    EXPECT_EQ(doc.build_index(1).text, QStringLiteral("Druga strona"));
}

TEST(PdfTimeBound, AShortBoundStartedBesideALongOneFiresOnTime) {
    // The watchdog, waiting for the long bound, must look again for the short one.
    pd::PageTimer long_bound(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watchdog is waiting by now
    QElapsedTimer t;
    t.start();
    // The short bound starts while the watchdog waits on the long one; polling every 10 ms for at
    // most 15 s keeps a hang from blocking the test.
    pd::PageTimer short_bound(100);
    while (!short_bound.expired() && t.elapsed() < 15000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(short_bound.expired());
    // Expiry shows both through expired() and through the abort flag of the timer's cookie.
    EXPECT_TRUE(short_bound.cookie.abort);
    EXPECT_LT(t.elapsed(), 4000);  // unwoken, it would look again only after 5 s
    // The long bound, a minute away, is still running.
    EXPECT_FALSE(long_bound.expired());
}

}  // namespace
