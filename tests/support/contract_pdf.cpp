/*
 * Builds small PDF files by hand for the tests and describes a three-page contract whose sensitive
 * values are recorded with their positions. make_contract fills the page runs and the planted
 * list. make_pdf turns the pages into PDF bytes with one shared Helvetica font, whose encoding
 * places the Polish letters at codes 128 onward. encode_string writes runs in that encoding, and
 * helvetica_width measures text with the same glyph widths so callers can predict where words end.
 */
#include "support/contract_pdf.h"

#include <QFile>
#include <array>

namespace kwtest {
namespace {

// One glyph of the fixture font. Its position in POLISH is its code minus 128, its name goes into
// the font's Differences array, and its width feeds helvetica_width.
struct PolishGlyph {
    char16_t ch;
    const char* name;
    int width;  // Helvetica units per 1000 em
};

// Codes 128.. of the fixture font's encoding.
constexpr std::array<PolishGlyph, 18> POLISH = {{
    {u'ą', "aogonek", 556}, {u'ć', "cacute", 500},     {u'ę', "eogonek", 556},
    {u'ł', "lslash", 222},  {u'ń', "nacute", 556},     {u'ó', "oacute", 556},
    {u'ś', "sacute", 500},  {u'ź', "zacute", 500},     {u'ż', "zdotaccent", 500},
    {u'Ą', "Aogonek", 667}, {u'Ć', "Cacute", 722},     {u'Ę', "Eogonek", 667},
    {u'Ł', "Lslash", 556},  {u'Ń', "Nacute", 722},     {u'Ó', "Oacute", 778},
    {u'Ś', "Sacute", 667},  {u'Ź', "Zacute", 611},     {u'Ż', "Zdotaccent", 611},
}};

// Helvetica advance widths of the codes 32..126.
constexpr std::array<int, 95> ASCII_WIDTHS = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778, // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80-95
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96-111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // 112-126

// Builds a PDF literal string in the fixture encoding. Printable ASCII stays as itself, and a
// Polish letter becomes the octal escape of 128 plus its table index (ą gives \200, ł gives \203);
// anything else becomes '?'. Parentheses and backslash are escaped so they cannot end the string
// early.
QByteArray encode_string(const QString& text) {
    QByteArray out = "(";
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        int code = -1;
        if (c >= 32 && c <= 126) {
            code = c;
        } else {
            for (size_t i = 0; i < POLISH.size(); ++i)
                if (POLISH[i].ch == c) code = 128 + static_cast<int>(i);
        }
        if (code < 0) code = '?';
        if (code == '(' || code == ')' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code >= 128) {
            out += QByteArray("\\") + QByteArray::number(code, 8);
        } else {
            out += static_cast<char>(code);
        }
    }
    out += ")";
    return out;
}

QByteArray num(double v) { return QByteArray::number(v, 'f', 2); }

}  // namespace

// Sums advance widths in thousandths of an em and scales the total by the size; a character in
// neither table counts 556 units. Example: ł at size 10 is 222 × 10 / 1000 = 2.22 points.
double helvetica_width(const QString& text, double size) {
    int units = 0;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c >= 32 && c <= 126) {
            units += ASCII_WIDTHS[c - 32];
            continue;
        }
        int w = 556;
        for (const auto& g : POLISH)
            if (g.ch == c) w = g.width;
        units += w;
    }
    return units * size / 1000.0;
}

