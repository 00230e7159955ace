// The footer on pages of every size: it stays readable, keeps off a bar over
// the top half of the page, and the check of the written file takes it for
// our own text, also on strips a few lines high where the usual margins do
// not fit.
#include "core/pdf_engine.h"
#include "core/pdf_verify.h"
#include "support/pdf_fixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using core::Finding;
using core::PdfDocument;

namespace {

TEST(FooterSmallPages, FooterKeepsOffABarOverTheTopHalf) {
    struct Case {
        const char* name;
        double w, h;
    };
    const Case cases[] = {
        {"A4", 595, 842},
        {"strip 200 x 50", 200, 50},
        {"strip 250 x 50", 250, 50},
        {"label 120 x 40", 120, 40},
        {"narrow and low 90 x 60", 90, 60},
        {"page 300 x 110", 300, 110},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const core::FooterOptions footer;
    const core::RedactionStyle style;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PageSpec page;
        page.width = c.w;
        page.height = c.h;
        page.text.push_back({QStringLiteral("Tajne dane"), 4, c.h * 0.3, 6});
        const QString src = dir.filePath(QStringLiteral("src.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        fixtures::write_pdf(src, {page});
        Finding box(core::Category::INNE, QString(), 0,
                    {core::RectT{0.0f, 0.0f, float(c.w), float(c.h / 2)}});
        box.source = core::Source::MANUAL;
        box.accepted = true;
        {
            PdfDocument doc(src);
            doc.apply_redactions({box}, style);
            doc.add_footer(footer);
            doc.save_anonymized(out);
        }
        const QString text = fixtures::extract_text(out);
        EXPECT_FALSE(text.contains(QStringLiteral("Tajne"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Kwerdal"))) << text.toStdString();
        const core::VerifyResult result = core::verify_output(out, {box}, core::VerifyOptions{style, footer});
        EXPECT_TRUE(result.clean()) << core::verify_summary(result).toStdString();
    }
}

}  // namespace
