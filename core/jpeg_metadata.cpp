/*
 * Rebuilds a JPEG by walking its marker segments from just after the start marker, copying the
 * segments kept_segment accepts and noting any it drops. At the first start-of-scan or
 * end-of-image marker, everything from there on is copied unchanged. Any byte that breaks the
 * marker structure, and a file with nothing to drop, makes the function return false without
 * touching out.
 */
#include "core/jpeg_metadata.h"

#include <cstring>
#include <utility>

namespace core {

namespace {

// APP0 and APP14 are always kept; APP2 is kept only with the ICC tag. Every other APPn (E1–EF) and
// comments (FE) are dropped, and all remaining markers, such as tables and frame headers, are
// kept. len is the body length after the two length bytes.
bool kept_segment(unsigned char marker, const unsigned char* body, std::size_t len) {
    if (marker == 0xE0 || marker == 0xEE) return true;  // JFIF, Adobe
    if (marker == 0xE2) return len >= 12 && std::memcmp(body, "ICC_PROFILE\0", 12) == 0;
    return !(marker >= 0xE1 && marker <= 0xEF) && marker != 0xFE;  // application data, comments
}

}  // namespace

bool jpeg_without_metadata(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out) {
    // Requires the start-of-image marker FF D8 and room for at least one more marker.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    std::vector<unsigned char> kept(data, data + 2);
    bool dropped = false;
    std::size_t at = 2;
    while (at < size) {
        // Between segments only a marker may follow; anything else means the structure was
        // misread.
        if (data[at] != 0xFF) return false;
        std::size_t m = at;
        while (m < size && data[m] == 0xFF) ++m;  // fill bytes
        if (m >= size) return false;
        const unsigned char marker = data[m];
        if (marker == 0xD9 || marker == 0xDA) {  // end of image, start of the image data: the rest as it is
            kept.insert(kept.end(), data + at, data + size);
            break;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            kept.insert(kept.end(), data + at, data + m + 1);
            at = m + 1;
            continue;
        }
        // There must be room for the two length bytes after the marker.
        if (m + 3 > size) return false;
        // For example, bytes 00 10 give len 16: the segment runs from at to m+16 and has a 14-byte
        // body.
        const std::size_t len = std::size_t(data[m + 1]) << 8 | data[m + 2];  // counts its own two bytes
        // A length below 2 cannot cover its own bytes, and a length past the end means truncated
        // data.
        if (len < 2 || m + 1 + len > size) return false;
        const std::size_t end = m + 1 + len;
        if (kept_segment(marker, data + m + 3, len - 2))
            kept.insert(kept.end(), data + at, data + end);
        else
            dropped = true;
        at = end;
    }
    // Returning false here lets a caller keep the original bytes untouched.
    if (!dropped) return false;
    out = std::move(kept);
    return true;
}

}  // namespace core
