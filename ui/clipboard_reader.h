#pragma once
// Finding a PDF in what the user pasted or dropped: copied files, raw PDF
// data, or the text of a path. Knows nothing about the window, so the rules
// can be checked on plain QMimeData.

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QMimeData;

namespace ui {

// Name of the file that pasted PDF data is written to, in the temporary directory.
inline const QString PASTED_PDF_NAME = QStringLiteral("wklejony.pdf");

struct ClipboardPdf {
    enum class Kind { None, File, Data };
    Kind kind = Kind::None;
    QString path;     // Kind::File: an existing PDF file to open in place
    QByteArray data;  // Kind::Data: the bytes of a PDF, starting with "%PDF"
};

// True when the path ends in ".pdf", letter case ignored.
bool has_pdf_suffix(const QString& path);

// The local path of the first URL that ends in ".pdf"; with must_exist only
// URLs naming an existing regular file count. Empty when none qualifies.
QString first_pdf_path(const QList<QUrl>& urls, bool must_exist);

// Tries, in order: copied files (URLs), data of type "application/pdf" and
// then "application/x-pdf" starting with "%PDF", and a path given as plain
// text (surrounding white space and double quotes removed). The first source
// that qualifies wins.
ClipboardPdf read_clipboard_pdf(const QMimeData* mime);

// Writes pasted PDF data to dir/PASTED_PDF_NAME, readable and writable by the
// owner only. Whatever is at that name (an older paste, a symlink planted by
// someone else) is replaced, never followed: the data goes to a fresh file in
// the same directory which is then renamed over the name. Returns the path
// written, or an empty string when the file could not be written. When
// `opens` is given, the fresh file replaces the name only if `opens` accepts
// it; otherwise it is removed and an empty string returned.
QString write_pasted_pdf(const QByteArray& data, const QString& dir = QDir::tempPath(),
                         const std::function<bool(const QString&)>& opens = {});

}  // namespace ui
