// The start of the program: which argument is opened, font registration
// that tolerates bad files, and where resources are looked up.
#include "core/fonts.h"
#include "ui/app_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

TEST(AppEntry, OnlyAFirstArgumentEndingInPdfIsOpened) {
    struct Case {
        QStringList args;
        QString want;
    };
    const std::vector<Case> cases = {
        {{u"kwerdal"_s}, QString()},
        {{u"kwerdal"_s, u"/dok/umowa.pdf"_s}, u"/dok/umowa.pdf"_s},
        {{u"kwerdal"_s, u"/dok/SKAN.PDF"_s}, u"/dok/SKAN.PDF"_s},
        {{u"kwerdal"_s, u"C:\\Dok\\Wniosek.Pdf"_s, u"inny.pdf"_s}, u"C:\\Dok\\Wniosek.Pdf"_s},
        {{u"kwerdal"_s, u"--verbose"_s, u"/dok/umowa.pdf"_s}, QString()},
        {{u"kwerdal"_s, u"umowa.pdf.txt"_s}, QString()},
        {{u"kwerdal"_s, u"pdf"_s}, QString()},
        {{}, QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::startup_pdf(c.args), c.want) << c.args.join(u' ').toStdString();
}

TEST(AppEntry, FontRegistrationSkipsFilesThatFail) {
    QTemporaryDir dir;
    const QString junk = dir.filePath(u"zepsuty.ttf"_s);
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("to nie jest czcionka");
    f.close();
    EXPECT_EQ(ui::register_fonts({junk, dir.filePath(u"brak.ttf"_s)}), 0);

    const QStringList shipped = core::all_font_files();
    if (shipped.isEmpty())
        GTEST_SKIP() << "no font files in " << core::fonts_dir().toStdString();
    EXPECT_EQ(ui::register_fonts(QStringList{junk} + shipped), shipped.size());
    // Text stamps are previewed in the family the registry names.
    EXPECT_TRUE(QFontDatabase::families().contains(core::qt_family(u"sans:r"_s)));
}

TEST(AppEntry, ResourcesResolveUnderTheProgramData) {
    const QString icon = ui::resource_path(u"resources/icons/app.ico"_s);
    EXPECT_TRUE(icon.endsWith(u"resources/icons/app.ico"_s)) << icon.toStdString();
    // The fonts shipped with the source tree are found through the same base.
    EXPECT_TRUE(QFileInfo(ui::resource_path(u"resources/fonts"_s)).isDir());
}

}  // namespace
