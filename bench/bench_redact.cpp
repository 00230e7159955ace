// Cost per page of the writing half of an anonymisation: redaction of the
// found items (with and without labels on the bars), the footer and the
// save, on a generated document of contract-like pages with about fifteen
// items each and an image on every fifth page.
//
// Usage: bench_redact [PAGES] [ROUNDS]   (defaults 200 and 3; medians are printed)
#include "core/pdf_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

using core::PdfDocument;

namespace {

// Copies the vector so the sort leaves the caller's data unchanged; for even counts it returns the
// upper middle value, and 0 when empty.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss is the peak in kilobytes on Linux, so the printed value covers every round run so
    // far.
    return ru.ru_maxrss / 1024;
}

// ASCII surnames, written byte for byte into the PDF strings and matched again by is_planted.
const char* const NAMES[] = {"Kowalski", "Nowak", "Wisniewska", "Wojcik", "Kowalczyk", "Kaminski"};

// The planted words of every page: numbers and surnames.
bool is_planted(const QString& w) {
    // Eleven characters starting with 9 that parse as a positive number match the numbers written
    // with "9%010u"; any non-digit makes toLongLong return 0 and fails the test.
    if (w.size() == 11 && w.startsWith(QStringLiteral("9")) && w.toLongLong() > 0) return true;  // PESEL-like
    // The generated account numbers are "PL", two digits, a 19-character fixed run and five
    // digits: 2 + 2 + 19 + 5 = 28 characters.
    if (w.startsWith(QStringLiteral("PL")) && w.size() == 28) return true;                         // IBAN-like
    for (const char* n : NAMES)
        if (w == QLatin1String(n)) return true;
    return false;
}

// A plain PDF written by hand: Helvetica text, some lines with planted
// items, and on every fifth page an uncompressed 96 x 96 RGB image.
QByteArray make_document(int pages) {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    // offsets[num] holds the byte position of object num for the cross-reference table at the end;
    // slot 0 is never set.
    std::vector<size_t> offsets;
    auto begin_obj = [&](int num) {
        if (offsets.size() < size_t(num) + 1) offsets.resize(size_t(num) + 1);
        offsets[size_t(num)] = out.size();
        out += std::to_string(num) + " 0 obj\n";
    };
    // Objects 1 to 3 are the catalog, the page tree and the font; page 2, for example, uses 10 for
    // the page, 11 for its content and 12 for the image or a null object.
    const int first_page_obj = 4;  // page k: page 4+3k, content 5+3k, image 6+3k
    begin_obj(1);
    out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    begin_obj(2);
    out += "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [";
    for (int k = 0; k < pages; ++k) out += std::to_string(first_page_obj + 3 * k) + " 0 R ";
    out += "] >>\nendobj\n";
    begin_obj(3);
    out += "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>\nendobj\n";

    unsigned seed = 12345;
    // Linear congruential generator with a fixed seed, so every run produces the same numbers and
    // names; unsigned arithmetic wraps modulo 2^32.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int k = 0; k < pages; ++k) {
        // Pages with k % 5 == 4 (the 5th, 10th, ...) draw the image scaled to 160 by 160 points
        // with its corner at (380, 80).
        const bool image = k % 5 == 4;
        std::string content;
        if (image) content += "q 160 0 0 160 380 80 cm /Im1 Do Q\n";
        for (int line = 0; line < 48; ++line) {
            std::string text = "Par. " + std::to_string(line + 1) + ". Strony ustalaja, ze umowa obowiazuje od dnia podpisania";
            if (line % 7 == 0) {
                char pesel[16];
                // The value modulo 10^9 has at most nine digits, so the ten-digit padding always
                // begins with 0: 12345678 gives "90012345678".
                std::snprintf(pesel, sizeof pesel, "9%010u", next() % 1000000000u);
                text = std::string("Pan ") + NAMES[next() % 6] + ", PESEL " + pesel + ", zamieszkaly w Krakowie";
            } else if (line % 16 == 1) {
                char iban[40];
                std::snprintf(iban, sizeof iban, "PL%02u1090101400000712198%05u", next() % 100, next() % 100000);
                text = std::string("Rachunek bankowy nr ") + iban + " prowadzony w banku";
            }
            content += "BT /F1 10 Tf 1 0 0 1 50 " + std::to_string(800 - line * 15) + " Tm (" + text + ") Tj ET\n";
        }
        begin_obj(first_page_obj + 3 * k);
        out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
               std::to_string(first_page_obj + 3 * k + 1) + " 0 R /Resources << /Font << /F1 3 0 R >>";
        if (image) out += " /XObject << /Im1 " + std::to_string(first_page_obj + 3 * k + 2) + " 0 R >>";
        out += " >> >>\nendobj\n";
        begin_obj(first_page_obj + 3 * k + 1);
        // /Length is the byte count of the content alone; the newline written before endstream is
        // not included.
        out += "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream\nendobj\n";
        begin_obj(first_page_obj + 3 * k + 2);
        if (image) {
            std::string pixels;
            for (int y = 0; y < 96; ++y)
                for (int x = 0; x < 96; ++x) {
                    // Red rises with x, green with y and blue stays at 128, giving 96 × 96 × 3 =
                    // 27648 bytes of raw pixel data.
                    pixels.push_back(char(x * 2));
                    pixels.push_back(char(y * 2));
                    pixels.push_back(char(128));
                }
            out += "<< /Type /XObject /Subtype /Image /Width 96 /Height 96 /ColorSpace /DeviceRGB "
                   "/BitsPerComponent 8 /Length " + std::to_string(pixels.size()) + " >>\nstream\n" + pixels +
                   "\nendstream\nendobj\n";
        } else {
            // Pages without an image still use their third object number, as a null object, so
            // every page keeps the 4 + 3k numbering.
            out += "null\nendobj\n";
        }
    }
    const size_t xref = out.size();
    // Entry 0 is the head of the free list, followed by one 20-byte line per object holding its
    // zero-padded offset.
    out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
    char entry[32];
    for (size_t n = 1; n < offsets.size(); ++n) {
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return QByteArray::fromStdString(out);
}

