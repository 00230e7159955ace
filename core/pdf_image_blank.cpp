// Image pixels under redaction areas. MuPDF's own redaction can do this, but
// the version in use hands back an extra reference to every XObject image it
// leaves unchanged, which its content filter never drops: each such image
// (and with it the document's memory budget) leaked on every page it redacted.
#include "core/pdf_image_blank.h"

#include "core/pdf_internal.h"

#include <algorithm>
#include <cstring>

namespace core::pdf_detail {
namespace {

// Display space -> pixel space of a w x h picture drawn in `to_display`'s unit
// square, whose first row is at the top of the square (unit y = 1).
fz_matrix display_to_pixels(fz_matrix to_display, int w, int h) {
    return fz_concat(fz_invert_matrix(to_display), fz_make_matrix(float(w), 0, 0, float(-h), 0, float(h)));
}

// Every pixel the areas touch (rounded outwards) gets `colour` in each colour
// channel and full alpha.
void blank(fz_context* ctx, fz_pixmap* pix, fz_matrix to_display, const fz_rect* areas, int count,
           unsigned char colour) {
    const fz_matrix m = display_to_pixels(to_display, pix->w, pix->h);
    const int channels = pix->n - pix->alpha;
    for (int k = 0; k < count; ++k) {
        fz_irect r = fz_round_rect(fz_transform_rect(areas[k], m));
        r = fz_intersect_irect(r, fz_make_irect(0, 0, pix->w, pix->h));
        if (fz_is_empty_irect(r)) continue;
        for (int y = r.y0; y < r.y1; ++y) {
            unsigned char* p = pix->samples + ptrdiff_t(y) * pix->stride + ptrdiff_t(r.x0) * pix->n;
            for (int x = r.x0; x < r.x1; ++x, p += pix->n) {
                for (int c = 0; c < channels; ++c) p[c] = colour;
                if (pix->alpha) p[channels] = 255;
            }
        }
    }
    (void)ctx;
}

bool is_inline(const char* name) { return name && std::strcmp(name, "<inline>") == 0; }

// The pixmap as an image with its samples stored uncompressed: the content
// writer puts an inline image back only from its encoded data, and drops one
// made straight from a pixmap. Device colours only, no alpha.
fz_image* raw_image(fz_context* ctx, fz_pixmap* pix, int interpolate) {
    fz_pixmap* conv = nullptr;
    fz_buffer* buf = nullptr;
    fz_image* out = nullptr;
    fz_var(conv);
    fz_var(buf);
    fz_var(out);
    if (!pix->colorspace) return nullptr;  // nothing the writer could name; the image goes
    fz_try(ctx) {
        fz_colorspace* cs = pix->colorspace;
        if (cs != fz_device_gray(ctx) && cs != fz_device_rgb(ctx) && cs != fz_device_cmyk(ctx))
            cs = fz_colorspace_n(ctx, cs) == 1 ? fz_device_gray(ctx) : fz_device_rgb(ctx);
        if (cs != pix->colorspace || pix->alpha || pix->s)
            conv = fz_convert_pixmap(ctx, pix, cs, nullptr, nullptr, fz_default_color_params, 0);
        const fz_pixmap* src = conv ? conv : pix;
        const size_t row = size_t(src->w) * src->n;
        buf = fz_new_buffer(ctx, row * size_t(src->h) + 1);
        for (int y = 0; y < src->h; ++y) fz_append_data(ctx, buf, src->samples + ptrdiff_t(y) * src->stride, row);
        fz_compressed_buffer* cbuf = fz_malloc_struct(ctx, fz_compressed_buffer);
        cbuf->params.type = FZ_IMAGE_RAW;
        cbuf->buffer = buf;
        buf = nullptr;  // the compressed buffer owns it now, and the image the compressed buffer
        out = fz_new_image_from_compressed_buffer(ctx, src->w, src->h, 8, cs, src->xres, src->yres, interpolate, 0,
                                                  nullptr, nullptr, cbuf, nullptr);
    }
    fz_always(ctx) {
        fz_drop_buffer(ctx, buf);
        fz_drop_pixmap(ctx, conv);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return out;
}

}  // namespace

fz_image* redact_image_for_filter(fz_context* ctx, const char* name, fz_image* image, fz_matrix to_display,
                                  const fz_rect* areas, int count) {
    const fz_rect shown = fz_transform_rect(fz_unit_rect, to_display);
    const fz_quad shape = fz_transform_quad(fz_quad_from_rect(fz_unit_rect), to_display);
    bool touched = false;
    for (int k = 0; k < count; ++k) {
        if (!rects_overlap(shown, areas[k])) continue;
        if (fz_is_quad_inside_quad(shape, fz_quad_from_rect(areas[k]))) return nullptr;
        touched = true;
    }
    if (!touched) return is_inline(name) ? fz_keep_image(ctx, image) : image;
    // An inline stencil mask would have to be packed back into bits; it goes
    // whole instead (inline images are small: icons, strips of a scan).
    if (is_inline(name) && image->imagemask) return nullptr;

    fz_pixmap* pix = nullptr;
    fz_pixmap* mask_pix = nullptr;
    fz_image* mask = nullptr;
    fz_image* out = nullptr;
    fz_var(pix);
    fz_var(mask_pix);
    fz_var(mask);
    fz_var(out);
    fz_try(ctx) {
        pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
        const bool ink = pix->colorspace && fz_colorspace_is_subtractive(ctx, pix->colorspace);
        blank(ctx, pix, to_display, areas, count, ink ? 255 : 0);
        if (image->mask) {
            // The soft mask can carry the shapes by itself; opaque under the areas.
            mask_pix = fz_get_pixmap_from_image(ctx, image->mask, nullptr, nullptr, nullptr, nullptr);
            blank(ctx, mask_pix, to_display, areas, count, 255);
            mask = fz_new_image_from_pixmap(ctx, mask_pix, nullptr);
        }
        if (is_inline(name)) {
            out = raw_image(ctx, pix, image->interpolate);
        } else {
            out = fz_new_image_from_pixmap(ctx, pix, mask);
            out->imagemask = image->imagemask;
            out->interpolate = image->interpolate;
        }
    }
    fz_always(ctx) {
        fz_drop_image(ctx, mask);
        fz_drop_pixmap(ctx, mask_pix);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx) {
        fz_drop_image(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

}  // namespace core::pdf_detail
