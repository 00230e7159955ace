// The start of the program: which argument is opened, font registration
// that tolerates bad files, and where resources are looked up.
#include "core/fonts.h"
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"
#include "ui/app_entry.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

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

TEST(AppEntry, CommandLinePdfIsOpenedBeforeTheWindowShows) {
    QTemporaryDir dir;
    const QString doc = dir.filePath(u"WNIOSEK.PDF"_s);
    fixtures::write_pdf(doc, {fixtures::lines_page({u"Wniosek"_s}), fixtures::lines_page({u"Strona 2"_s})});
    const QString prefs = dir.filePath(u"prefs.ini"_s);
    struct Case {
        QStringList args;
        QString loaded;
    };
    const std::vector<Case> cases = {
        {{u"kwerdal"_s, doc}, doc},
        {{u"kwerdal"_s, doc, dir.filePath(u"inny.pdf"_s)}, doc},
        {{u"kwerdal"_s, u"--opcja"_s, doc}, QString()},
        {{u"kwerdal"_s}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const auto window = ui::create_main_window(c.args, prefs);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->path, c.loaded);
        EXPECT_EQ(window->pdf != nullptr, !c.loaded.isEmpty());
    }
}

// Loading fits the page to the view's width, but a command-line file is
// loaded while the window is hidden and its view has no real width yet.
TEST(AppEntry, CommandLinePdfShowsFittedToTheShownWindow) {
    QTemporaryDir dir;
    const QString doc = dir.filePath(u"umowa.pdf"_s);
    fixtures::write_pdf(doc, {fixtures::lines_page({u"Umowa"_s})});
    const auto window = ui::create_main_window({u"kwerdal"_s, doc}, dir.filePath(u"prefs.ini"_s));
    ASSERT_TRUE(window->pdf);
    ui::show_main_window(*window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    const double page_width = window->pdf->page_size(0).first;
    const double fitted = (window->view->viewport()->width() - 24) / page_width;
    ASSERT_GT(fitted, 1.0);
    // The scroll bar that the taller page brings may narrow the view after the fit.
    EXPECT_NEAR(window->view->zoom(), fitted, 20.0 / page_width);
    EXPECT_EQ(window->status_page->text(),
              u"Strona 1 z 1  ·  %1%"_s.arg(static_cast<int>(window->view->zoom() * 100.0)));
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
