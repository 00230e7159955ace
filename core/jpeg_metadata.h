#pragma once
// Metadata a JPEG file carries before its image data: what a camera, a phone
// or an editor wrote there (owner, serial number, GPS position, dates,
// captions). PDF writers embed photos byte for byte, so it reaches the PDF.

#include <cstddef>
#include <vector>

namespace core {

// Copies the JPEG `data` without its Exif and XMP (APP1), IPTC (APP13),
// other application segments and comments, keeping what a decoder may need:
// JFIF (APP0), an ICC profile (APP2 "ICC_PROFILE") and Adobe's colour
// transform (APP14). Returns false, leaving `out` as it was, when there is
// nothing to drop or the data does not read as JPEG up to its image data.
bool jpeg_without_metadata(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out);

}  // namespace core
