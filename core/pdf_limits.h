#pragma once
// Bounds on what one PDF may cost, so that a decompression bomb or a page
// that never ends fails as a clear error instead of exhausting the machine.
// Generous enough for any honest document (a 500-page book, a 600-dpi scan).

#include <cstddef>

namespace core {

// MuPDF allocations live at one time on behalf of one open document.
inline constexpr std::size_t PDF_MEMORY_LIMIT_BYTES = std::size_t(2) << 30;  // 2 GiB

// Indexing or rendering one page (text extraction, drawing).
inline constexpr int PDF_PAGE_TIME_LIMIT_MS = 60000;

}  // namespace core
