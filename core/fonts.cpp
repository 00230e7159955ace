/*
 * Maps font tokens and family names onto a fixed table of seven families, each with a key, a
 * display name, a Qt family for previews and four file names. Tokens are split at the first colon
 * into a key and style letters. An unknown key falls back to the table's first row, and the
 * letters 'b' and 'i' set bold and italic. font_path and all_font_files resolve the table's file
 * names against a directory that fonts_dir looks up on every call, and font_tag turns a parsed
 * token into the embedded resource name.
 */
#include "core/fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <array>

namespace core {
namespace {

// key is what tokens and settings store, display is what users see, qt names the family used for
// previews, and files is indexed by style_index.
struct Family {
    const char* key;
    const char* display;
    const char* qt;
    std::array<const char*, 4> files;  // styles r, b, i, bi
};

// Row order is behaviour: display_names and all_font_files follow it, and FAMILIES[0] is the
// fallback for every unknown key, so moving the first row changes the default family.
constexpr std::array<Family, 7> FAMILIES{{
    {"sans", "Arial", "Liberation Sans",
     {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "LiberationSans-Italic.ttf",
      "LiberationSans-BoldItalic.ttf"}},
    {"serif", "Times", "Liberation Serif",
     {"LiberationSerif-Regular.ttf", "LiberationSerif-Bold.ttf", "LiberationSerif-Italic.ttf",
      "LiberationSerif-BoldItalic.ttf"}},
    {"mono", "Courier", "Liberation Mono",
     {"LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf", "LiberationMono-Italic.ttf",
      "LiberationMono-BoldItalic.ttf"}},
    {"calibri", "Calibri", "Carlito",
     {"Carlito-Regular.ttf", "Carlito-Bold.ttf", "Carlito-Italic.ttf", "Carlito-BoldItalic.ttf"}},
    {"cambria", "Cambria", "Caladea",
     {"Caladea-Regular.ttf", "Caladea-Bold.ttf", "Caladea-Italic.ttf", "Caladea-BoldItalic.ttf"}},
    {"dejavu", "DejaVu Sans", "DejaVu Sans",
     {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
      "DejaVuSans-BoldOblique.ttf"}},
    {"poppins", "Poppins", "Poppins",
     {"Poppins-Regular.ttf", "Poppins-Bold.ttf", "Poppins-Italic.ttf", "Poppins-BoldItalic.ttf"}},
}};

// Exact, case-sensitive comparison against keys only; a display name such as "Arial" gives null
// here.
const Family* find_key(const QString& key) {
    for (const Family& f : FAMILIES)
        if (key == QLatin1String(f.key)) return &f;
    return nullptr;
}

const Family& family_or_default(const QString& key) {
    const Family* f = find_key(key);
    return f ? *f : FAMILIES[0];
}

// Regular 0, bold 1, italic 2, bold italic 3, which must match the order of Family::files.
int style_index(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

// Yields "r", "b", "i" or "bi". parse_token only tests whether each letter is present, so "r"
// reads back as neither bold nor italic.
QString style_code(bool bold, bool italic) {
    QString s;
    if (bold) s += QLatin1Char('b');
    if (italic) s += QLatin1Char('i');
    return s.isEmpty() ? QStringLiteral("r") : s;
}

bool is_dir(const QString& path) { return QFileInfo(path).isDir(); }

}  // namespace

QStringList display_names() {
    QStringList out;
    for (const Family& f : FAMILIES) out << QString::fromLatin1(f.display);
    return out;
}

// Matches display names only, so passing a key such as "serif" returns DEFAULT_KEY.
QString key_for_display(const QString& name) {
    for (const Family& f : FAMILIES)
        if (name == QLatin1String(f.display)) return QString::fromLatin1(f.key);
    return DEFAULT_KEY;
}

QString display_for_key(const QString& key) {
    return QString::fromLatin1(family_or_default(key).display);
}

// Everything from the colon on is ignored: "serif:bi" gives "Liberation Serif", and an unknown key
// gives the first row's "Liberation Sans".
QString qt_family(const QString& token_or_key) {
    const qsizetype colon = token_or_key.indexOf(QLatin1Char(':'));
    const QString key = colon < 0 ? token_or_key : token_or_key.left(colon);
    return QString::fromLatin1(family_or_default(key).qt);
}

// A known key is used as it is; anything else goes through key_for_display. For example,
// make_token("Times", true) gives "serif:b", and an unknown name gives "sans:…".
QString make_token(const QString& display_or_key, bool bold, bool italic) {
    const QString key = find_key(display_or_key) ? display_or_key : key_for_display(display_or_key);
    return key + QLatin1Char(':') + style_code(bold, italic);
}

// A string without a colon falls back completely, so a bare valid key such as "serif" parses as
// sans regular. An unknown key with a colon keeps its style letters, in any order ("x:ib" is sans
// bold italic).
ParsedToken parse_token(const QString& token) {
    const qsizetype colon = token.indexOf(QLatin1Char(':'));
    if (colon < 0) return {DEFAULT_KEY, false, false};
    const QString key = token.left(colon);
    const QString style = token.mid(colon + 1);
    return {find_key(key) ? key : DEFAULT_KEY, style.contains(QLatin1Char('b')),
            style.contains(QLatin1Char('i'))};
}

// Tries resources/fonts beside the executable, then _internal/resources/fonts, then the source
// tree path fixed at build time.
QString fonts_dir() {
    // A packaged build keeps the fonts beside the executable; without an
    // application object (tools, some tests) only the source tree is known.
    if (QCoreApplication::instance()) {
        const QDir exe(QCoreApplication::applicationDirPath());
        const QString beside = exe.filePath(QStringLiteral("resources/fonts"));
        if (is_dir(beside)) return beside;
        const QString internal = exe.filePath(QStringLiteral("_internal/resources/fonts"));
        if (is_dir(internal)) return internal;
    }
    // Returned whether or not that folder exists.
    return QDir(QStringLiteral(KW_SOURCE_DIR)).filePath(QStringLiteral("resources/fonts"));
}

QString font_path(const QString& token) { return font_path(token, fonts_dir()); }

// For "mono:bi" this picks files[3]. If that file is absent it returns the regular face's path in
// the same folder without checking that one exists.
QString font_path(const QString& token, const QString& dir) {
    const ParsedToken p = parse_token(token);
    const Family& f = family_or_default(p.key);
    const QDir d(dir);
    const QString path = d.filePath(QString::fromLatin1(f.files[style_index(p.bold, p.italic)]));
    if (QFileInfo::exists(path)) return path;
    return d.filePath(QString::fromLatin1(f.files[0]));
}

QStringList all_font_files() { return all_font_files(fonts_dir()); }

// Only existing regular files are listed. The contains check keeps a path from appearing twice
// when two rows name the same file.
QStringList all_font_files(const QString& dir) {
    QStringList out;
    const QDir d(dir);
    for (const Family& f : FAMILIES) {
        for (const char* file : f.files) {
            const QString path = d.filePath(QString::fromLatin1(file));
            if (QFileInfo(path).isFile() && !out.contains(path)) out << path;
        }
    }
    return out;
}

// For example, "serif:bi" gives "F_serif_bi" and "sans:r" gives "F_sans_" with a trailing
// underscore. Unknown keys become sans through parse_token.
QString font_tag(const QString& token) {
    const ParsedToken p = parse_token(token);
    QString tag = QStringLiteral("F_") + p.key + QLatin1Char('_');
    if (p.bold) tag += QLatin1Char('b');
    if (p.italic) tag += QLatin1Char('i');
    return tag;
}

}  // namespace core
