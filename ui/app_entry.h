#pragma once
// The program's start: application object, theme, fonts, icon and the one window.

#include <QString>
#include <QStringList>
#include <memory>

class QCoreApplication;
class QTranslator;

namespace ui {

class MainWindow;

// Installs Qt's own Polish texts (file and colour dialogs, the edit menus of
// text fields, standard buttons), looked for beside the program's resources
// and then where Qt keeps its translations. Returns the translator (owned by
// `app`), or nullptr when no Polish translation of Qt is found; Qt's texts
// then stay in English.
QTranslator* install_qt_translations(QCoreApplication& app);

// Creates the application, shows the main window (loading a PDF given as the
// first argument) and runs the event loop; returns its exit code.
int run_application(int argc, char** argv);

// `rel` joined to the directory holding the program's data: beside the
// executable when a "resources" directory is there, else the source tree.
QString resource_path(const QString& rel);

// The file to load at start: the first argument after the program name when
// it ends in ".pdf" (letter case ignored); otherwise empty. Later arguments
// are never used.
QString startup_pdf(const QStringList& arguments);

// Builds the main window and, before it is shown, loads the PDF named by
// `arguments` (see startup_pdf). A file that cannot be opened is reported by
// the window and it starts empty. `prefs_file` as for MainWindow.
std::unique_ptr<MainWindow> create_main_window(const QStringList& arguments,
                                               const QString& prefs_file = QString());

// Shows the window built by create_main_window. A document opened before the
// window was shown is fitted to the page view's real width.
void show_main_window(MainWindow& window);

// Registers font files with Qt's font database, skipping those that fail;
// returns how many were registered.
int register_fonts(const QStringList& files);

}  // namespace ui
