/*
 * Checks the core data types: a finding's one-line summary and its defaults, the category and
 * source display values and colours, and that separate settings objects hold separate styles.
 */
#include "core/models.h"

#include <gtest/gtest.h>

using namespace core;

// The limit counts code points after blanks are collapsed and trimmed: 43 x's become 39 x's plus
// U+2026, 42 emoji (84 UTF-16 units) stay whole, and 43 emoji become 39 plus U+2026.
TEST(Finding, SummaryCutsAtFortyTwoCodePoints) {
    struct Case { QString text; QString expected; };
    const QString x42(42, QLatin1Char('x'));
    const QString x43(43, QLatin1Char('x'));
    // An emoji is two UTF-16 units but one character.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QString e42; for (int i = 0; i < 42; ++i) e42 += emoji;
    QString e39; for (int i = 0; i < 39; ++i) e39 += emoji;
    // The fourth case is 47 characters before trimming yet is kept whole, so the limit applies to
    // the trimmed text.
    const Case cases[] = {
        {x42, x42},
        {x43, QString(39, QLatin1Char('x')) + QChar(0x2026)},
        {QStringLiteral("  Jan\nKowalski  "), QStringLiteral("Jan Kowalski")},
        {QStringLiteral("   ") + x42 + QStringLiteral("  "), x42},
        {e42, e42},
        {e42 + emoji, e39 + QChar(0x2026)},
    };
    for (const auto& c : cases) EXPECT_EQ(Finding(Category::INNE, c.text, 0, {}).summary(), c.expected);
}

TEST(Finding, DefaultsOfAFindingWithOnlyRequiredFields) {
    // Page 0 is stored zero-based; page_human() reports it as 1.
    Finding f(Category::PESEL, QStringLiteral("44051401359"), 0, {{1, 2, 3, 4}});
    EXPECT_EQ(f.source, Source::REGEX);
    EXPECT_DOUBLE_EQ(f.confidence, 1.0);
    EXPECT_FALSE(f.checksum_valid.has_value());
    EXPECT_TRUE(f.accepted);
    EXPECT_TRUE(f.label.isEmpty());
    EXPECT_EQ(f.id, 0);
    EXPECT_FALSE(f.custom_fill || f.custom_label || f.custom_mode || f.custom_text_color || f.custom_fontname);
    EXPECT_EQ(f.page_human(), 1);
}

TEST(Category, LabelsColoursAndRoundTrip) {
    EXPECT_EQ(category_value(Category::IMIE_NAZWISKO), QString::fromUtf8("Imię i nazwisko"));
    EXPECT_EQ(category_value(Category::IBAN), QStringLiteral("Nr konta (IBAN)"));
    EXPECT_EQ(category_color(Category::PESEL), QStringLiteral("#e05252"));
    EXPECT_EQ(category_color(Category::INNE), QStringLiteral("#8a8f98"));
    // Every category must survive the trip from value to category and back; lookup takes the exact
    // display value, so the lowercase "pesel" finds nothing.
    ASSERT_EQ(all_categories().size(), 15u);
    for (Category c : all_categories()) EXPECT_EQ(category_from_value(category_value(c)), c);
    EXPECT_FALSE(category_from_value(QStringLiteral("pesel")).has_value());
    EXPECT_EQ(source_value(Source::MANUAL), QString::fromUtf8("ręczne"));
}

TEST(AppSettings, InstancesDoNotShareTheirStyle) {
    AppSettings a, b;
    a.redaction.fill = {1, 0, 0};
    EXPECT_EQ(b.redaction.fill, (Rgb{0, 0, 0}));
    EXPECT_EQ(b.footer.text, a.footer.text);
    EXPECT_EQ(a.suffix, QStringLiteral("_jawny"));
}
