#pragma once
// Blanks the pixels of an image that lie under redaction areas, for the
// content filter's image callback. Engine-internal (MuPDF types).

#include <mupdf/fitz.h>

namespace core::pdf_detail {

// The image callback of MuPDF's content filter for an image named `name`
// drawn through `to_display` (its unit square to display space), when
// `count` areas (display space) are to be cleared: NULL (nothing drawn) when
// one area covers it whole; `image` itself when no area touches it; otherwise
// a new image whose pixels under the areas, and those of its soft mask, are
// black and opaque (an inline stencil mask partly under an area goes whole).
// The filter drops what it gets back after drawing it, except an XObject
// image returned unchanged, so only an unchanged inline image ("<inline>")
// comes back with a reference of its own.
// C calls only; throws MuPDF errors.
fz_image* redact_image_for_filter(fz_context* ctx, const char* name, fz_image* image, fz_matrix to_display,
                                  const fz_rect* areas, int count);

}  // namespace core::pdf_detail
