#include "core/anonymize.h"

#include "core/hidden_files.h"
#include "core/pdf_engine.h"
#include "core/pipeline.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <stdio.h>
#include <utility>
#include <unistd.h>

namespace core {
namespace {

// Closes the document on every way out.
struct CloseGuard {
    PdfDocument& doc;
    ~CloseGuard() { doc.close(); }
};

// Polish words for the write failures a user can act on.
const std::pair<int, const char*> WRITE_ERRORS[] = {
    {EACCES, "brak uprawnień do zapisu w folderze"},
    {EPERM, "brak uprawnień do zapisu w folderze"},
    {EROFS, "folder jest tylko do odczytu"},
    {ENOSPC, "brak miejsca na dysku"},
    {EDQUOT, "przekroczony limit miejsca na dysku"},
    {EFBIG, "plik przekracza dopuszczalny rozmiar"},
};

QString reason(int e) {
    for (const auto& [code, text] : WRITE_ERRORS)
        if (code == e) return QString::fromUtf8(text);
    return QString::fromLocal8Bit(strerror(e));
}

// The engine reports a failed write with the system's own words; the reason
// is named in Polish in front of them when it is one the user can act on.
QString write_failure(const QString& dir, const QString& engine_message) {
    for (const auto& [code, text] : WRITE_ERRORS)
        if (engine_message.contains(QString::fromLocal8Bit(strerror(code))))
            return QStringLiteral("Nie można zapisać pliku wynikowego w folderze %1: %2 (%3)")
                .arg(dir, QString::fromUtf8(text), engine_message);
    return QStringLiteral("Nie można zapisać pliku wynikowego w folderze %1: %2").arg(dir, engine_message);
}

// A hidden name beside the output, created exclusively and owner-only, that
// the document is written under and checked at before it gets a real name.
// A run killed midway leaves only such a hidden file, never an output name
// holding an empty or half-written file.
QString reserve_hidden(const QString& dir) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = new_hidden_path(dir);
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            throw PdfError(QStringLiteral("Nie można utworzyć pliku w folderze %1: %2").arg(dir, reason(errno)));
    }
    throw PdfError(QStringLiteral("Nie można utworzyć pliku tymczasowego w folderze %1").arg(dir));
}

enum class Publish { done, taken, unsupported, failed };

// Gives the finished file a name in one step that never replaces an existing
// file, so two runs at the same time (batch jobs, or two batches) never take
// the same name and one output never replaces another.
Publish publish_as(const QByteArray& from, const QByteArray& to, int* error) {
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return Publish::done;
    }
    int e = errno;
    if (e == EEXIST) return Publish::taken;
    if (e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK) {  // no hard links here
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return Publish::done;
        e = errno;
        if (e == EEXIST) return Publish::taken;
        if (e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP) return Publish::unsupported;
    }
    *error = e;
    return Publish::failed;
}

QString publish(const QString& hidden, const QString& path, const QString& suffix) {
    const QByteArray from = QFile::encodeName(hidden);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString candidate = PdfDocument::unique_output_path(path, suffix);
        const QByteArray to = QFile::encodeName(candidate);
        int error = 0;
        const Publish result = publish_as(from, to, &error);
        if (result == Publish::done) return candidate;
        if (result == Publish::taken) continue;  // taken meanwhile by another run
        if (result == Publish::failed)
            throw PdfError(QStringLiteral("Nie można zapisać pliku %1: %2").arg(candidate, reason(error)));
        // Neither way exists here: claim the name with an empty file and move
        // the finished one over it.
        const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw PdfError(QStringLiteral("Nie można utworzyć pliku %1: %2").arg(candidate, reason(errno)));
        }
        ::close(fd);
        if (::rename(from.constData(), to.constData()) != 0) {
            const int e = errno;
            ::unlink(to.constData());
            throw PdfError(QStringLiteral("Nie można zapisać pliku %1: %2").arg(candidate, reason(e)));
        }
        return candidate;
    }
    throw PdfError(QStringLiteral("Brak wolnej nazwy pliku wynikowego dla %1").arg(path));
}

