/*
 * Tests the font registry: the fixed list of display names and their keys, the "key:style" tokens
 * built from names or keys and parsed back, the Qt family and resource tag picked for a token, and
 * the lookup of face files in a fonts directory. Unknown names, keys and tokens fall back to sans,
 * Arial or Liberation Sans. A missing styled face falls back to the regular file. The last test
 * reads the installed fonts directory and skips when it holds nothing.
 */
#include "core/fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace core;

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }

// Creates an empty file; the lookups below only need the face files to exist.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
}  // namespace

TEST(FontRegistry, DisplayNamesAndKeysRoundTrip) {
    const QStringList names = display_names();
    const QStringList expected{s("Arial"), s("Times"), s("Courier"), s("Calibri"),
                               s("Cambria"), s("DejaVu Sans"), s("Poppins")};
    EXPECT_EQ(names, expected);
    for (const QString& n : names) EXPECT_EQ(display_for_key(key_for_display(n)), n);

    struct Case { const char* name; const char* key; };
    // Matching is exact and case-sensitive against display names only, so "times" and the key
    // "serif" both fall back to "sans".
    const Case cases[] = {
        {"Times", "serif"}, {"DejaVu Sans", "dejavu"}, {"times", "sans"},  // case-sensitive
        {"Helvetica", "sans"}, {"", "sans"}, {"serif", "sans"},            // a key is not a display name
    };
    for (const auto& c : cases) EXPECT_EQ(key_for_display(s(c.name)), s(c.key)) << c.name;
    EXPECT_EQ(display_for_key(s("cambria")), s("Cambria"));
    // An unknown key maps back to the first display name.
    EXPECT_EQ(display_for_key(s("nope")), s("Arial"));
}

TEST(FontRegistry, TokensAreBuiltAndParsedWithFallbacks) {
    struct Make { const char* in; bool bold, italic; const char* token; };
    // Both a display name and a key are accepted, and unknown input becomes sans; the style suffix
    // is r, b, i or bi.
    const Make makes[] = {
        {"Times", false, false, "serif:r"}, {"serif", false, false, "serif:r"},
        {"Helvetica", false, false, "sans:r"}, {"mono", true, false, "mono:b"},
        {"Calibri", false, true, "calibri:i"}, {"Poppins", true, true, "poppins:bi"},
    };
    for (const auto& m : makes) EXPECT_EQ(make_token(s(m.in), m.bold, m.italic), s(m.token)) << m.in;
    EXPECT_EQ(make_token(s("dejavu")), s("dejavu:r"));

    struct Parse { const char* token; const char* key; bool bold, italic; };
    // A token with no colon is the default sans regular, even for a known key. An unknown key
    // still keeps its style letters. Letters are read in any order and past further colons, and
    // other letters are ignored.
    const Parse parses[] = {
        {"", "sans", false, false},        {"serif", "sans", false, false},
        {"serif:b", "serif", true, false}, {"nope:b", "sans", true, false},
        {"mono:ib", "mono", true, true},   {"cambria:x", "cambria", false, false},
        {"cambria:", "cambria", false, false}, {"poppins:i:b", "poppins", true, true},
    };
    for (const auto& p : parses)
        EXPECT_EQ(parse_token(s(p.token)), (ParsedToken{s(p.key), p.bold, p.italic})) << p.token;
}

TEST(FontRegistry, QtFamilyAndResourceTag) {
    struct Case { const char* in; const char* family; };
    // A bare key without a style is accepted, and unknown keys get Liberation Sans.
    const Case cases[] = {{"calibri:bi", "Carlito"}, {"calibri", "Carlito"}, {"", "Liberation Sans"},
                          {"cambria:r", "Caladea"}, {"xyz:b", "Liberation Sans"}};
    for (const auto& c : cases) EXPECT_EQ(qt_family(s(c.in)), s(c.family)) << c.in;

    struct Tag { const char* token; const char* tag; };
    // A regular face gives an empty suffix, and "ib" is normalised to "bi".
    const Tag tags[] = {{"sans:r", "F_sans_"}, {"sans", "F_sans_"}, {"serif:b", "F_serif_b"},
                        {"dejavu:bi", "F_dejavu_bi"}, {"dejavu:ib", "F_dejavu_bi"},
                        {"unknown:i", "F_sans_i"}};
    for (const auto& t : tags) EXPECT_EQ(font_tag(s(t.token)), s(t.tag)) << t.token;
}

TEST(FontRegistry, PathsFallBackToTheRegularFaceAndSkipMissingFiles) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QDir dir(tmp.path());
    EXPECT_TRUE(all_font_files(tmp.path()).isEmpty());
    EXPECT_TRUE(all_font_files(dir.filePath(s("absent"))).isEmpty());
    // Missing regular face too: the regular path is still returned.
    EXPECT_EQ(font_path(s("mono:i"), tmp.path()), dir.filePath(s("LiberationMono-Regular.ttf")));

    touch(dir.filePath(s("LiberationMono-Regular.ttf")));
    touch(dir.filePath(s("LiberationMono-Bold.ttf")));
    touch(dir.filePath(s("DejaVuSans-BoldOblique.ttf")));
    touch(dir.filePath(s("Unrelated.ttf")));
    // No italic mono file exists, so the regular one is chosen.
    EXPECT_EQ(font_path(s("mono:i"), tmp.path()), dir.filePath(s("LiberationMono-Regular.ttf")));
    EXPECT_EQ(font_path(s("mono:b"), tmp.path()), dir.filePath(s("LiberationMono-Bold.ttf")));
    EXPECT_EQ(font_path(s("dejavu:bi"), tmp.path()), dir.filePath(s("DejaVuSans-BoldOblique.ttf")));
    // An unknown key resolves to the sans regular path even though that file is absent.
    EXPECT_EQ(font_path(s("bogus:b"), tmp.path()), dir.filePath(s("LiberationSans-Regular.ttf")));
    const QStringList expected{dir.filePath(s("LiberationMono-Regular.ttf")),
                               dir.filePath(s("LiberationMono-Bold.ttf")),
                               dir.filePath(s("DejaVuSans-BoldOblique.ttf"))};
    // Only registry faces that exist are listed, so Unrelated.ttf is left out. The order is not
    // alphabetical, or DejaVu would come first.
    EXPECT_EQ(all_font_files(tmp.path()), expected);
}

TEST(FontRegistry, ShippedDirectoryHoldsAllTwentyEightFaces) {
    const QStringList files = all_font_files();
    if (files.isEmpty()) GTEST_SKIP() << "fonts not installed in " << fonts_dir().toStdString();
    // 28 is seven families times four styles.
    EXPECT_EQ(files.size(), 28);
    for (const QString& f : files) EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
    EXPECT_EQ(QFileInfo(font_path(DEFAULT_TOKEN)).fileName(), s("LiberationSans-Regular.ttf"));
    EXPECT_EQ(QFileInfo(font_path(s("serif:bi"))).fileName(), s("LiberationSerif-BoldItalic.ttf"));
}
