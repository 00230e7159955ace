// The check of a written file, of its earlier revisions too, and its report.
#include "core/pdf_verify.h"

#include "core/pdf_verify_internal.h"

#include <QFile>

#include <set>
#include <tuple>

namespace core {

using namespace pdf_detail;
using namespace verify_detail;

namespace {

// Offsets just past each "%%EOF" marker but the last: where earlier
// revisions of an incrementally updated file end.
std::vector<qsizetype> earlier_revision_ends(const QByteArray& bytes) {
    // Records the offset just past every "%%EOF" (5 bytes), then drops the last one, because the
    // newest revision is the file itself and is already checked whole. Markers at 1000 and 5000
    // give the ends {1005, 5005}, of which only 1005 remains. Only the 32 ends nearest the file's
    // end are kept, which bounds the work on files updated many times.
    std::vector<qsizetype> ends;
    for (qsizetype at = bytes.indexOf("%%EOF"); at >= 0; at = bytes.indexOf("%%EOF", at + 5)) ends.push_back(at + 5);
    if (!ends.empty()) ends.pop_back();
    if (ends.size() > 32) ends.erase(ends.begin(), ends.end() - 32);
    return ends;
}

// Checks the file as it stood at an earlier revision.
void check_revision(const QByteArray& bytes, qsizetype end, const std::vector<Finding>& findings,
                    const VerifyOptions& options, std::set<std::tuple<int, int, int>>& hits) {
    // Opens the first `end` bytes as a document of their own, in a fresh context, and runs a
    // checker forced to the revision channel. Every remnant found there is therefore reported as a
    // revision hit and merged into `hits`. A cut that does not open is skipped.
    PdfDocument::Impl impl;
    fz_context* ctx = impl.ctx;
    fz_stream* stm = nullptr;
    pdf_document* pdf = nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t len = size_t(end);
    MuError err;
    // fz_var keeps these values reliable after fz_try's longjmp, and fz_always then drops this
    // function's reference to the stream whether or not opening succeeded.
    fz_var(stm);
    fz_var(pdf);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, data, len);
        pdf = pdf_open_document_with_stream(ctx, stm);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    if (err.failed || !pdf) return;  // not a readable revision: nothing more to learn
    impl.pdf = pdf;
    impl.doc = &pdf->super;
    try {
        Checker checker(impl, findings, options, Channel::REVISION);
        checker.run();
        checker.add_to(hits);
    } catch (const PdfError&) {
        // An unreadable part of an old revision is no remnant we can name.
    }
}

}  // namespace

// Stable names for machine-read reports; the value after the switch covers a number outside the
// enumeration.
QString channel_key(Channel c) {
    switch (c) {
    case Channel::PAGE_TEXT: return QStringLiteral("page_text");
    case Channel::AREA: return QStringLiteral("area");
    case Channel::ANNOTATION: return QStringLiteral("annotation");
    case Channel::FORM: return QStringLiteral("form");
    case Channel::OUTLINE: return QStringLiteral("outline");
    case Channel::LINK: return QStringLiteral("link");
    case Channel::STRUCTURE: return QStringLiteral("structure");
    case Channel::INFO: return QStringLiteral("info");
    case Channel::XMP: return QStringLiteral("xmp");
    case Channel::ATTACHMENT: return QStringLiteral("attachment");
    case Channel::SCRIPT: return QStringLiteral("script");
    case Channel::OTHER: return QStringLiteral("other");
    case Channel::REVISION: return QStringLiteral("revision");
    }
    return QStringLiteral("other");
}

QString channel_label(Channel c) {
    switch (c) {
    case Channel::PAGE_TEXT: return QStringLiteral("tekst strony");
    case Channel::AREA: return QStringLiteral("tekst pod zaczernieniem");
    case Channel::ANNOTATION: return QStringLiteral("adnotacja");
    case Channel::FORM: return QStringLiteral("pole formularza");
    case Channel::OUTLINE: return QStringLiteral("zakładka");
    case Channel::LINK: return QStringLiteral("odnośnik");
    case Channel::STRUCTURE: return QStringLiteral("tekst zastępczy struktury");
    case Channel::INFO: return QStringLiteral("informacje o dokumencie");
    case Channel::XMP: return QStringLiteral("metadane XMP");
    case Channel::ATTACHMENT: return QStringLiteral("załącznik");
    case Channel::SCRIPT: return QStringLiteral("skrypt");
    case Channel::OTHER: return QStringLiteral("inny obiekt pliku");
    case Channel::REVISION: return QStringLiteral("wcześniejsza wersja pliku");
    }
    return QStringLiteral("inny obiekt pliku");
}

// Checks the written file first, its objects and then the words of its pages, and afterwards each
// earlier revision found in its raw bytes. All hits go into one set of (page, category or −1,
// channel) tuples, so repeats collapse and page −1, the whole document, sorts before page 0.
VerifyResult verify_output(const QString& path, const std::vector<Finding>& findings, const VerifyOptions& options) {
    std::set<std::tuple<int, int, int>> hits;
    {
        PdfDocument doc(path);
        Checker checker(*doc.impl(), findings, options, std::nullopt);
        checker.run_objects();
        checker.add_to(hits);
        page_texts(path, *doc.impl(), checker, doc.page_count(), hits);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Nie można odczytać pliku %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    for (qsizetype end : earlier_revision_ends(bytes)) check_revision(bytes, end, findings, options, hits);

    VerifyResult result;
    for (const auto& [page, cat, ch] : hits) {
        VerifyHit h;
        h.page = page;
        // −1 marks a hit not tied to a single finding, and it leaves the category empty.
        if (cat >= 0) h.category = static_cast<Category>(cat);
        h.channel = static_cast<Channel>(ch);
        result.hits.push_back(h);
    }
    return result;
}

// Shows pages counted from 1, says "Dokument" for page −1 and says "dane" when there is no
// category, so a whole-document revision hit reads "Dokument: dane (wcześniejsza wersja pliku)".
// No hits give an empty string.
QString verify_summary(const VerifyResult& result) {
    QStringList lines;
    for (const VerifyHit& h : result.hits) {
        const QString where = h.page >= 0 ? QStringLiteral("Strona %1").arg(h.page + 1) : QStringLiteral("Dokument");
        const QString what = h.category ? category_value(*h.category) : QStringLiteral("dane");
        lines << QStringLiteral("%1: %2 (%3)").arg(where, what, channel_label(h.channel));
    }
    return lines.join(QLatin1Char('\n'));
}

QString verify_failure_message(const VerifyResult& result) {
    return QStringLiteral("Wykryto pozostałości danych:\n") + verify_summary(result);
}

}  // namespace core
