/*
 * Test fakes and geometry checks for the pipeline tests. FakeEntities finds its phrases by plain
 * substring search. FakeScanReader tells a scan by the grey level at its centre and returns that
 * page's words on a fixed grid. It counts calls and concurrent runs under a mutex. covers,
 * covers_planted and squeeze compare outputs with the planted text.
 */
#include "support/pipeline_fakes.h"

#include <QImage>
#include <chrono>
#include <thread>

namespace kwtest {

std::vector<core::Span> FakeEntities::detect(const QString& text) {
    ++detect_calls;
    std::vector<core::Span> out;
    for (const auto& e : entities_) {
        // The search restarts one character after each hit, so overlapping occurrences are all
        // reported; e.g. "aa" in "aaa" starts at 0 and 1.
        for (qsizetype at = text.indexOf(e.phrase); at >= 0; at = text.indexOf(e.phrase, at + 1)) {
            const int start = static_cast<int>(at);
            out.emplace_back(start, start + static_cast<int>(e.phrase.size()), e.phrase, e.category,
                             core::Source::NER, e.confidence);
        }
    }
    return out;
}

std::vector<core::OcrToken> FakeScanReader::recognize(const QByteArray& png) {
    const QImage image = QImage::fromData(png);
    if (image.isNull()) return {};
    const int level = qGray(image.pixel(image.width() / 2, image.height() / 2));
    int page = -1;
    // A match is within 5 grey levels, and a later matching page overrides an earlier one; no
    // match leaves -1 and an empty result.
    for (int k = 0; k < static_cast<int>(words_.size()); ++k)
        if (std::abs(level - level_of(k)) <= 5) page = k;
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        ++running_;
        max_parallel_ = std::max(max_parallel_, running_);
    }
    // Earlier pages take longer, so work read ahead completes out of order.
    const int delay = page < 0 ? 5 : 10 + 12 * (static_cast<int>(words_.size()) - page);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::vector<core::OcrToken> tokens;
    if (page >= 0) {
        int x = 60, line = 1;
        for (const QString& w : words_[page]) {
            if (w == QStringLiteral("\n")) {
                ++line;
                x = 60;
                continue;
            }
            core::OcrToken t;
            t.text = w;
            t.x0 = x;
            t.x1 = x + 8 * static_cast<int>(w.size());
            t.y0 = 40 * line;
            t.y1 = 40 * line + 12;
            t.block = 1;
            t.line = 1000 + line;
            t.conf = 95;
            tokens.push_back(t);
            x = t.x1 + 6;
        }
    }
    std::lock_guard lock(mutex_);
    --running_;
    return tokens;
}

bool covers(const std::vector<core::RectT>& rects, double x, double y) {
    for (const auto& r : rects)
        if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return true;
    return false;
}

bool covers_planted(const std::vector<core::RectT>& rects, const Planted& p) {
    const double w = helvetica_width(p.text, p.size);
    const double y = p.baseline - p.size * 0.3;  // inside the glyphs of the line
    // Samples start, middle and end of the text width, 1 unit inside each end.
    return covers(rects, p.x + 1, y) && covers(rects, p.x + w / 2, y) && covers(rects, p.x + w - 1, y);
}

QString squeeze(const QString& text) {
    QString out;
    for (QChar c : text)
        if (!c.isSpace() && c != QChar(0x00AD)) out += c;
    return out;
}

}  // namespace kwtest
