#include "core/anonymize.h"

#include "core/pdf_engine.h"
#include "core/pipeline.h"

#include <QFile>

namespace core {
namespace {

// Closes the document on every way out.
struct CloseGuard {
    PdfDocument& doc;
    ~CloseGuard() { doc.close(); }
};

// Claims the first free output name by creating it exclusively, so that two
// runs at the same time (batch jobs, or two batches) never pick the same
// name and one output never replaces another. The empty file is replaced by
// the finished output in one step.
QString reserve_output(const QString& path, const QString& suffix) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString candidate = PdfDocument::unique_output_path(path, suffix);
        QFile f(candidate);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            f.close();
            return candidate;
        }
        if (!QFile::exists(candidate))
            throw PdfError(QStringLiteral("Nie można utworzyć pliku %1: %2").arg(candidate, f.errorString()));
    }
    throw PdfError(QStringLiteral("Brak wolnej nazwy pliku wynikowego dla %1").arg(path));
}

}  // namespace

std::unique_ptr<PdfDocument> open_document(const QString& path) {
    try {
        return std::make_unique<PdfDocument>(path);
    } catch (const PdfError& e) {
        throw PdfError(QStringLiteral("Nie można otworzyć pliku %1: %2").arg(path, e.message()));
    }
}

QString error_message(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PdfError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Nieznany błąd.");
}

QString anonymize_file(const QString& path, const AnonymizeOptions& options) {
    if (options.suffix.contains(QLatin1Char('/')) || options.suffix.contains(QLatin1Char('\\')))
        throw PdfError(QStringLiteral("Przyrostek nazwy pliku nie może zawierać separatora ścieżki: %1")
                           .arg(options.suffix));

    std::unique_ptr<PdfDocument> owned = open_document(path);
    PdfDocument& doc = *owned;
    CloseGuard guard{doc};

    DetectionPipeline pipeline(options.categories, options.use_ner, options.ocr, options.ner);
    if (options.read_ahead >= 0) pipeline.set_read_ahead(options.read_ahead);
    std::vector<Finding> findings = pipeline.run(doc);
    for (Finding& f : findings) f.accepted = true;

    doc.apply_redactions(findings, options.style);
    doc.add_footer(options.footer);
    doc.clean_metadata();

    const QString out = reserve_output(path, options.suffix);
    try {
        doc.save_anonymized(out);
    } catch (...) {
        QFile::remove(out);  // our empty placeholder; the save left it untouched
        throw;
    }
    return out;
}

}  // namespace core
