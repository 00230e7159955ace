#pragma once
// Reading a written PDF back with MuPDF, in more detail than plain text:
// characters with their boxes and line directions, the pixels of the images
// a page draws, and the ToUnicode maps of the fonts we embedded.
// Everything is in the display space of the page (rotation applied, origin
// top-left, y downwards). All functions throw std::runtime_error on failure.

#include "core/models.h"

#include <QString>
#include <map>
#include <string>
#include <vector>

namespace inspect {

struct Char {
    char32_t c = 0;
    core::RectT box;
};

struct Line {
    QString text;
    float dir_x = 1, dir_y = 0;  // writing direction in display space
    core::RectT box;
    std::vector<Char> chars;
};

std::vector<Line> page_lines(const QString& path, int page);

// The characters whose box centre lies inside `area`, in reading order.
QString text_in(const std::vector<Line>& lines, core::RectT area);

// The first line containing `needle`, or nullptr.
const Line* find_line(const std::vector<Line>& lines, const QString& needle);

// An image a page draws, decoded to RGB, with the display rectangle it fills.
struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;  // w * h * 3
    core::RectT where;
    float ctm[6] = {1, 0, 0, 1, 0, 0};  // maps the image's unit square onto the page
    core::Rgb at(int x, int y) const;
    // The pixel drawn at display point (x, y).
    core::Rgb at_point(double x, double y) const;
};

std::vector<Image> page_images(const QString& path, int page);

// ToUnicode entries (glyph code -> text) of every font of `page` whose
// resource name starts with `prefix`, merged.
std::map<int, QString> to_unicode(const QString& path, int page, const QString& prefix);

// Every object of the file written out as text, each followed by its
// stream decoded: where data could stay, whatever a page shows.
std::string whole_file_text(const QString& path);

// What a viewer draws for `page`, forms included, as MuPDF's trace device
// writes it (one XML element per fill, stroke, text or image).
std::string page_trace(const QString& path, int page);

}  // namespace inspect
