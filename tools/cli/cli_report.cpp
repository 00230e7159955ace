/*
 * Builds and writes the JSON report of an anonymize run. anonymize_report_json turns each
 * ReportEntry into one object. It sums the summary's applied counts per (category, source) key and
 * nests two helpers: sanitized_json for the counts of removed non-page content, and
 * verification_json for the check of the saved file. write_report serialises the whole report once
 * and writes it through QSaveFile, so the target file is replaced only after a complete write.
 */
#include "cli_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace cli {
namespace {

// Each SanitizeReport counter goes under a fixed key, plus the sum from r.total(). The key names
// form the report's shape, so renaming one changes what readers of the report see.
QJsonObject sanitized_json(const core::SanitizeReport& r) {
    return QJsonObject{{QStringLiteral("annotations"), r.annotations},
                       {QStringLiteral("form_values"), r.form_values},
                       {QStringLiteral("outline_entries"), r.outline_entries},
                       {QStringLiteral("links"), r.links},
                       {QStringLiteral("destinations"), r.destinations},
                       {QStringLiteral("structure_texts"), r.structure_texts},
                       {QStringLiteral("scripts"), r.scripts},
                       {QStringLiteral("embedded_files"), r.embedded_files},
                       {QStringLiteral("thumbnails"), r.thumbnails},
                       {QStringLiteral("piece_info"), r.piece_info},
                       {QStringLiteral("signatures"), r.signatures},
                       {QStringLiteral("other_texts"), r.other_texts},
                       {QStringLiteral("total"), r.total()}};
}

// An absent result becomes null, which keeps "not checked" apart from a check with no hits. Pages
// are written 1-based, so a hit on page 2 appears as 3. A negative page and a missing category are
// written as null.
QJsonValue verification_json(const std::optional<core::VerifyResult>& v) {
    if (!v) return QJsonValue::Null;
    QJsonArray hits;
    for (const core::VerifyHit& h : v->hits)
        hits.append(QJsonObject{
            {QStringLiteral("page"), h.page >= 0 ? QJsonValue(h.page + 1) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("category"),
             h.category ? QJsonValue(core::category_value(*h.category)) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("channel"), core::channel_key(h.channel)}});
    // clean comes from VerifyResult::clean() and is written alongside the hits rather than derived
    // from them.
    return QJsonObject{{QStringLiteral("clean"), v->clean()}, {QStringLiteral("hits"), hits}};
}

}  // namespace

QByteArray anonymize_report_json(const std::vector<ReportEntry>& entries) {
    QJsonArray files;
    for (const ReportEntry& e : entries) {
        const core::AnonymizeSummary& s = e.summary;
        QJsonArray applied;
        int total = 0;
        // Each (category, source) key of s.applied becomes one object, and its count adds to
        // findings_applied; counts 3 and 2 give a total of 5.
        for (const auto& [key, count] : s.applied) {
            applied.append(QJsonObject{{QStringLiteral("category"), core::category_value(key.first)},
                                       {QStringLiteral("source"), core::source_value(key.second)},
                                       {QStringLiteral("count"), count}});
            total += count;
        }
        // ok is true exactly when error is empty. Error and output are written as null, not as
        // empty strings, when they are empty.
        files.append(QJsonObject{
            {QStringLiteral("input"), e.input},
            {QStringLiteral("ok"), e.error.isEmpty()},
            {QStringLiteral("error"), e.error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(e.error)},
            {QStringLiteral("output"), s.output.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.output)},
            {QStringLiteral("pages"), s.pages},
            {QStringLiteral("findings_applied"), total},
            {QStringLiteral("findings"), applied},
            {QStringLiteral("other_occurrences"), s.other_occurrences},
            {QStringLiteral("sanitized"), sanitized_json(s.sanitized)},
            {QStringLiteral("verification"), verification_json(s.verification)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}).toJson(QJsonDocument::Indented);
}

bool write_report(const QString& path, const std::vector<ReportEntry>& entries, QString* error) {
    QSaveFile file(path);
    // Short-circuit order: write runs only after open succeeds, and commit only after write
    // succeeds. errorString() then describes the step that failed. Without a commit the QSaveFile
    // discards its temporary file, and any existing file at path stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(anonymize_report_json(entries)) < 0 || !file.commit()) {
        *error = QStringLiteral("Nie można zapisać raportu %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace cli
