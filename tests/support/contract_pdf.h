#pragma once
// Hand-written PDF fixtures for end-to-end tests: text pages set in the
// built-in Helvetica (Polish letters through an encoding of our own) and
// image-only "scanned" pages whose grey level tells a stand-in OCR which page
// it is looking at.

#include "core/models.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace kwtest {

// One run of text, drawn from (x, baseline) in display space (origin top-left).
struct TextRun {
    double x = 72;
    double baseline = 72;
    QString text;
    double size = 11;
};

struct FixturePage {
    std::vector<TextRun> runs;  // empty and scan_level >= 0: an image-only page
    int scan_level = -1;        // grey level 0..255 of a full-page image
};

// A4 portrait pages.
constexpr double PAGE_W = 595.0;
constexpr double PAGE_H = 842.0;

QByteArray make_pdf(const std::vector<FixturePage>& pages);
bool write_file(const QString& path, const QByteArray& data);

// Advance width of a string in Helvetica at the given size (digits, ASCII
// letters and punctuation exactly; other letters by their base letter).
double helvetica_width(const QString& text, double size);

// A planted identifier of the contract fixture.
struct Planted {
    int page = 0;      // from 0
    QString text;      // exactly as printed
    core::Category category = core::Category::INNE;
    int checksum = -1; // -1 absent, 0 false, 1 true
    double x = 0, baseline = 0, size = 11;
};

struct Contract {
    std::vector<FixturePage> pages;
    std::vector<Planted> planted;
    std::vector<QString> names;      // persons named in the text
    std::vector<QString> plain_text; // phrases holding no personal data
};

// A three-page Polish service contract with one identifier of every pattern
// category (registration plate included) and two persons.
Contract make_contract();

}  // namespace kwtest
