#pragma once
// Private to redaction (pdf_redact*.cpp): the page filter and the pieces of
// it that the cleaning of shared resources uses too.

#include "core/pdf_internal.h"
#include "core/pdf_objects.h"

#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

namespace core::pdf_detail {

inline bool is_pdf_space(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
inline bool is_pdf_delimiter(unsigned char c) { return std::strchr("()<>[]{}/%", c) && c; }

// For byte scans of content: the index just past a comment (p[i] == '%')
// or a literal string (p[i] == '(', nested parentheses and escapes followed).
std::size_t after_comment(const unsigned char* p, std::size_t n, std::size_t i) noexcept;
std::size_t after_string(const unsigned char* p, std::size_t n, std::size_t i) noexcept;

// The content `stm` (a stream or an array of them) rewritten with the
// identity text matrix after every BT. The caller drops the buffer. C calls
// only (called inside fz_try).
fz_buffer* with_text_origins(fz_context* ctx, pdf_document* pdf, pdf_obj* stm, pdf_obj* res);

// Removes what lies under the areas (text, image pixels) from page i, and
// adds to `replaced` the images and forms the page listed before and no
// longer does: the originals of blanked images and of the forms it now draws
// copies of. With no areas the page keeps all it draws and only its
// resources shrink to what it uses.
//
// MuPDF's own redaction tests every character against every redaction
// annotation through the annotation dictionaries, which makes a page with a
// few dozen areas cost several times a plain rewrite of its content. So the
// text goes in one filtering pass of ours with the areas in a plain array,
// and image pixels under them are blanked in the same pass.
void filter_page(PdfDocument::Impl& impl, int page_i, const std::vector<fz_rect>& rects, std::set<int>* replaced);

// After the filter: painted paths that lie wholly inside one of the areas
// (display space; `page_ctm` maps page space there) go from the page's
// contents and from the forms it draws once (pdf_redact_paths.cpp). C calls
// only (called inside fz_try).
void drop_covered_line_art(fz_context* ctx, pdf_document* pdf, pdf_obj* page, const fz_rect* areas, int count,
                           fz_matrix page_ctm);

// Object numbers of the images and forms page i lists, through the
// resources of the forms among them.
std::set<int> xobjects_of_page(const PdfObjects& o, int page_i);

// After the redacted pages are filtered: pages that share a resource
// dictionary listing a replaced original (`replaced`), pages listing what
// they never draw, and annotation looks naming such a dictionary keep only
// what they use (pdf_redact_resources.cpp).
void drop_undrawn_resources(PdfDocument::Impl& impl, const std::set<int>& replaced);

}  // namespace core::pdf_detail
