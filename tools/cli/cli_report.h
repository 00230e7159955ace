#pragma once
// The JSON report of an anonymize run: what was done to each file, in counts
// only. It never holds a finding's text or what lay under an area, so it can
// be kept and passed on with the outputs.

#include "core/anonymize.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace cli {

struct ReportEntry {
    QString input;
    QString error;  // empty: the file was anonymised and checked
    core::AnonymizeSummary summary;
};

QByteArray anonymize_report_json(const std::vector<ReportEntry>& entries);

// Writes the report in one step; false with *error set on failure.
bool write_report(const QString& path, const std::vector<ReportEntry>& entries, QString* error);

}  // namespace cli
