#include "core/pipeline.h"

#include "core/ner.h"
#include "core/page_read_ahead.h"

#include <algorithm>
#include <deque>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

namespace core {
namespace {

std::set<Category> intersect(const std::set<Category>& a, const std::set<Category>& b) {
    std::set<Category> out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

std::set<Category> regex_set(const std::set<Category>& categories) {
    const std::set<Category> all(REGEX_CATEGORIES.begin(), REGEX_CATEGORIES.end());
    return intersect(categories, all);
}

// Text-layer pages read ahead at once. Every MuPDF allocation takes one
// process-wide lock, so more readers mostly wait for each other; two keep
// this thread (which detects) supplied.
constexpr int TEXT_READERS = 2;
// Pages tagged by the entity model at once.
constexpr int ENTITY_TAGGERS = 4;

int default_read_ahead() {
    // This thread reads pages too, so one fewer than the cores keeps them all busy.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, cores - 1);
}

// A damaged first page reports its error when it is indexed, after its
// progress message, as it would without read-ahead.
bool first_page_scanned(PdfDocument& pdf) {
    try {
        return pdf.is_page_scanned(0);
    } catch (...) {
        return false;
    }
}

class NerAdapter final : public EntityDetector {
public:
    explicit NerAdapter(NerDetector& ner) : ner_(ner) {}
    bool available() override { return ner_.available(); }
    std::vector<Span> detect(const QString& text) override { return ner_.detect(text); }
    QString model_name() override { return ner_.model_name().value_or(QString()); }
    QString load_error() override { return ner_.load_error().value_or(QString()); }
    // The loaded tagger keeps no state between calls.
    bool concurrent() override { return true; }

private:
    NerDetector& ner_;
};

}  // namespace

std::unique_ptr<EntityDetector> adapt_ner(NerDetector& ner) { return std::make_unique<NerAdapter>(ner); }

DetectionPipeline::DetectionPipeline(std::set<Category> cats, bool use_ner_, OcrRecognizer* ocr,
                                     NerDetector* ner_detector, double accept_threshold)
    : categories(std::move(cats)), use_ner(use_ner_), regex_(regex_set(categories)), ocr_(ocr),
      accept_threshold_(accept_threshold), read_ahead_(default_read_ahead()) {
    if (ner_detector) {
        adapter_ = adapt_ner(*ner_detector);
    } else if (use_ner) {
        own_ner_ = std::make_unique<NerDetector>(intersect(categories, NER_CATEGORIES));
        adapter_ = adapt_ner(*own_ner_);
    }
    ner_ = adapter_.get();
}

DetectionPipeline::DetectionPipeline(std::set<Category> cats, bool use_ner_, OcrRecognizer* ocr,
                                     EntityDetector* entity_detector, double accept_threshold)
    : categories(std::move(cats)), use_ner(use_ner_), regex_(regex_set(categories)), ocr_(ocr),
      ner_(entity_detector), accept_threshold_(accept_threshold), read_ahead_(default_read_ahead()) {}

DetectionPipeline::~DetectionPipeline() = default;

std::vector<Finding> DetectionPipeline::run(PdfDocument& pdf, const ProgressCb& progress) {
    std::vector<Finding> findings;
    int next_id = 0;
    const int total = pdf.page_count();

    // Later pages are indexed on other threads: a few for text layers, and
    // as many as allowed once OCR is met (seconds a page).
    std::optional<PageReadAhead> ahead;
    bool reading_text = false;
    // A scan usually starts on its first page: then the threads start at
    // once, from page 1, while this thread reads page 0.
    if (ocr_ && read_ahead_ > 0 && total > 1 && first_page_scanned(pdf)) {
        ahead.emplace(pdf.path(), pdf.opened_identity(), total, 1, ocr_, std::min(read_ahead_, total - 1));
    } else if (read_ahead_ > 0 && total > 1) {
        ahead.emplace(pdf.path(), pdf.opened_identity(), total, 0, ocr_, std::min({read_ahead_, TEXT_READERS, total}));
        reading_text = true;
    }

    // The entity model is the slow step of a text page: a few pages are
    // tagged at once on other threads, and each page is finished (overlaps
    // resolved, findings numbered) in page order, so what comes out does not
    // depend on which thread finished first.
    struct Pending {
        int page = 0;
        std::unique_ptr<PageIndex> own;  // an OCR index read ahead, not kept by the document
        const PageIndex* index = nullptr;
        std::vector<Span> spans;
        std::future<std::vector<Span>> entities;
    };
    std::deque<Pending> pending;
    const int taggers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, ENTITY_TAGGERS);
    auto finish = [&](Pending& p) {
        std::vector<Span> spans = std::move(p.spans);
        if (p.entities.valid()) {
            std::vector<Span> entities = p.entities.get();
            spans.insert(spans.end(), std::make_move_iterator(entities.begin()), std::make_move_iterator(entities.end()));
        }
        for (const Span& span : _dedupe(std::move(spans))) {
            if (!categories.count(span.category)) continue;
            std::vector<RectT> rects = PdfDocument::rects_for_range(*p.index, span.start, span.end);
            if (rects.empty()) continue;
            Finding f(span.category, span.text, p.page, std::move(rects));
            f.source = span.source;
            f.confidence = span.confidence;
            f.checksum_valid = span.checksum_valid;
            f.accepted = span.confidence >= accept_threshold_;
            f.label = pseudo_.label_for(span.category, span.text);
            f.id = ++next_id;
            findings.push_back(std::move(f));
        }
    };
    // Futures of std::async wait for their thread when destroyed, so an
    // error or a stop leaves no tagging running on a page of this document.

