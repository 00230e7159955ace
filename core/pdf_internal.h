#pragma once
// Private to the PDF engine's .cpp files: the MuPDF state behind PdfDocument
// and the error-handling pattern every MuPDF call site follows.
//
// MuPDF reports errors with setjmp/longjmp. A longjmp must never cross a C++
// frame with destructors, so inside fz_try only C calls are made, the message
// is copied in fz_catch, and the C++ exception is thrown after the frame:
//
//     fz_context* ctx = impl->ctx;
//     fz_page* page = nullptr;
//     MuError err;
//     fz_var(page);                     // every variable changed inside fz_try
//     fz_try(ctx) { page = fz_load_page(ctx, impl->doc, i); ... }
//     fz_catch(ctx) { mu_record(ctx, &err); }
//     mu_raise(err);                    // throws PdfError with MuPDF's message
//
// Drop what the try block created in fz_always (drop functions never throw),
// or after mu_raise through a guard such as PageGuard.

#include "core/pdf_engine.h"
#include "core/pdf_limits.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace core::pdf_detail {

// Rectangles overlap when they share more than an edge. A flat one (no width
// or no height: a glyph of no advance, from a font whose widths are lost or
// a zero size or scale) has no inside, so it counts when it lies anywhere on
// the other, edges included: its text is still extracted.
inline bool rects_overlap(const fz_rect& a, const fz_rect& b) {
    auto axis = [](float a0, float a1, float b0, float b1) {
        if (a0 == a1 || b0 == b1) return std::max(a0, b0) <= std::min(a1, b1);
        return std::max(a0, b0) < std::min(a1, b1);
    };
    return axis(a.x0, a.x1, b.x0, b.x1) && axis(a.y0, a.y1, b.y0, b.y1);
}

// The process-wide base context: created once with FZ_LOCK_MAX mutexes and
// never destroyed, so cloned contexts on any thread stay valid until exit.
fz_context* base_context();

// A fresh context for one document or one thread (fz_clone_context of the
// base, warnings silenced). Throws PdfError when MuPDF is out of memory.
fz_context* clone_context();

struct MuError {
    int failed = 0;
    char message[512] = {0};
};

// Call inside fz_catch only: copies MuPDF's message into err (C calls only).
void mu_record(fz_context* ctx, MuError* err);
// Call after the fz_try/fz_catch frame: throws PdfError(message) when failed.
void mu_raise(const MuError& err);
[[noreturn]] void raise(const QString& message);

// One word as the text layer or OCR delivers it, before joining.
struct RawWord {
    int block = 0;
    int line = 0;
    int word = 0;
    std::u32string text;
    RectT rect;
};

// Joins words in the given order into a PageIndex: one line feed between
// words whose (block, line) differ, one blank between words of one line.
PageIndex join_words(const std::vector<RawWord>& words, bool from_ocr);
// Sorts by (block, line, word), stably, then joins.
PageIndex join_sorted_words(std::vector<RawWord> words);

// Separates words; never part of one.
bool is_blank(char32_t c);
// Splits `text` at blanks and line ends into words of `block`, every one on
// `rect`, and appends them; false when the text has no word.
bool append_text_block(const std::u32string& text, RectT rect, int block, std::vector<RawWord>& words);
// A URI's percent escapes decoded (UTF-8), as a browser shows the address.
QString decoded_uri(const QByteArray& uri);
class PdfObjects;
// Appends, after `words` (the page's words so far), what the page's links
// lead to and the page does not show.
void append_link_words(const PdfObjects& o, int i, std::vector<RawWord>& words);

// Memory bound: MuPDF allocates through bounded_allocator(); a cloned
// context whose alloc.user is a budget charges every block to it and fails
// allocations past its limit (MuPDF then throws "malloc ... failed").
struct MemoryBudget;
const fz_alloc_context* bounded_allocator();
MemoryBudget* new_budget(std::size_t limit);
void release_budget(MemoryBudget* b);  // freed when its last block is
void set_memory_limit(MemoryBudget* b, std::size_t bytes);
std::size_t memory_in_use(const MemoryBudget* b);

// Time bound: while a PageTimer lives, a watchdog thread sets cookie.abort
// once the deadline has passed. Pass &timer.cookie to fz_run_page and check
// expired() afterwards: an aborted run returns normally with partial output.
class PageTimer {
public:
    explicit PageTimer(int limit_ms);
    ~PageTimer();
    PageTimer(const PageTimer&) = delete;
    PageTimer& operator=(const PageTimer&) = delete;
    bool expired() const;

    fz_cookie cookie{};
    const std::chrono::steady_clock::time_point deadline;
    bool fired = false;  // guarded by the watchdog's mutex
};

// What of a page a structured text reads: its contents, what its
// annotations and widgets draw (comment boxes, stamps, filled form fields),
// or both.
enum class Drawn { CONTENTS, ANNOTATIONS, ALL };

// Structured text of a loaded page, within the document's page time limit.
// Every optional content layer is read, also those hidden by default or by
// usage rules: a viewer can show them, so detection, search and the check
// must see their text. The caller drops the result. Throws PdfError.
fz_stext_page* stext_of(PdfDocument::Impl& impl, fz_page* page, int page_no, const fz_stext_options* opts,
                         Drawn drawn = Drawn::CONTENTS);

// Drops a page at scope exit (after the MuPDF frame that loaded it).
struct PageGuard {
    fz_context* ctx;
    fz_page* page;
    ~PageGuard() {
        if (page) fz_drop_page(ctx, page);
    }
};

}  // namespace core::pdf_detail

namespace core {

struct PdfDocument::Impl {
    fz_context* ctx = nullptr;   // cloned; owned
    fz_document* doc = nullptr;  // same object as pdf, seen as a generic document
    pdf_document* pdf = nullptr;
    pdf_detail::MemoryBudget* budget = nullptr;  // charged by ctx's allocations
    int page_time_ms = PDF_PAGE_TIME_LIMIT_MS;
    // Fonts loaded for writing text, by font-file path; dropped on close.
    std::map<std::string, fz_font*> fonts;
    // Pages whose content our redaction filter rewrote: it kept only the
    // resources the content uses, so the save's cleaning has nothing to add.
    std::set<int> filtered_pages;
    // Pages the document had when opened: what the user was shown. A damaged
    // file MuPDF repairs later on can gain pages nobody reviewed.
    int pages_at_open = 0;

    Impl();
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Drops fonts and the document; keeps the context. Never throws.
    void close_document() noexcept;
    // Throws PdfError when the document is closed or i is out of range.
    void check_page(int i) const;
    // Loads page i (caller drops it, e.g. with PageGuard). Throws PdfError.
    fz_page* load_page(int i) const;
};

}  // namespace core
