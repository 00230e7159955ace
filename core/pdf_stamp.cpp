// Text stamps and the footer: wrapped with real font metrics, shrunk to fit,
// written upright in the displayed page.
#include "core/pdf_engine.h"

#include "core/fonts.h"
#include "core/pdf_internal.h"
#include "core/pdf_page_writer.h"
#include "core/text_layout.h"

namespace core {

using namespace pdf_detail;

namespace {

// Returns a wrapper that breaks `text` into lines no wider than a given width at a given size,
// measuring each candidate line with the font's real widths. It keeps the context and font as raw
// pointers, so it is usable only while that font stays loaded.
Wrapper wrapper_for(PdfDocument::Impl& impl, fz_font* font, const QString& text) {
    fz_context* ctx = impl.ctx;
    return [ctx, font, text](double size, double width) {
        return wrap_lines(text, [&](const QString& s) { return text_length(ctx, font, s, size); }, width);
    };
}

}  // namespace

// Maps a point of the displayed, rotated page into the unrotated content. A 90° page shown 800
// wide and 600 high has w 600 and h 800, so (100, 50) becomes (50, 700).
PointT PdfDocument::_content_point(int page_i, float x, float y) const {
    const int rotation = page_rotation(page_i);
    if (rotation == 0) return {x, y};
    const auto [shown_w, shown_h] = page_size(page_i);
    // Width and height of the unrotated page.
    const float w = float(rotation == 180 ? shown_w : shown_h);
    const float h = float(rotation == 180 ? shown_h : shown_w);
    switch (rotation) {
    case 90: return {y, h - x};
    case 180: return {w - x, h - y};
    default: return {w - y, x};  // 270
    }
}

// The corners are re-ordered after mapping because rotation can swap them: at 180° the corner (x0,
// y0) lands at (w − x0, h − y0), which is the larger corner.
RectT PdfDocument::_content_rect(int page_i, RectT rect) const {
    if (page_rotation(page_i) == 0) return rect;
    const PointT a = _content_point(page_i, rect.x0, rect.y0);
    const PointT b = _content_point(page_i, rect.x1, rect.y1);
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Returns false when text_box gives a negative value, which add_footer takes as the text not
// fitting; the page is committed either way.
bool PdfDocument::add_text(int page_i, RectT rect, const QString& text, double fontsize, Rgb color,
                           const QString& fontname, double width) {
    if (!impl_ || !impl_->doc) raise(QStringLiteral("Dokument jest zamknięty."));
    PageWriter writer(*impl_, page_i);
    fz_font* measure = measuring_font(*impl_, font_path(fontname));
    const StampLayout layout = layout_stamp(writer.width(), writer.height(), rect.x0, rect.y0, width, fontsize,
                                            wrapper_for(*impl_, measure, text));
    TextBox box;
    box.box = RectT{float(layout.x0), float(layout.y0), float(layout.x0 + layout.width),
                    float(layout.y0 + layout.height + 2)};
    box.lines = layout.lines;
    box.font_size = layout.font_size;
    box.color = color;
    box.token = fontname;
    const double left = writer.text_box(box);
    writer.commit();
    return left >= 0;
}

// Scope "all" covers every page and any other scope only the last, so on 5 pages the loop runs for
// page 4 alone. The font and wrapper are made once, but the layout is redone per page because each
// page has its own size.
void PdfDocument::add_footer(const FooterOptions& options) {
    if (!options.enabled || options.text.trimmed().isEmpty()) return;
    if (!impl_ || !impl_->doc) raise(QStringLiteral("Dokument jest zamknięty."));
    const int count = page_count();
    // Without this, an empty document with a last-page scope would start the loop at page −1.
    if (count == 0) return;
    const int first = options.scope == QStringLiteral("all") ? 0 : count - 1;
    const QString token = options.fontname.isEmpty() ? QStringLiteral("sans:r") : options.fontname;
    fz_font* measure = measuring_font(*impl_, font_path(token));
    const Wrapper wrap = wrapper_for(*impl_, measure, options.text);
    const Rgb rule_color{0.6f, 0.6f, 0.6f};

    for (int i = first; i < count; ++i) {
        PageWriter writer(*impl_, i);
        const double w = writer.width();
        const FooterLayout layout = layout_footer(w, writer.height(), options.font_size, wrap);
        const float rule_y = float(layout.top - 6);
        writer.line({float(layout.left), rule_y}, {float(layout.right), rule_y}, rule_color, 0.5);

        TextBox box;
        box.box = RectT{float(layout.left), float(layout.top), float(layout.right),
                        float(layout.top + layout.box_height + 2)};
        box.lines = layout.lines;
        box.font_size = layout.font_size;
        box.color = options.text_color;
        box.token = token;
        box.centred = true;
        // The failed box's lines are redrawn one per box, stepping down by the line height, and
        // each of those results is ignored.
        if (writer.text_box(box) < 0) {
            // Line by line: whatever fits is better than no notice at all.
            double y = layout.top;
            for (const QString& line : layout.lines) {
                box.box = RectT{float(layout.left), float(y), float(layout.right), float(y + layout.line_height + 2)};
                box.lines = {line};
                writer.text_box(box);
                y += layout.line_height;
            }
        }
        writer.commit();
    }
}

}  // namespace core
