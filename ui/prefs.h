#pragma once
// The side panel's choices between runs, in Qt's settings store of
// "Tobrany"/"Kwerdal": written when the window closes, read once when it is built.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

class QSettings;

namespace ui {

class SidePanel;

// Every key the program keeps, in the order they are written.
const QStringList& pref_keys();

// A new handle on the store: the native per-user store, or an INI file at
// `ini_file` when one is given (tests keep their own).
std::unique_ptr<QSettings> open_prefs(const QString& ini_file = QString());

// Writes every key from the panel (texts as typed, colours "#rrggbb",
// booleans, the size as a whole number), then the window geometry.
void save_prefs(QSettings& store, const SidePanel& panel, const QByteArray& geometry);

// Sets the panel from the store. A store without "red_mode" was never
// written by this program: nothing is touched and false is returned. A missing
// key takes its default; a value that cannot be used (an unknown profile or
// font, a colour that does not parse, a size that is not a whole number)
// leaves its control as it is. `geometry` receives the saved geometry, if any.
bool load_prefs(QSettings& store, SidePanel& panel, QByteArray* geometry = nullptr);

}  // namespace ui
