// The settings column as settings records and as stored preferences.
#include "ui/main_window.h"

#include "ui/prefs.h"
#include "ui/side_panel.h"

#include <QSettings>

namespace ui {

// Copies the side panel's current values into the settings record that saving reads.
void MainWindow::_collect_settings() {
    right->collect_settings(settings);
}

void MainWindow::_insert_rodo_footer() {
    right->_insert_rodo_footer();
}

void MainWindow::_on_red_mode_changed() {
    right->_on_red_mode_changed();
}

void MainWindow::_on_profile_changed() {
    right->_on_profile_changed();
}

std::unique_ptr<QSettings> MainWindow::_prefs() const {
    return open_prefs(prefs_file_);
}

// Stores the panel state and the window geometry in the preference store opened from prefs_file_.
void MainWindow::_save_prefs() {
    const auto store = _prefs();
    save_prefs(*store, *right, saveGeometry());
}

void MainWindow::_load_prefs() {
    const auto store = _prefs();
    QByteArray geometry;
    // Geometry is restored only when loading succeeds and stored geometry is non-empty, so
    // otherwise the window keeps its default placement.
    if (load_prefs(*store, *right, &geometry) && !geometry.isEmpty())
        restoreGeometry(geometry);
}

}  // namespace ui
