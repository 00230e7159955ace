#pragma once
// Hand-written PDF files for tests that need exact objects: a body per object
// number, a cross-reference table, a trailer whose /Root is object 1.

#include <QByteArray>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

using ObjectBodies = std::map<int, std::string>;                       // number -> body
using StreamBodies = std::map<int, std::pair<std::string, std::string>>;  // number -> (dictionary entries, data)

// Numbers that are neither an object nor a stream are free entries of the
// cross-reference table. `trailer_extra` is appended inside the trailer.
std::string pdf_file(const ObjectBodies& objects, const StreamBodies& streams = {},
                     const std::string& trailer_extra = {});

// Objects numbered from 1 in the order given, each a whole body (a stream
// written out with its data).
QByteArray pdf_file(const std::vector<QByteArray>& objects);

}  // namespace fixtures
