#pragma once
// Registry of the TrueType fonts shipped with the program and of font tokens
// ("family:style", e.g. "sans:b") that name them in settings and stamps.

#include <QString>
#include <QStringList>

namespace core {

inline const QString DEFAULT_KEY = QStringLiteral("sans");
inline const QString DEFAULT_TOKEN = QStringLiteral("sans:r");

struct ParsedToken {
    QString key;
    bool bold = false;
    bool italic = false;
    bool operator==(const ParsedToken&) const = default;
};

// Display names in table order ("Arial", "Times", ...).
QStringList display_names();
// Key of the family shown as `name` (exact match); DEFAULT_KEY when none.
QString key_for_display(const QString& name);
// Display name of `key`; the default family's for an unknown key.
QString display_for_key(const QString& key);
// Qt family name previewing a token or a bare key; style ignored.
QString qt_family(const QString& token_or_key);
// Token from a family key or display name and the two style switches.
QString make_token(const QString& display_or_key, bool bold = false, bool italic = false);
// Any string is accepted; unknown keys and malformed tokens fall back to defaults.
ParsedToken parse_token(const QString& token);

// Directory holding the font files, looked up anew on every call.
QString fonts_dir();
// File to embed for a token, in fonts_dir(); the regular face when the styled one is missing.
QString font_path(const QString& token);
QString font_path(const QString& token, const QString& dir);
// Every existing font file, family by family, styles r, b, i, bi.
QStringList all_font_files();
QStringList all_font_files(const QString& dir);
// Resource name of the embedded font: "F_" + key + "_" + "b"? + "i"?.
QString font_tag(const QString& token);

}  // namespace core
