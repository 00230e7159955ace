#include "ui/app_entry.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

namespace ui {

int run_application(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kwerdal"));
    QApplication::setOrganizationName(QStringLiteral("Tobrany"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Kwerdal"));
    window.setCentralWidget(new QLabel(QStringLiteral("Kwerdal"), &window));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}

}  // namespace ui
