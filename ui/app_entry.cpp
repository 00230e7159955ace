#include "ui/app_entry.h"

#include "core/fonts.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <exception>

namespace ui {

using namespace Qt::StringLiterals;

QString resource_path(const QString& rel) {
    const QString app_dir = QCoreApplication::applicationDirPath();
    if (!app_dir.isEmpty() && QFileInfo(QDir(app_dir).filePath(u"resources"_s)).isDir())
        return QDir(app_dir).filePath(rel);
    return QDir(QString::fromUtf8(KW_SOURCE_DIR)).filePath(rel);
}

QString startup_pdf(const QStringList& arguments) {
    if (arguments.size() < 2)
        return {};
    const QString& first = arguments.at(1);
    return first.endsWith(u".pdf"_s, Qt::CaseInsensitive) ? first : QString();
}

int register_fonts(const QStringList& files) {
    int registered = 0;
    for (const QString& file : files) {
        if (QFontDatabase::addApplicationFont(file) >= 0)
            ++registered;
    }
    return registered;
}

std::unique_ptr<MainWindow> create_main_window(const QStringList& arguments, const QString& prefs_file) {
    auto window = std::make_unique<MainWindow>(nullptr, prefs_file);
    const QString first = startup_pdf(arguments);
    if (!first.isEmpty())
        window->_load(first);
    return window;
}

void show_main_window(MainWindow& window) {
    window.show();
    // Loading fitted the page to a view that was not laid out yet (about a
    // hundred pixels wide), so the page showed at the smallest zoom. Showing
    // the window lays it out; fit again to the width the user sees.
    if (window.pdf)
        window.view->fit_width();
}

QTranslator* install_qt_translations(QCoreApplication& app) {
    // The interface is Polish whatever the system's language.
    const QLocale polish(QLocale::Polish, QLocale::Poland);
    const QStringList dirs = {resource_path(u"resources/translations"_s),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& dir : dirs) {
        auto translator = std::make_unique<QTranslator>(&app);
        if (translator->load(polish, u"qtbase"_s, u"_"_s, dir) && QCoreApplication::installTranslator(translator.get()))
            return translator.release();
    }
    return nullptr;
}

int run_application(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"Kwerdal"_s);
    QApplication::setOrganizationName(u"Tobrany"_s);
    apply_theme(app);
    install_qt_translations(app);

    try {
        register_fonts(core::all_font_files());
    } catch (const std::exception&) {
        // Previews fall back to system fonts; start-up goes on.
    }

    const QString icon = resource_path(u"resources/icons/app.ico"_s);
    if (QFileInfo(icon).isFile())
        QApplication::setWindowIcon(QIcon(icon));

    const std::unique_ptr<MainWindow> window = create_main_window(QApplication::arguments());
    show_main_window(*window);
    return app.exec();
}

}  // namespace ui