    for (int i = 0; i < total; ++i) {
        if (progress)
            progress(i, total, QStringLiteral("Analiza strony %1 z %2\u2026").arg(i + 1).arg(total));

        Pending p;
        p.page = i;
        std::optional<PageIndex> prefetched;
        if (ahead) prefetched = ahead->take(i);
        // A text index read ahead is kept as this document's own, as if
        // read here (later steps look pages up again).
        if (prefetched && !prefetched->from_ocr) {
            pdf._keep_index(i, std::move(*prefetched));
            prefetched.reset();
        }
        if (prefetched) {
            p.own = std::make_unique<PageIndex>(std::move(*prefetched));
            p.index = p.own.get();
        } else {
            p.index = &pdf.build_index(i, ocr_);  // the document's cache keeps its entries in place
        }
        const PageIndex& index = *p.index;
        const int remaining = total - i - 1;
        if ((!ahead || reading_text) && read_ahead_ > 0 && remaining > 0 && index.from_ocr) {
            ahead.reset();  // the few text readers make way for OCR on every thread allowed
            ahead.emplace(pdf.path(), pdf.opened_identity(), total, i + 1, ocr_, std::min(read_ahead_, remaining));
            reading_text = false;
        }

        p.spans = regex_.detect(index.text, index.from_ocr);
        if (use_ner && ner_ && ner_->available()) {
            if (taggers > 1 && ner_->concurrent()) {
                p.entities = std::async(std::launch::async, [detector = ner_, text = index.text] { return detector->detect(text); });
            } else {
                std::vector<Span> entities = ner_->detect(index.text);
                p.spans.insert(p.spans.end(), std::make_move_iterator(entities.begin()),
                               std::make_move_iterator(entities.end()));
            }
        }
        pending.push_back(std::move(p));
        while (!pending.empty() && (int(pending.size()) >= taggers || !pending.front().entities.valid())) {
            finish(pending.front());
            pending.pop_front();
        }
    }
    while (!pending.empty()) {
        finish(pending.front());
        pending.pop_front();
    }
    if (progress) progress(total, total, QStringLiteral("Gotowe"));
    return findings;
}

QString DetectionPipeline::ner_status() {
    if (!use_ner) return QStringLiteral("AI wyłączone");
    if (ner_ && ner_->available()) return QStringLiteral("AI: %1").arg(ner_->model_name());
    const QString error = ner_ ? ner_->load_error() : QString();
    return QStringLiteral("AI niedostępne (%1)").arg(error);
}

}  // namespace core
