/*
 * Finds a PDF in pasted or dropped MIME data and saves pasted PDF bytes to disk.
 * read_clipboard_pdf tries three sources in turn: the URLs through first_pdf_path with existence
 * required, then raw bytes under two PDF MIME types, then a text path checked by is_existing_pdf.
 * A Data result is meant for write_pasted_pdf, which writes the bytes to a fresh file and renames
 * it over PASTED_PDF_NAME. The functions share no state.
 */
#include "ui/clipboard_reader.h"

#include <QFileDevice>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace ui {

namespace {

// The suffix is checked before the file system is asked. A directory named "x.pdf" exists but
// fails isFile.
bool is_existing_pdf(const QString& path) {
    if (path.isEmpty() || !has_pdf_suffix(path))
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// Strips any number of double quotes at either end, but none inside: "\"\"a.pdf\"" gives "a.pdf".
// A string of only quotes ends with start equal to end and becomes empty.
QString strip_quotes(QString s) {
    const QChar quote(u'"');
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && s.at(start) == quote)
        ++start;
    while (end > start && s.at(end - 1) == quote)
        --end;
    return s.mid(start, end - start);
}

}  // namespace

bool has_pdf_suffix(const QString& path) {
    return path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

QString first_pdf_path(const QList<QUrl>& urls, bool must_exist) {
    for (const QUrl& url : urls) {
        // URLs that are not local files give an empty path and are skipped like non-PDF names.
        const QString path = url.toLocalFile();
        if (path.isEmpty() || !has_pdf_suffix(path))
            continue;
        if (must_exist && !is_existing_pdf(path))
            continue;
        return path;
    }
    return {};
}

ClipboardPdf read_clipboard_pdf(const QMimeData* mime) {
    ClipboardPdf result;
    if (mime == nullptr)
        return result;

    if (mime->hasUrls()) {
        const QString path = first_pdf_path(mime->urls(), true);
        if (!path.isEmpty()) {
            result.kind = ClipboardPdf::Kind::File;
            result.path = path;
            return result;
        }
    }

    for (const QString& type : {QStringLiteral("application/pdf"), QStringLiteral("application/x-pdf")}) {
        if (!mime->hasFormat(type))
            continue;
        QByteArray data = mime->data(type);
        // Data labelled as PDF without the "%PDF" start is passed over, so the next type and then
        // the text are still tried.
        if (!data.startsWith("%PDF"))
            continue;
        result.kind = ClipboardPdf::Kind::Data;
        result.data = std::move(data);
        return result;
    }

    // Trimmed before the quotes are stripped, so white space inside the quotes stays part of the
    // path.
    const QString text = mime->hasText() ? strip_quotes(mime->text().trimmed()) : QString();
    if (is_existing_pdf(text)) {
        result.kind = ClipboardPdf::Kind::File;
        result.path = text;
    }
    return result;
}

QString write_pasted_pdf(const QByteArray& data, const QString& dir, const std::function<bool(const QString&)>& opens) {
    const QString target = QDir(dir).filePath(PASTED_PDF_NAME);
    // QTemporaryFile creates its file exclusively with owner-only permissions.
    QTemporaryFile tmp(QDir(dir).filePath(QStringLiteral(".wklejony_XXXXXX.pdf")));
    if (!tmp.open())
        return {};
    // A short write or a failed flush returns empty, and the temporary file is still auto-removed
    // when tmp is destroyed.
    if (tmp.write(data) != data.size() || !tmp.flush())
        return {};
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    tmp.close();
    // `opens` sees the closed, complete temporary file. On rejection the return lets tmp remove
    // it, and the target name is left untouched.
    if (opens && !opens(tmp.fileName()))
        return {};
    // rename() replaces a symlink at the target itself instead of writing
    // through it, and fails (leaving nothing half-written) on a file that
    // belongs to somebody else in a shared, sticky directory.
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(tmp.fileName().toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec)
        return {};
    // The file now lives at the target. Auto-removal is switched off so that tmp's destructor does
    // not act on the old name.
    tmp.setAutoRemove(false);
    return target;
}

}  // namespace ui
