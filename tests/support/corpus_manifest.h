#pragma once
// The shared PDF collection's MANIFEST.tsv, as the corpus tests read it.

#include <QString>
#include <vector>

namespace kwtest {

struct ManifestEntry {
    QString file;
    int pages = -1;
    QString opens;  // "yes", "yes (repaired)", "yes with password", "no", ...
};

// Rows of the manifest at `path`; empty when it cannot be read.
std::vector<ManifestEntry> read_manifest(const QString& path);

}  // namespace kwtest