// Findings for the planted words of every page (plus the image area on image pages).
std::vector<core::Finding> find_planted(PdfDocument& doc) {
    std::vector<core::Finding> out;
    for (int i = 0; i < doc.page_count(); ++i) {
        const core::PageIndex& index = doc.build_index(i);
        for (const core::WordSpan& w : index.words) {
            QString word = index.text.mid(w.start, w.end - w.start);
            while (word.endsWith(u',')) word.chop(1);
            if (!is_planted(word)) continue;
            core::Finding f(core::Category::INNE, word, i, {w.rect});
            // Labels cycle through [OSOBA 1] to [OSOBA 9] by the running finding count: the tenth
            // finding, made when 9 are stored, gets [OSOBA 1].
            f.label = QStringLiteral("[OSOBA %1]").arg(out.size() % 9 + 1);
            out.push_back(f);
        }
        if (i % 5 == 4) {
            // On image pages a manual finding with empty text covers a fixed rectangle, using the
            // same i % 5 == 4 test as the generator.
            core::Finding f(core::Category::INNE, QString(), i, {core::RectT{400, 620, 480, 700}});
            f.source = core::Source::MANUAL;
            out.push_back(f);
        }
    }
    return out;
}

// Runs f once and returns its wall time in milliseconds.
double ms(const std::function<void()>& f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A page or round count that is non-numeric or below 1 becomes 1.
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("contract.pdf"));
    {
        QFile f(src);
        if (!f.open(QIODevice::WriteOnly) || f.write(make_document(pages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(src));
            return 1;
        }
    }

    std::vector<double> t_index, t_box, t_label, t_footer, t_save;
    size_t items = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each round opens the file twice: the box pass times only the finding and the redaction
        // and then closes, while the label pass times the redaction with labels, then the footer
        // and the save on that same document.
        for (const QString& mode : {QStringLiteral("box"), QStringLiteral("label")}) {
            try {
                PdfDocument doc(src);
                std::vector<core::Finding> findings;
                const double index = ms([&] { findings = find_planted(doc); });
                items = findings.size();
                core::RedactionStyle style;
                style.mode = mode;
                style.use_pseudonym = true;
                const double redact = ms([&] { doc.apply_redactions(findings, style); });
                if (mode == QStringLiteral("box")) {
                    t_index.push_back(index);
                    t_box.push_back(redact);
                    doc.close();
                    continue;
                }
                t_label.push_back(redact);
                t_footer.push_back(ms([&] { doc.add_footer(core::FooterOptions{}); }));
                t_save.push_back(ms([&] {
                    doc.clean_metadata();
                    doc.save_anonymized(dir.filePath(QStringLiteral("out.pdf")));
                }));
            } catch (const core::PdfError& e) {
                std::fprintf(stderr, "failed: %s\n", qPrintable(e.message()));
                return 1;
            }
        }
    }
    // Every median is divided by the page count to give the per-page figures.
    const double n = pages;
    std::printf("bench_redact: %d pages, %zu areas (%.1f a page), %d rounds, medians\n", pages, items,
                double(items) / n, rounds);
    std::printf("  index + find planted words   %8.2f ms/page\n", median(t_index) / n);
    std::printf("  apply_redactions, box        %8.2f ms/page\n", median(t_box) / n);
    std::printf("  apply_redactions, labels     %8.2f ms/page\n", median(t_label) / n);
    std::printf("  add_footer (every page)      %8.2f ms/page\n", median(t_footer) / n);
    std::printf("  clean_metadata + save        %8.2f ms/page\n", median(t_save) / n);
    // The writing half is the sum of three separate medians, not the median of per-round sums.
    std::printf("  writing half (labels+footer+save) %5.2f ms/page\n",
                (median(t_label) + median(t_footer) + median(t_save)) / n);
    std::printf("  peak RSS %ld MB\n", peak_rss_mb());
    return 0;
}
