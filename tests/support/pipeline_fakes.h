#pragma once
// Stand-ins for the named-entity detector and the OCR program, and checks
// shared by the pipeline, worker and command-line tests.

#include "core/models.h"
#include "core/ocr_types.h"
#include "core/pipeline.h"
#include "support/contract_pdf.h"

#include <QString>
#include <atomic>
#include <mutex>
#include <vector>

namespace kwtest {

// Reports every occurrence of the given phrases as entities.
class FakeEntities : public core::EntityDetector {
public:
    struct Entity {
        QString phrase;
        core::Category category;
        double confidence;
    };
    explicit FakeEntities(std::vector<Entity> entities, bool available = true)
        : entities_(std::move(entities)), available_(available) {}
    bool available() override { return available_; }
    std::vector<core::Span> detect(const QString& text) override;
    QString model_name() override { return QStringLiteral("wzorcowy-model"); }
    QString load_error() override { return QStringLiteral("brak modelu"); }
    std::atomic<int> detect_calls{0};

private:
    std::vector<Entity> entities_;
    bool available_;
};

// Reads fixture scans: the grey level of the rendered page says which page
// it is, and the page's words come from a table. Slower for earlier pages,
// so pages read ahead finish out of order.
class FakeScanReader : public core::OcrRecognizer {
public:
    // words[k]: the words of the scan whose grey level is level_of(k).
    explicit FakeScanReader(std::vector<QStringList> words) : words_(std::move(words)) {}
    static int level_of(int k) { return 20 + 30 * k; }
    double zoom() const override { return 1.0; }
    std::vector<core::OcrToken> recognize(const QByteArray& png) override;
    int max_parallel() const { return max_parallel_; }
    int calls() const { return calls_; }

private:
    std::vector<QStringList> words_;
    std::mutex mutex_;
    int running_ = 0;
    int max_parallel_ = 0;
    int calls_ = 0;
};

// True when some rectangle contains the point.
bool covers(const std::vector<core::RectT>& rects, double x, double y);
// True when the rectangles cover the planted text from its first to its last character.
bool covers_planted(const std::vector<core::RectT>& rects, const Planted& p);
// Text with every kind of white space removed (extraction may change spaces).
QString squeeze(const QString& text);

}  // namespace kwtest
