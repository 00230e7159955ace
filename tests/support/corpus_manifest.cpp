/*
 * Parses the manifest as UTF-8 tab-separated text, skipping the header line, blank lines and rows
 * with fewer than five columns; columns 0, 3 and 4 give file, page count and open status.
 */
#include "support/corpus_manifest.h"

#include <QFile>
#include <QStringList>

namespace kwtest {

std::vector<ManifestEntry> read_manifest(const QString& path) {
    std::vector<ManifestEntry> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype k = 1; k < lines.size(); ++k) {  // first line: column names
        const QStringList cols = lines[k].split(QLatin1Char('\t'));
        if (cols.size() < 5) continue;
        bool ok = false;
        const int pages = cols[3].toInt(&ok);
        // A page count that is not an integer becomes -1.
        out.push_back({cols[0], ok ? pages : -1, cols[4]});
    }
    return out;
}

}  // namespace kwtest
