#pragma once
// Named-entity detection: people, places and organisations found by a
// statistical Polish model (kwnlp), returned as spans of source NER.

#include "core/detectors.h"
#include "core/kwnlp.h"
#include "core/models.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace core {

// Installed names of the models tried when none is named: large, medium, small.
QStringList ner_preferred_models();

class NerDetector {
public:
    // Loads nothing yet. No set or an empty one: people, addresses, organisations.
    // `library` replaces the kwnlp library (tests); null means kwnlp.
    explicit NerDetector(std::optional<std::set<Category>> enabled = std::nullopt,
                         std::optional<QString> model_name = std::nullopt,
                         std::shared_ptr<NlpLibrary> library = nullptr);

    // Loads the model if needed; true when one is loaded.
    bool available();
    // The loaded model, or the one asked for while none is loaded.
    std::optional<QString> model_name() const;
    // Why the last load failed.
    std::optional<QString> load_error() const;
    // Lazy load: at most one model load ever succeeds, even with concurrent
    // callers; failed attempts are retried on the next call.
    void _ensure_loaded();
    // Entities of the text that pass the filters, in the model's order.
    // Safe to call from several threads at once.
    std::vector<Span> detect(const QString& text);

    const std::set<Category> enabled;

private:
    std::shared_ptr<const NlpModel> loaded_model();

    std::shared_ptr<NlpLibrary> library_;
    // Guards the three fields below; held while loading. Analysis runs outside
    // it: a loaded model is immutable and its analyse() is thread-safe.
    mutable std::mutex mutex_;
    std::shared_ptr<const NlpModel> _nlp;
    std::optional<QString> _model_name;
    std::optional<QString> _load_error;
};

}  // namespace core
