#pragma once
// Reading entity-annotated sentences (JSONL, optionally gzip-compressed) and
// scoring exact spans, shared by the evaluation and training tools.

#include "core/kwnlp.h"
#include "core/kwnlp_model.h"

#include <QString>
#include <QStringList>

#include <map>
#include <utility>
#include <string>
#include <vector>

namespace nertools {

struct GoldEntity {
    int start = 0, end = 0;  // code points, half-open
    QString label;
    bool operator<(const GoldEntity& o) const
    {
        return std::tie(start, end, label) < std::tie(o.start, o.end, o.label);
    }
    bool operator==(const GoldEntity&) const = default;
};

struct Sentence {
    QString text;
    std::vector<GoldEntity> entities;
    QString document;  // the id before its last '#'; empty when the line has no id
};

// Consecutive runs of sentences of one document, as [first, last) indices.
// Sentences without a document id each stand alone.
std::vector<std::pair<size_t, size_t>> documents_of(const std::vector<Sentence>& sentences);

// Reads every line of the file; false with *error on a read or format error.
bool read_jsonl(const QString& path, std::vector<Sentence>& out, QString* error);

// Counts of exact span matches per label.
struct Score {
    std::map<QString, long> gold, predicted, correct;
    void add(const std::vector<GoldEntity>& gold_spans, const std::vector<GoldEntity>& predicted_spans);
    // Lines "label P=… R=… F1=… gold=… predicted=…" and the micro figures.
    QStringList label_lines() const;
    double micro_p() const;
    double micro_r() const;
    double micro_f1() const;
    double f1(const QString& label) const;
};

// Whitespace-separated words of a text.
long count_words(const QString& text);

}  // namespace nertools