// Removes the hidden file on every way out unless it was published.
struct HiddenGuard {
    QString path;
    ~HiddenGuard() {
        if (!path.isEmpty()) ::unlink(QFile::encodeName(path).constData());
    }
};

}  // namespace

namespace {

// Why a file did not open, in words a user can act on; the engine's own
// (English) words follow in brackets for whoever looks into it further.
QString open_failure_reason(const QString& path, const QString& engine_message) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("plik nie istnieje");
    if (info.isDir()) return QStringLiteral("to jest folder, a nie plik");
    if (!info.isReadable()) return QStringLiteral("brak uprawnień do odczytu pliku");
    // The engine's own Polish messages (a password, no memory) say it already.
    if (engine_message.startsWith(QStringLiteral("Dokument ")) || engine_message.startsWith(QStringLiteral("Nie można ")))
        return engine_message;
    if (info.size() == 0) return QStringLiteral("plik jest pusty");
    return QStringLiteral("plik nie jest dokumentem PDF albo jest zbyt uszkodzony (%1)").arg(engine_message);
}

}  // namespace

std::unique_ptr<PdfDocument> open_document(const QString& path) {
    try {
        return std::make_unique<PdfDocument>(path);
    } catch (const PdfError& e) {
        throw PdfError(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(path, open_failure_reason(path, e.message())));
    }
}

QString error_message(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PdfError& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return QStringLiteral("Za mało pamięci, aby dokończyć tę operację.");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Nieznany błąd.");
}

void check_suffix(const QString& suffix) {
    if (suffix.contains(QLatin1Char('/')) || suffix.contains(QLatin1Char('\\')))
        throw PdfError(QStringLiteral("Przyrostek nazwy pliku nie może zawierać separatora ścieżki: %1").arg(suffix));
}

QString anonymize_file(const QString& path, const AnonymizeOptions& options, AnonymizeSummary* summary) {
    AnonymizeSummary local;
    AnonymizeSummary& sum = summary ? *summary : local;
    sum = AnonymizeSummary{};
    check_suffix(options.suffix);

    std::unique_ptr<PdfDocument> owned = open_document(path);
    PdfDocument& doc = *owned;
    CloseGuard guard{doc};

    DetectionPipeline pipeline(options.categories, options.use_ner, options.ocr, options.ner);
    if (options.read_ahead >= 0) pipeline.set_read_ahead(options.read_ahead);
    std::vector<Finding> findings = pipeline.run(doc);
    for (Finding& f : findings) f.accepted = true;
    // Nobody reviews this run: a text found once is data wherever it stands,
    // and leaving its other places would only fail the check below.
    std::vector<Finding> more = other_occurrences(doc, findings);
    sum.other_occurrences = int(more.size());
    findings.insert(findings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    sum.pages = doc.page_count();
    for (const Finding& f : findings) ++sum.applied[{f.category, f.source}];

    sum.sanitized = redact_document(doc, findings, options.style);
    doc.add_footer(options.footer);
    doc.clean_metadata();

    // Written and checked under a hidden name first: an output name only
    // ever holds a complete, verified file.
    const QString dir = QFileInfo(PdfDocument::output_path(path, options.suffix)).absolutePath();
    HiddenGuard hidden{reserve_hidden(dir)};
    try {
        doc.save_anonymized(hidden.path);
    } catch (const PdfWriteError& e) {
        throw PdfError(write_failure(dir, e.message()));
    }
    // An output nobody will look at before it is passed on must be proven
    // clean; one that is not (or cannot be read back) is not left behind.
    try {
        sum.verification = verify_output(hidden.path, findings, VerifyOptions{options.style, options.footer});
    } catch (const PdfError& e) {
        throw PdfError(QStringLiteral("Nie można sprawdzić zapisanego pliku: %1").arg(e.message()));
    }
    if (!sum.verification->clean()) throw PdfError(verify_failure_message(*sum.verification));
    const QString out = publish(hidden.path, path, options.suffix);
    hidden.path.clear();
    // Makes the new name durable; a failure here changes nothing already done.
    const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    sum.output = out;
    return out;
}

}  // namespace core
