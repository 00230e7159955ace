/*
 * Builds a PDF as plain text: each object body, then each stream with a computed /Length, is
 * appended while its byte offset is recorded. A cross-reference table then lists every number from
 * 0 to the highest. The trailer closes the file and ends with the table's own offset after
 * startxref. The vector overload numbers the bodies from 1 and hands them to the map form.
 */
#include "support/pdf_handmade.h"

#include <algorithm>
#include <cstdio>

namespace fixtures {

std::string pdf_file(const ObjectBodies& objects, const StreamBodies& streams, const std::string& trailer_extra) {
    std::string out = "%PDF-1.7\n";
    std::map<int, size_t> offsets;
    int max_num = 0;
    for (const auto& [num, body] : objects) {
        // The offset is taken before the header is appended, so the table entry points at the "N 0
        // obj" line itself.
        offsets[num] = out.size();
        out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        max_num = std::max(max_num, num);
    }
    for (const auto& [num, s] : streams) {
        offsets[num] = out.size();
        // /Length counts only the data bytes; the newline written before endstream is not part of
        // it.
        out += std::to_string(num) + " 0 obj\n<< " + s.first + " /Length " + std::to_string(s.second.size()) +
               " >>\nstream\n" + s.second + "\nendstream\nendobj\n";
        max_num = std::max(max_num, num);
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(max_num + 1) + "\n";
    for (int n = 0; n <= max_num; ++n) {
        char line[32];
        const auto at = offsets.find(n);
        if (at != offsets.end())
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", at->second);
        else
            std::snprintf(line, sizeof line, "0000000000 65535 f \n");
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(max_num + 1) + " /Root 1 0 R " + trailer_extra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

QByteArray pdf_file(const std::vector<QByteArray>& objects) {
    ObjectBodies numbered;
    for (size_t i = 0; i < objects.size(); ++i) numbered[int(i + 1)] = objects[i].toStdString();
    return QByteArray::fromStdString(pdf_file(numbered));
}

}  // namespace fixtures
