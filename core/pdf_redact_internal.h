#pragma once
// Private to redaction (pdf_redact*.cpp): the page filter and the pieces of
// it that the cleaning of shared resources uses too.

#include "core/pdf_internal.h"
#include "core/pdf_objects.h"

#include <cstddef>
#include <cstdint>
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

// Where content paints with a tiling pattern: the pattern's object and the
// box in display space, infinite where the place cannot be told.
struct PatternPaint {
    pdf_obj* pattern;
    fz_rect box;
};
struct PatternPaints {
    PatternPaint* paints;  // fz_realloc'ed
    int n, cap;
};

// The contents the line-art pass walked: the page's own and those of the
// forms it draws once, each with the resources it paints with and its user
// space -> display space, and where they paint with patterns. The arrays
// are fz_malloc'ed; free_page_walk frees them.
struct WalkedContent {
    pdf_obj* res;
    fz_matrix to_display;
};
struct PageWalk {
    WalkedContent* contents;
    int contents_n;
    PatternPaints painted;
};
void free_page_walk(fz_context* ctx, PageWalk& walk);

// After the filter: painted paths that lie wholly inside one of the areas
// (display space; `page_ctm` maps page space there) go from the page's
// contents and from the forms it draws once (pdf_redact_paths.cpp); `walk`
// gets what the pass saw. C calls only (called inside fz_try).
void drop_covered_line_art(fz_context* ctx, pdf_document* pdf, pdf_obj* page, const fz_rect* areas, int count,
                           fz_matrix page_ctm, PageWalk* walk);

// A fingerprint of each numbered piece of marked content (/MCID) of a page
// and of the forms it lists that have structure parents of their own: the
// strings it shows and the images it draws, under the content's
// /StructParents key. The arrays are fz_realloc'ed; free_mcid_prints frees
// them.
struct McidPrints {
    int* mcid;
    int* key;
    uint64_t* print;
    int n, cap;
};
void free_mcid_prints(fz_context* ctx, McidPrints& prints);
void mcid_prints(fz_context* ctx, pdf_document* pdf, pdf_obj* page, pdf_obj* contents, pdf_obj* res,
                 McidPrints* out);

// Takes /ActualText, /Alt and /E off the structure elements (and those
// holding them) of the marked content whose fingerprint changed from
// `before` to `after` (pdf_redact_structure.cpp). C calls only (called
// inside fz_try).
void drop_changed_replacement_texts(fz_context* ctx, pdf_document* pdf, const McidPrints& before,
                                    const McidPrints& after);

// Object numbers of the images, forms and tiling patterns page i lists,
// through the resources of the forms and patterns among them.
std::set<int> xobjects_of_page(const PdfObjects& o, int page_i);

// After the redacted pages are filtered: pages that share a resource
// dictionary listing a replaced original (`replaced`), pages listing what
// they never draw, and annotation looks naming such a dictionary keep only
// what they use (pdf_redact_resources.cpp).
void drop_undrawn_resources(PdfDocument::Impl& impl, const std::set<int>& replaced);

}  // namespace core::pdf_detail
