#pragma once
// Stable replacement labels: the same datum gets the same "[PREFIX n]" label
// wherever it occurs in one document.

#include "core/models.h"

#include <QString>
#include <map>
#include <utility>

namespace core {

class Pseudonymizer {
public:
    // Whitespace runs folded to one space, trimmed, lower-cased.
    static QString _norm(const QString& text);
    // Label of the datum, issuing the category's next number on first sight.
    QString label_for(Category category, const QString& text);
    void reset();

private:
    std::map<Category, int> _counters;
    std::map<std::pair<Category, QString>, QString> _map;
};

// Prefix of a category's labels ("OSOBA", "KONTO", ...).
QString label_prefix(Category category);

}  // namespace core
