#pragma once
// Detection over a whole document: page index, pattern and entity detectors,
// overlap resolution, category filter, rectangles, ids and pseudonym labels.

#include "core/detectors.h"
#include "core/models.h"
#include "core/pdf_engine.h"
#include "core/pseudonymizer.h"

#include <QString>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace core {

class NerDetector;

// The categories the named-entity detector can report.
inline const std::set<Category> NER_CATEGORIES{Category::IMIE_NAZWISKO, Category::ADRES,
                                               Category::ORGANIZACJA};

// (page index, total, message); called on the thread that runs the pipeline.
using ProgressCb = std::function<void(int, int, const QString&)>;

// What the pipeline needs of a named-entity detector. The application's
// NerDetector is adapted to it; tests put a stand-in in its place.
class EntityDetector {
public:
    virtual ~EntityDetector() = default;
    // May load the model on first call.
    virtual bool available() = 0;
    virtual std::vector<Span> detect(const QString& text) = 0;
    virtual QString model_name() = 0;
    virtual QString load_error() = 0;
    // Whether detect may run for several pages at once on other threads
    // (once available() has answered true).
    virtual bool concurrent() { return false; }
};

// Adapts a (possibly shared) NerDetector; does not own it.
std::unique_ptr<EntityDetector> adapt_ner(NerDetector& ner);

class DetectionPipeline {
public:
    DetectionPipeline(std::set<Category> categories, bool use_ner = true, OcrRecognizer* ocr = nullptr,
                      NerDetector* ner_detector = nullptr, double accept_threshold = 0.0);
    // Same, with any entity detector (not owned).
    DetectionPipeline(std::set<Category> categories, bool use_ner, OcrRecognizer* ocr,
                      EntityDetector* entity_detector, double accept_threshold = 0.0);
    ~DetectionPipeline();
    DetectionPipeline(const DetectionPipeline&) = delete;
    DetectionPipeline& operator=(const DetectionPipeline&) = delete;

    // Findings of every page, in page order and by position within a page.
    // Throws whatever indexing or a detector throws; returns no partial list.
    std::vector<Finding> run(PdfDocument& pdf, const ProgressCb& progress = {});

    // "AI wyłączone", "AI: {model}" or "AI niedostępne ({error})".
    QString ner_status();

    // How many threads may index later pages (each with its own copy of the
    // document) once a page needed OCR, while the current page is processed
    // (0: one page after another). Defaults to one fewer than the cores. Results
    // and progress are the same either way.
    void set_read_ahead(int threads) { read_ahead_ = threads < 0 ? 0 : threads; }
    int read_ahead() const { return read_ahead_; }

    const std::set<Category> categories;
    const bool use_ner;

private:
    RegexDetector regex_;
    OcrRecognizer* ocr_ = nullptr;
    std::unique_ptr<NerDetector> own_ner_;
    std::unique_ptr<EntityDetector> adapter_;
    EntityDetector* ner_ = nullptr;
    double accept_threshold_ = 0.0;
    Pseudonymizer pseudo_;
    int read_ahead_ = 0;
};

}  // namespace core