// Objects 1 and 2 are reserved up front because each page names its parent as 2 0 R before the
// kids are known; the font is always object 3. Object n stays objects[n - 1] throughout, which the
// xref offsets rely on.
QByteArray make_pdf(const std::vector<FixturePage>& pages) {
    std::vector<QByteArray> objects;  // object n is objects[n - 1]
    objects.push_back({});            // 1: catalog, filled below
    objects.push_back({});            // 2: page tree, filled below
    QByteArray diffs = "[128";
    for (const auto& g : POLISH) diffs += QByteArray(" /") + g.name;
    diffs += "]";
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                      "/BaseEncoding /WinAnsiEncoding /Differences " + diffs + " >> >>");
    QByteArray kids;
    for (const auto& page : pages) {
        QByteArray content;
        QByteArray resources = "<< /Font << /F1 3 0 R >>";
        // A page with no runs and a scan_level of 0 or more gets a 60 × 85 grey image of one
        // uniform level. The cm matrix scales that image to cover the whole page.
        if (page.runs.empty() && page.scan_level >= 0) {
            const int w = 60, h = 85;
            QByteArray pixels(w * h, static_cast<char>(page.scan_level));
            objects.push_back("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(w) +
                              " /Height " + QByteArray::number(h) +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
                              QByteArray::number(pixels.size()) + " >>\nstream\n" + pixels +
                              "\nendstream");
            resources += " /XObject << /Im0 " + QByteArray::number(objects.size()) + " 0 R >>";
            content = "q " + num(PAGE_W) + " 0 0 " + num(PAGE_H) + " 0 0 cm /Im0 Do Q\n";
        }
        resources += " >>";
        // A run gives its baseline measured from the top, while PDF text space starts at the
        // bottom, hence PAGE_H - baseline.
        for (const auto& run : page.runs) {
            content += "BT /F1 " + num(run.size) + " Tf 1 0 0 1 " + num(run.x) + " " +
                       num(PAGE_H - run.baseline) + " Tm " + encode_string(run.text) + " Tj ET\n";
        }
        objects.push_back("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" +
                          content + "endstream");
        // The content stream is pushed before its page, so its object number is known when the
        // page dictionary names it.
        const int content_obj = static_cast<int>(objects.size());
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(PAGE_W) + " " +
                          num(PAGE_H) + "] /Resources " + resources + " /Contents " +
                          QByteArray::number(content_obj) + " 0 R >>");
        kids += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";

    QByteArray out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<qsizetype> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += QByteArray::number(static_cast<int>(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entry 0 is the required free-list head. Every entry is exactly 20 bytes, which is why the
    // offsets are zero-padded to 10 digits.
    out += "xref\n0 " + QByteArray::number(static_cast<int>(objects.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets) out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(static_cast<int>(objects.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Returns false when the file cannot be opened, or when fewer bytes than the data were written.
bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

// Each page starts at y = 80, and every line or field moves down 18 points. A field writes its
// label at x = 72 and its value at x = 250, then records the value in planted with its page,
// category, the given int, position and size 11.
Contract make_contract() {
    using core::Category;
    Contract c;
    c.pages.resize(3);
    double y = 80;
    auto line = [&](int page, const QString& text) {
        c.pages[page].runs.push_back({72, y, text, 11});
        y += 18;
    };
    auto field = [&](int page, const QString& label, const QString& value, Category cat, int checksum) {
        c.pages[page].runs.push_back({72, y, label, 11});
        c.pages[page].runs.push_back({250, y, value, 11});
        c.planted.push_back({page, value, cat, checksum, 250, y, 11});
        y += 18;
    };

    line(0, QStringLiteral("UMOWA O ŚWIADCZENIE USŁUG"));
    line(0, QStringLiteral("zawarta pomiędzy stronami wymienionymi poniżej."));
    line(0, QStringLiteral("Zleceniodawca: Jan Kowalski"));
    field(0, QStringLiteral("PESEL:"), QStringLiteral("44051401359"), Category::PESEL, 1);
    field(0, QStringLiteral("dowód osobisty:"), QStringLiteral("ABA300000"), Category::DOWOD, 1);
    field(0, QStringLiteral("NIP:"), QStringLiteral("123-456-32-18"), Category::NIP, 1);
    field(0, QStringLiteral("REGON:"), QStringLiteral("123456785"), Category::REGON, 1);
    field(0, QStringLiteral("numer rachunku:"), QStringLiteral("PL61 1090 1014 0000 0712 1981 2874"),
          Category::IBAN, 1);
    line(0, QStringLiteral("Strony zgodnie oświadczają, że znają warunki współpracy."));

    y = 80;
    line(1, QStringLiteral("Zleceniobiorca: Anna Nowak"));
    field(1, QStringLiteral("PESEL:"), QStringLiteral("02070803628"), Category::PESEL, 1);
    field(1, QStringLiteral("paszport numer:"), QStringLiteral("ZS1234567"), Category::PASZPORT, -1);
    field(1, QStringLiteral("poczta:"), QStringLiteral("anna.nowak@example.pl"), Category::EMAIL, -1);
    field(1, QStringLiteral("tel."), QStringLiteral("+48 601 234 567"), Category::TELEFON, -1);
    // This line is built by hand because three runs share it. The planted address leaves out its
    // run's trailing comma, the postal code is planted on its own at x = 340, and the city is not
    // planted; y is then advanced here.
    c.pages[1].runs.push_back({72, y, QStringLiteral("zamieszkała:"), 11});
    c.pages[1].runs.push_back({250, y, QStringLiteral("ul. Długa 5/3,"), 11});
    c.planted.push_back({1, QStringLiteral("ul. Długa 5/3"), Category::ADRES, -1, 250, y, 11});
    c.pages[1].runs.push_back({340, y, QStringLiteral("00-950"), 11});
    c.planted.push_back({1, QStringLiteral("00-950"), Category::KOD_POCZTOWY, -1, 340, y, 11});
    c.pages[1].runs.push_back({380, y, QStringLiteral("Warszawa"), 11});
    y += 18;
    field(1, QStringLiteral("data zawarcia:"), QStringLiteral("12.03.2024"), Category::DATA, -1);
    line(1, QStringLiteral("Wynagrodzenie płatne jest przelewem w terminie czternastu dni."));

    y = 80;
    line(2, QStringLiteral("Zleceniodawca Jan Kowalski udostępnia pojazd służbowy."));
    field(2, QStringLiteral("numer rejestracyjny:"), QStringLiteral("WX 12345"), Category::REJESTRACJA, -1);
    line(2, QStringLiteral("Wszelkie zmiany umowy wymagają formy pisemnej."));
    line(2, QStringLiteral("Podpisy stron"));

    // names holds the two person names, which appear only inside plain lines and have no planted
    // entry. plain_text holds phrases taken from lines without any planted value.
    c.names = {QStringLiteral("Jan Kowalski"), QStringLiteral("Anna Nowak")};
    c.plain_text = {QStringLiteral("UMOWA O ŚWIADCZENIE USŁUG"),
                    QStringLiteral("Strony zgodnie oświadczają"),
                    QStringLiteral("Wynagrodzenie płatne jest przelewem"),
                    QStringLiteral("Wszelkie zmiany umowy wymagają formy pisemnej.")};
    return c;
}

}  // namespace kwtest
