// Shows every dialog, the page view with frames and texts, the findings panel
// and the main window (empty and with a document) and saves a screenshot of
// each, taken from the screen, into the directory given as argument.
#include "core/anonymize.h"
#include "core/fonts.h"
#include "core/pdf_engine.h"
#include "ui/dialogs.h"
#include "ui/findings_panel.h"
#include "ui/main_window.h"
#include "ui/pdf_page_source.h"
#include "ui/pdf_view.h"
#include "ui/style.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <vector>

namespace {

// Output directory for every shot, set once in main before shoot is first called.
QString g_out;

// Sleeps in short steps while still serving events in slices of up to 20 ms, so layout and
// painting go on during the wait.
void wait_ms(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Returns true as soon as the widget's native window is exposed, or false once ms milliseconds
// have passed.
bool wait_exposed(QWidget* w, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (w->windowHandle() && w->windowHandle()->isExposed()) return true;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return false;
}

// Shows the widget, waits until it is exposed plus 300 ms more, captures its frame rectangle from
// the screen, saves name.png, prints the outcome and hides the widget again.
void shoot(QWidget* w, const QString& name) {
    w->show();
    w->raise();
    w->activateWindow();
    if (!wait_exposed(w, 3000)) std::fprintf(stderr, "not exposed: %s\n", qPrintable(name));
    wait_ms(300);
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    // The real framebuffer, frame included, as the user would see it.
    const QRect r = w->frameGeometry();
    // Window id 0 grabs from the whole screen, so anything covering the rectangle is captured too.
    // When the grab comes back empty, the widget renders itself instead, without its frame.
    QPixmap shot = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    if (shot.isNull()) shot = w->grab();
    const QString file = QDir(g_out).filePath(name + QStringLiteral(".png"));
    std::printf("%s %s (%dx%d)\n", shot.save(file) ? "saved" : "FAILED", qPrintable(file), shot.width(),
                shot.height());
    w->hide();
}

// Contract text, 11 pt Helvetica, leading 15, first baseline 755 pt above the
// page's bottom edge.
const char* const kLines[] = {
    "UMOWA ZLECENIA NR 14/2024",
    "",
    "zawarta w dniu 12.03.2024 r. w Krakowie pomiedzy:",
    "Janem Kowalskim, PESEL 85010112345, zam. ul. Dluga 5/3, 31-147 Krakow,",
    "zwanym dalej Zleceniodawca, a",
    "firma Przyklad Sp. z o.o., NIP 5260250274, REGON 012345678,",
    "e-mail biuro@przyklad.pl, tel. +48 601 234 567.",
    "",
    "1. Zleceniobiorca zobowiazuje sie do wykonania prac opisanych w zalaczniku.",
    "2. Wynagrodzenie zostanie przelane na rachunek",
    "   PL61 1090 1014 0000 0712 1981 2874.",
    "3. Umowe sporzadzono w dwoch jednobrzmiacych egzemplarzach.",
};
// The same baseline measured from the top: page height 841.89 pt minus 755 pt, which is about
// 86.89 pt.
constexpr double kFirstBaselineTop = 841.89 - 755.0;

// A short A4 contract in Helvetica; ASCII only (WinAnsi covers the rest poorly).
QByteArray make_pdf(int pages) {
    // Object numbers follow call order: 1 is the catalog, 2 the page tree, 3 the font, then page p
    // is object 4 + 2p and its content stream 5 + 2p. For example, 3 pages use objects 4 to 9.
    QByteArray out = "%PDF-1.4\n";
    std::vector<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets.push_back(out.size());
        // offsets records each object's byte position for the xref table, and its new size is the
        // object's number.
        out += QByteArray::number(static_cast<qsizetype>(offsets.size())) + " 0 obj\n" + body + "\nendobj\n";
    };
    QByteArray kids;
    for (int p = 0; p < pages; ++p) kids += QByteArray::number(4 + 2 * p) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (int p = 0; p < pages; ++p) {
        // The ' operator moves down one leading before it shows text, so the first baseline lands
        // at 770 − 15 = 755 pt.
        QByteArray content = "BT /F1 11 Tf 15 TL 68 770 Td\n";
        for (int rep = 0; rep < 3; ++rep)
            for (const char* l : kLines) content += "(" + QByteArray(l) + ") '\n";
        content += "ET\n";
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> "
               ">> /Contents " + QByteArray::number(5 + 2 * p) + " 0 R >>");
        object("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
    }
    const qsizetype xref = out.size();
    // Entry 0 heads the free list. Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit
    // generation, a type letter, then a space and a newline.
    out += "xref\n0 " + QByteArray::number(static_cast<qsizetype>(offsets.size() + 1)) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets) out += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(static_cast<qsizetype>(offsets.size() + 1)) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Findings over words of the first copy of the text, placed with Liberation
// Sans metrics (the same advance widths as Helvetica).
std::vector<core::Finding> sample_findings() {
    struct S { core::Category c; int line; const char* text; bool accepted; core::Source src; double conf; };
    const S s[] = {
        {core::Category::IMIE_NAZWISKO, 3, "Janem Kowalskim", true, core::Source::NER, 0.91},
        {core::Category::PESEL, 3, "85010112345", true, core::Source::REGEX, 1.0},
        {core::Category::ADRES, 3, "ul. Dluga 5/3", false, core::Source::REGEX, 0.8},
        {core::Category::NIP, 5, "5260250274", true, core::Source::REGEX, 1.0},
        {core::Category::EMAIL, 6, "biuro@przyklad.pl", true, core::Source::REGEX, 0.95},
        {core::Category::IBAN, 10, "PL61 1090 1014 0000 0712 1981 2874", false, core::Source::REGEX, 1.0},
    };
    // At pixel size 110, advances come out at ten times the 11 pt text size, so dividing by 10
    // gives points with finer rounding.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(110);
    const QFontMetricsF fm(font);
    std::vector<core::Finding> out;
    int id = 1;
    for (const S& f : s) {
        const QString line = QString::fromLatin1(kLines[f.line]);
        const QString word = QString::fromUtf8(f.text);
        // The word's left edge is the text origin at 68 pt plus the width of the part of the line
        // before the word.
        const double x0 = 68 + fm.horizontalAdvance(line.left(line.indexOf(word))) / 10.0;
        const double x1 = x0 + fm.horizontalAdvance(word) / 10.0;
        const double base = kFirstBaselineTop + 15.0 * f.line;
        core::Finding finding(f.c, word, 0,
                              {{float(x0 - 1), float(base - 9.5), float(x1 + 1), float(base + 3)}});
        finding.id = id++;
        finding.accepted = f.accepted;
        finding.source = f.src;
        finding.confidence = f.conf;
        // Only the PESEL and NIP samples are marked with a valid checksum.
        if (f.c == core::Category::PESEL || f.c == core::Category::NIP) finding.checksum_valid = true;
        out.push_back(finding);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tobrany"));
    QApplication::setApplicationName(QStringLiteral("Kwerdal"));
    ui::apply_theme(app);
    // The bundled fonts are registered before any widget is built, so the dialogs render with
    // them.
    for (const QString& f : core::all_font_files()) QFontDatabase::addApplicationFont(f);
    g_out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(g_out);

    // Holds the sample PDF and the damaged PDF, and is removed when main returns.
    QTemporaryDir tmp;
    const QString pdf_path = tmp.filePath(QStringLiteral("umowa.pdf"));
    {
        QFile f(pdf_path);
        // Without the sample PDF the run stops with exit code 1.
        if (!f.open(QIODevice::WriteOnly) || f.write(make_pdf(3)) < 0) return 1;
    }

    {
        ui::AddTextDialog d;
        d.findChild<QPlainTextEdit*>(QStringLiteral("text_edit"))->setPlainText(QStringLiteral("Zanonimizowano dnia 17.12.2026"));
        shoot(&d, QStringLiteral("dialog_add_text"));
    }
    {
        core::TextMarker m;
        m.text = QStringLiteral("Pieczęć: Kancelaria");
        m.size = 18;
        m.family = QStringLiteral("Times");
        m.bold = true;
        m.color = {0.8f, 0.1f, 0.1f};
        ui::AddTextDialog d(nullptr, &m);
        shoot(&d, QStringLiteral("dialog_edit_text"));
    }
    {
        ui::FindRedactDialog d;
        // The dialog is shot twice: empty, then with a phrase typed in.
        shoot(&d, QStringLiteral("dialog_find_redact"));
        d.findChild<QLineEdit*>(QStringLiteral("phrase_edit"))->setText(QStringLiteral("Jan Kowalski"));
        shoot(&d, QStringLiteral("dialog_find_redact_filled"));
    }
    {
        ui::AboutDialog d;
        shoot(&d, QStringLiteral("dialog_about"));
    }

    {
        // The box the window shows for a file that does not open, with the
        // engine's real message for a damaged file.
        const QString bad = tmp.filePath(QStringLiteral("zepsuty.pdf"));
        QFile f(bad);
        // A valid-looking header followed by 3000 junk bytes, so opening the file fails with the
        // engine's own message.
        if (f.open(QIODevice::WriteOnly)) f.write("%PDF-1.4\n" + QByteArray(3000, '\x9c'));
        f.close();
        // Stays empty if the file opens after all.
        QString reason;
        try {
            core::open_document(bad);
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
        }
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Błąd"),
                        QStringLiteral("Nie udało się otworzyć pliku:\n") + reason);
        shoot(&box, QStringLiteral("box_open_error"));
    }

    // If the sample fails to open, this shot is skipped with a message, and the main-window shots
    // still run.
    try {
        core::PdfDocument doc(pdf_path);
        ui::PdfPageSource source(doc);
        const std::vector<core::Finding> findings = sample_findings();
        std::vector<core::TextMarker> markers(1);
        markers[0].x = 330;
        markers[0].y = 40;
        markers[0].text = QStringLiteral("Kopia zanonimizowana");
        markers[0].size = 14;
        markers[0].fontname = QStringLiteral("serif:b");
        markers[0].bold = true;
        markers[0].color = {0.75f, 0.1f, 0.1f};

        QWidget host;
        host.setStyleSheet(QStringLiteral("QWidget#host { background: %1; }").arg(ui::BG));
        host.setObjectName(QStringLiteral("host"));
        auto* layout = new QHBoxLayout(&host);
        auto* view = new ui::PdfView(&host);
        auto* panel = new ui::FindingsPanel(&host);
        // The panel keeps a fixed width, and the view takes all the stretch.
        panel->setFixedWidth(380);
        layout->addWidget(view, 1);
        layout->addWidget(panel);
        host.resize(1200, 800);
        host.show();
        // The host is laid out on screen before the page is set and fitted to the view's width.
        wait_exposed(&host, 3000);
        view->set_document(&source, 0);
        view->set_findings(findings);
        view->set_text_markers(markers);
        view->fit_width();
        panel->set_findings(findings);
        shoot(&host, QStringLiteral("widgets_view_and_panel"));
        view->set_document(nullptr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page view screenshot failed: %s\n", e.what());
    }

    {
        // Preferences go to a throwaway file inside a temporary directory.
        QTemporaryDir prefs_dir;
        ui::MainWindow w(nullptr, prefs_dir.filePath(QStringLiteral("prefs.ini")));
        // The window's own starting size first.
        shoot(&w, QStringLiteral("window_empty"));
        w.resize(1400, 900);
        // The loaded-window and narrow-window shots are taken only when the sample loads.
        if (w._load(pdf_path)) {
            // Findings are added one by one, then the list is refreshed and handed to the view so
            // both show the same set.
            for (const core::Finding& f : sample_findings()) w._add_finding(f);
            w._refresh_findings_list();
            w.view->set_findings(w.findings);
            shoot(&w, QStringLiteral("window_loaded"));
            // Too narrow for the whole tool bar: the rest behind its overflow button.
            w.resize(1000, 760);
            shoot(&w, QStringLiteral("window_narrow"));
        }
    }
    return 0;
}
