#include "core/page_read_ahead.h"

#include <memory>

namespace core {

PageReadAhead::PageReadAhead(const QString& path, const QByteArray& identity, int page_count, int first_page,
                             OcrRecognizer* ocr, int threads)
    : path_(path), identity_(identity), ocr_(ocr), window_(threads), slots_(page_count > 0 ? page_count : 0),
      next_(first_page), current_(first_page) {
    if (threads <= 0) return;
    if (identity_.isEmpty()) return;  // nothing to compare a copy with: the caller reads every page
    threads_.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (...) {
            break;  // fewer threads only means less read-ahead
        }
    }
}

PageReadAhead::~PageReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
}

void PageReadAhead::work() {
    std::unique_ptr<PdfDocument> doc;
    const int total = static_cast<int>(slots_.size());
    try {
        // A file replaced or rewritten since the caller opened it is not the
        // caller's document: the data read from it would be looked for in
        // vain in what gets redacted.
        doc = std::make_unique<PdfDocument>(path_);
        if (doc->opened_identity() != identity_ || doc->page_count() != total) return;
    } catch (...) {
        return;  // the caller indexes these pages itself
    }
    for (;;) {
        int page = -1;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || next_ >= total || next_ <= current_ + window_; });
            if (stop_ || next_ >= total) break;
            page = next_++;
            slots_[page].state = State::Busy;
        }
        State result = State::Skip;
        PageIndex index;
        try {
            index = doc->build_index(page, ocr_);
            result = State::Ready;
        } catch (...) {
            result = State::Skip;
        }
        {
            std::lock_guard lock(mutex_);
            slots_[page].state = result;
            if (result == State::Ready) slots_[page].index = std::move(index);
        }
        changed_.notify_all();
    }
    doc->close();
}

std::optional<PageIndex> PageReadAhead::take(int i) {
    std::unique_lock lock(mutex_);
    if (i < 0 || i >= static_cast<int>(slots_.size())) return std::nullopt;
    current_ = i;
    changed_.notify_all();
    if (next_ <= i) {
        // Nobody has started on this page: the caller does it, and the
        // threads continue after it.
        next_ = i + 1;
        return std::nullopt;
    }
    changed_.wait(lock, [&] { return slots_[i].state != State::Busy; });
    Slot& slot = slots_[i];
    if (slot.state != State::Ready) return std::nullopt;
    std::optional<PageIndex> out(std::move(slot.index));
    slot.index = PageIndex{};
    slot.state = State::Skip;
    return out;
}

}  // namespace core
