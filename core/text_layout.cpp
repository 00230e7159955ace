#include "core/text_layout.h"

#include <algorithm>

namespace core {

namespace {

bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n': case u'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// White space as a word separator: Unicode spaces plus the C0 separators.
bool is_blank(QChar c) {
    return c.isSpace() || (c.unicode() >= 0x1C && c.unicode() <= 0x1F);
}

std::vector<QString> split_words(const QString& paragraph) {
    std::vector<QString> words;
    qsizetype i = 0;
    const qsizetype n = paragraph.size();
    while (i < n) {
        while (i < n && is_blank(paragraph[i])) ++i;
        const qsizetype start = i;
        while (i < n && !is_blank(paragraph[i])) ++i;
        if (i > start) words.push_back(paragraph.mid(start, i - start));
    }
    return words;
}

}  // namespace

std::vector<QString> split_paragraphs(const QString& text) {
    std::vector<QString> out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (!is_line_break(c)) continue;
        out.push_back(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n || out.empty()) out.push_back(text.mid(start));
    return out;
}

std::vector<QString> wrap_lines(const QString& text, const TextLength& length, double width) {
    std::vector<QString> lines;
    for (const QString& paragraph : split_paragraphs(text)) {
        const std::vector<QString> words = split_words(paragraph);
        if (words.empty()) {
            lines.emplace_back();
            continue;
        }
        QString current = words.front();
        for (size_t k = 1; k < words.size(); ++k) {
            QString trial = current + u' ' + words[k];
            if (length(trial) <= width) {
                current = std::move(trial);
            } else {
                lines.push_back(current);
                current = words[k];
            }
        }
        lines.push_back(current);
    }
    return lines;
}

StampLayout layout_stamp(double page_w, double page_h, double x, double y, double width,
                         double font_size, const Wrapper& wrap) {
    constexpr double margin = 12.0;
    StampLayout out;
    double block_w = width > 20.0 ? width : std::max(120.0, std::min(360.0, page_w - x - margin));
    block_w = std::min(block_w, page_w - 2 * margin);
    out.width = block_w;
    out.x0 = std::min(std::max(margin, x), page_w - margin - block_w);

    auto fit = [&](double size) {
        out.font_size = size;
        out.lines = wrap(size, block_w);
        const double line_h = size * 1.32;
        out.height = line_h * double(out.lines.size()) + line_h * 0.4;
    };
    double fs = std::max(6.0, font_size);
    fit(fs);
    while (out.height > page_h - 2 * margin && fs > 6.0) {
        fs -= 0.5;
        fit(fs);
    }
    out.y0 = std::max(margin, std::min(y, page_h - margin - out.height));
    return out;
}

FooterLayout layout_footer(double page_w, double page_h, double font_size, const Wrapper& wrap) {
    // On pages too small for the usual 28-point margins (labels, tickets,
    // strips a few lines high) the margins shrink to a tenth of the page and
    // the text keeps to the lower half: with the full margin it would climb
    // over the top of such a page, onto what was blacked out there, and the
    // check of the written file could no longer tell it for our own text.
    constexpr double usual = 28.0;
    const bool low = page_h < 4 * usual;
    const double margin_x = page_w < 4 * usual ? page_w * 0.1 : usual;
    const double margin_y = low ? page_h * 0.1 : usual;
    FooterLayout out;
    out.left = margin_x;
    out.right = page_w - margin_x;
    const double available = page_w - 2 * margin_x;
    double fs = std::max(6.0, font_size);
    out.lines = wrap(fs, available);
    const auto box_height = [&] { return fs * 1.3 * (double(out.lines.size()) + 0.5); };
    // Below 5 points only where the page itself is a few such lines high.
    const double smallest = low ? std::min(5.0, page_h / 12) : 5.0;
    while (fs > smallest && (fs * 1.3 * double(out.lines.size()) > page_h * 0.5 ||
                             (low && page_h - margin_y - box_height() < page_h * 0.5))) {
        fs -= 0.5;
        out.lines = wrap(fs, available);
    }
    out.font_size = fs;
    out.line_height = fs * 1.3;
    out.box_height = box_height();
    out.top = page_h - margin_y - out.box_height;
    return out;
}

double label_font_size(double w, double h, int n) {
    return std::max(5.0, std::min(h * 0.7, w / double(std::max(1, n)) * 1.6));
}

}  // namespace core
