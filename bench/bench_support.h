#pragma once
// What the window benches share: the long text document they open and the
// summary line of a series of timings.

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <vector>

// Plain A4 pages, each with 60 lines of 10 pt Helvetica naming a person and
// a PESEL, written with a correct cross-reference table.
inline QByteArray bench_text_pdf(int pages) {
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        out += QByteArray::number(static_cast<qsizetype>(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int p = 0; p < pages; ++p) kids += QByteArray::number(4 + 2 * p) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int p = 0; p < pages; ++p) {
        QByteArray content = "BT /F1 10 Tf 13.2 TL 68 780 Td\n";
        for (int line = 0; line < 60; ++line) {
            content += "(Umowa nr " + QByteArray::number(p * 60 + line) +
                       " zawarta w dniu 12.03.2024 pomiedzy Janem Kowalskim, PESEL 85010112345, a firma "
                       "Przyklad Sp. z o.o.) '\n";
        }
        content += "ET\n";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> "
               ">> /Contents " +
               QByteArray::number(5 + 2 * p) + " 0 R >>");
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(static_cast<qsizetype>(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets) out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(static_cast<qsizetype>(offsets.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Milliseconds of one kind of step; print() writes n, median, mean and max.
struct Stats {
    std::vector<double> ms;
    void print(const char* what) const {
        if (ms.empty()) return;
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        double sum = 0;
        for (double v : s) sum += v;
        std::printf("%-34s n=%3zu  median %8.1f ms  mean %8.1f ms  max %8.1f ms\n", what, s.size(), s[s.size() / 2],
                    sum / double(s.size()), s.back());
    }
};
