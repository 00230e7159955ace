#pragma once
// Layout arithmetic of the text we write into pages (stamps, footer, labels
// on redaction bars), kept apart from MuPDF so it can be checked on its own.
// All lengths are PDF points in the page's display space.

#include <QString>
#include <functional>
#include <vector>

namespace core {

// Width in points of a string at the size the caller has in mind.
using TextLength = std::function<double(const QString&)>;

// Paragraphs of `text`, split at every Unicode line boundary (LF, CR, CR+LF
// as one, VT, FF, FS, GS, RS, NEL, LS, PS). A break at the very end adds no
// empty paragraph; an empty text gives one empty paragraph.
std::vector<QString> split_paragraphs(const QString& text);

// Greedy word wrap: each paragraph is split at runs of white space and words
// are added while the line stays within `width`. A paragraph without words
// gives one empty line; a word wider than `width` stands alone, unbroken.
// Never returns an empty list.
std::vector<QString> wrap_lines(const QString& text, const TextLength& length, double width);

// Wraps `text` at a given font size and width.
using Wrapper = std::function<std::vector<QString>(double font_size, double width)>;

// Where a text stamp goes on a page of the given display size.
struct StampLayout {
    double x0 = 0, y0 = 0;          // top-left corner of the block
    double width = 0, height = 0;   // block size (height without the 2-point reserve)
    double font_size = 0;
    std::vector<QString> lines;
};

// A stamp wanted at (x, y), `width` 0 (or up to 20) meaning automatic,
// `font_size` raised to at least 6 and shrunk by half points until the block
// fits the page height less the margins.
StampLayout layout_stamp(double page_w, double page_h, double x, double y, double width,
                         double font_size, const Wrapper& wrap);

// Where the footer goes on a page of the given display size.
struct FooterLayout {
    double font_size = 0;
    double line_height = 0;
    double top = 0;          // top of the text box; the rule is 6 points above
    double box_height = 0;   // without the 2-point reserve
    double left = 0, right = 0;
    std::vector<QString> lines;
};

// Shrinks the size by half points while the text takes more than half the
// page height and the size is above 5.
FooterLayout layout_footer(double page_w, double page_h, double font_size, const Wrapper& wrap);

// Size of a label drawn on a redaction bar w × h points holding n characters.
double label_font_size(double w, double h, int n);

}  // namespace core
