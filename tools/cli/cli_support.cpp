/*
 * Turns the command line into an Options record and produces what the commands print. parse_args
 * checks the command, then splits each option into a name and a value using the option tables. It
 * rejects options that belong to the other command and hands valued options to set_option for
 * validation. style_for and footer_for translate the options into core settings. findings_json and
 * findings_text render findings as hand-built JSON or as one line per finding, and Progress
 * serialises status output on standard error behind a mutex.
 */
#include "cli_support.h"

#include "core/profiles.h"

#include <QByteArray>
#include <cmath>
#include <set>

#ifdef _WIN32
#include <io.h>
// Platform shims so Progress can ask whether standard error (descriptor 2) is a terminal.
#define KW_ISATTY _isatty
#define KW_STDERR_FD 2
#else
#include <unistd.h>
#define KW_ISATTY isatty
#define KW_STDERR_FD STDERR_FILENO
#endif

namespace cli {
namespace {

// Each known option is in exactly one of WITH_VALUE or FLAGS. ANALYZE_ONLY and ANONYMIZE_ONLY
// limit which command may use an option. Options in neither set, such as --profile, --no-ner and
// --no-ocr, are accepted by both commands.
const std::set<QString> ANALYZE_ONLY{QStringLiteral("--json")};
const std::set<QString> ANONYMIZE_ONLY{QStringLiteral("--suffix"),   QStringLiteral("--style"),
                                       QStringLiteral("--stamp"),    QStringLiteral("--no-footer"),
                                       QStringLiteral("--footer-text"), QStringLiteral("--jobs"),
                                       QStringLiteral("--report")};
const std::set<QString> WITH_VALUE{QStringLiteral("--profile"), QStringLiteral("--suffix"),
                                   QStringLiteral("--style"),   QStringLiteral("--stamp"),
                                   QStringLiteral("--footer-text"), QStringLiteral("--jobs"),
                                   QStringLiteral("--report")};
const std::set<QString> FLAGS{QStringLiteral("--no-ner"), QStringLiteral("--no-ocr"),
                              QStringLiteral("--json"), QStringLiteral("--no-footer")};

// Comma-separated profile keys in the order of core::PROFILES, used in the unknown-profile error
// and in the help text.
QString profile_keys() {
    QStringList keys;
    for (const auto& p : core::PROFILES) keys << p.key;
    return keys.join(QStringLiteral(", "));
}

// Validates and stores one valued option. Its name has already been checked against WITH_VALUE, so
// a name matched by no branch still returns true. On a bad value it returns false with *error set
// and leaves that field of o unchanged.
bool set_option(Options& o, const QString& name, const QString& value, QString* error) {
    if (name == QStringLiteral("--profile")) {
        bool known = false;
        // Keys are compared exactly and case-sensitively, so a value must match a profile key
        // character for character.
        for (const auto& p : core::PROFILES) known = known || p.key == value;
        if (!known) {
            *error = QStringLiteral("Nieznany profil „%1”. Dostępne profile: %2.").arg(value, profile_keys());
            return false;
        }
        o.profile = value;
    } else if (name == QStringLiteral("--suffix")) {
        // The trimmed suffix becomes part of the output file name. Separators are refused, and a
        // blank or all-space value restores the default _jawny.
        const QString s = value.trimmed();
        if (s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\'))) {
            *error = QStringLiteral("Przyrostek nie może zawierać separatora ścieżki (plik wynikowy "
                                    "trafiłby poza folder pliku źródłowego).");
            return false;
        }
        o.suffix = s.isEmpty() ? QStringLiteral("_jawny") : s;
    } else if (name == QStringLiteral("--style")) {
        // Only the three exact lowercase names pass, so "Box" is rejected.
        if (value != QStringLiteral("box") && value != QStringLiteral("stamp") && value != QStringLiteral("pseudo")) {
            *error = QStringLiteral("Nieznany styl „%1”. Dozwolone: box, stamp, pseudo.").arg(value);
            return false;
        }
        o.style = value;
    } else if (name == QStringLiteral("--stamp")) {
        const QString s = value.trimmed();
        // Same fallback as the suffix: a blank stamp text restores the default.
        o.stamp = s.isEmpty() ? QStringLiteral("ZANONIMIZOWANO") : s;
    } else if (name == QStringLiteral("--footer-text")) {
        // An empty result stays empty, and footer_for then leaves the core's default footer text
        // in place.
        o.footer_text = value.trimmed();
    } else if (name == QStringLiteral("--report")) {
        // Catches "--report=", whose value after the '=' is empty. A following argument that is an
        // empty string is rejected here too.
        if (value.isEmpty()) {
            *error = QStringLiteral("Opcja --report wymaga ścieżki pliku.");
            return false;
        }
        o.report = value;
    } else if (name == QStringLiteral("--jobs")) {
        bool ok = false;
        // toInt fails on non-numbers, and the range check rejects values such as "0" or "300".
        const int n = value.toInt(&ok);
        if (!ok || n < 1 || n > 256) {
            *error = QStringLiteral("Liczba zadań (--jobs) musi być liczbą całkowitą od 1 do 256.");
            return false;
        }
        o.jobs = n;
    }
    return true;
}

QByteArray json_string(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u'"') out += QStringLiteral("\\\"");
        else if (u == u'\\') out += QStringLiteral("\\\\");
        else if (u == u'\n') out += QStringLiteral("\\n");
        else if (u == u'\r') out += QStringLiteral("\\r");
        else if (u == u'\t') out += QStringLiteral("\\t");
        else if (u < 0x20) out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else out += c;
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

// Fixed decimals first, then trailing zeros and a bare dot are trimmed: 0.5 at 4 decimals is
// "0.5000", which becomes "0.5", and 3.0 becomes "3". Non-finite values become null because JSON
// has no NaN or infinity. A small negative such as -0.001 at 2 decimals gives "-0.00", trimmed to
// "-0", which the final check turns into "0".
QByteArray json_number(double v, int decimals) {
    if (!std::isfinite(v)) return "null";
    QByteArray n = QByteArray::number(v, 'f', decimals);
    // The loop runs only while a dot is present, so "100" from 0 decimals keeps its zeros. It
    // stops right after removing the dot, so "10.00" becomes "10", not "1".
    while (n.contains('.') && (n.endsWith('0') || n.endsWith('.'))) {
        const bool dot = n.endsWith('.');
        n.chop(1);
        if (dot) break;
    }
    return n == "-0" ? QByteArray("0") : n;
}

}  // namespace

std::optional<Options> parse_args(const QStringList& args, QString* error) {
    Options o;
    if (args.isEmpty()) {
        *error = QStringLiteral("Nie podano polecenia.");
        return std::nullopt;
    }
    // --help or -h anywhere wins over everything else, even an unknown command or a bad option,
    // because it is checked first.
    for (const QString& a : args) {
        if (a == QStringLiteral("--help") || a == QStringLiteral("-h")) {
            o.command = QStringLiteral("help");
            return o;
        }
    }
    o.command = args.first();
    // The help command skips the file checks below.
    if (o.command == QStringLiteral("help")) return o;
    if (o.command != QStringLiteral("analyze") && o.command != QStringLiteral("anonymize")) {
        *error = QStringLiteral("Nieznane polecenie „%1”.").arg(o.command);
        return std::nullopt;
    }
    const bool analyze = o.command == QStringLiteral("analyze");
    bool options_done = false;
    for (int i = 1; i < args.size(); ++i) {
        QString a = args[i];
        // After "--", or for any argument not starting with "--", the argument is a file. A
        // single-dash "-x" therefore counts as a file name, and "--" lets a file name begin with
        // "--".
        if (options_done || !a.startsWith(QStringLiteral("--"))) {
            o.files << a;
            continue;
        }
        if (a == QStringLiteral("--")) {
            options_done = true;
            continue;
        }
        QString value;
        bool has_value = false;
        // Only an '=' after the first character splits the argument: "--jobs=4" gives name --jobs
        // and value 4. The value may be empty, as in "--report=".
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (eq > 0) {
            value = a.mid(eq + 1);
            a = a.left(eq);
            has_value = true;
        }
        if (!WITH_VALUE.count(a) && !FLAGS.count(a)) {
            *error = QStringLiteral("Nieznana opcja „%1”.").arg(a);
            return std::nullopt;
        }
        // An option is checked against the current command only after it is known to exist, so an
        // option meant for the other command gets this more specific message.
        if ((analyze && ANONYMIZE_ONLY.count(a)) || (!analyze && ANALYZE_ONLY.count(a))) {
            *error = QStringLiteral("Opcja %1 nie dotyczy polecenia %2.").arg(a, o.command);
            return std::nullopt;
        }
        // A flag written with a value, such as "--json=true", is refused rather than ignored.
        if (FLAGS.count(a)) {
            if (has_value) {
                *error = QStringLiteral("Opcja %1 nie przyjmuje wartości.").arg(a);
                return std::nullopt;
            }
            if (a == QStringLiteral("--no-ner")) o.use_ner = false;
            else if (a == QStringLiteral("--no-ocr")) o.use_ocr = false;
            else if (a == QStringLiteral("--json")) o.json = true;
            else if (a == QStringLiteral("--no-footer")) o.footer = false;
            continue;
        }
        // Without '=', the next argument is taken as the value even if it starts with "--". For
        // example, "--suffix --json" sets the suffix to "--json".
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("Opcja %1 wymaga wartości.").arg(a);
                return std::nullopt;
            }
            value = args[++i];
        }
        // A repeated option overwrites the earlier value, so the last occurrence wins.
        if (!set_option(o, a, value, error)) return std::nullopt;
    }
    // File checks run only after all arguments are read, so files may come before or after
    // options.
    if (o.files.isEmpty()) {
        *error = QStringLiteral("Nie podano pliku PDF.");
        return std::nullopt;
    }
    if (analyze && o.files.size() > 1) {
        *error = QStringLiteral("Polecenie analyze przyjmuje jeden plik.");
        return std::nullopt;
    }
    return o;
}

QString usage_text() {
    return QStringLiteral(
        "Użycie:\n"
        "  kwerdal-cli analyze PLIK.pdf [--profile KLUCZ] [--no-ner] [--no-ocr] [--json]\n"
        "  kwerdal-cli anonymize PLIK.pdf… [--profile KLUCZ] [--suffix S] [--style box|stamp|pseudo]\n"
        "              [--stamp TEKST] [--no-footer] [--footer-text TEKST] [--no-ner] [--no-ocr] [--jobs N]\n"
        "              [--report PLIK.json]\n"
        "  kwerdal-cli --help\n");
}

QString help_text() {
    return QStringLiteral(
               "kwerdal-cli — wyszukiwanie i trwałe usuwanie danych osobowych z dokumentów PDF.\n\n") +
           usage_text() +
           QStringLiteral(
               "\nPolecenia:\n"
               "  analyze     Wyszukuje dane osobowe i wypisuje znalezione pozycje (strona od 1,\n"
               "              kategoria, źródło, pewność, etykieta, tekst, prostokąty w punktach PDF).\n"
               "  anonymize   Dla każdego pliku: wyszukuje dane, akceptuje wszystkie trafienia, trwale\n"
               "              usuwa tekst i obraz pod nimi, dodaje stopkę, czyści metadane i zapisuje kopię\n"
               "              obok źródła (np. umowa_jawny.pdf, a gdy nazwa jest zajęta: umowa_jawny_2.pdf).\n"
               "              Wypisuje ścieżkę każdego zapisanego pliku. Zapisany plik jest otwierany\n"
               "              ponownie i sprawdzany; plik z pozostałościami danych jest usuwany,\n"
               "              a przetwarzanie liczy się jako nieudane.\n"
               "\nOpcje:\n"
               "  --profile KLUCZ      Profil wykrywania: ") +
           profile_keys() +
           QStringLiteral(
               " (domyślnie standard).\n"
               "  --no-ner             Bez rozpoznawania nazw (osoby, miejsca, podmioty) modelem AI.\n"
               "  --no-ocr             Bez OCR: strony skanowane nie są odczytywane.\n"
               "  --json               (analyze) Jeden dokument JSON na standardowym wyjściu.\n"
               "  --suffix S           (anonymize) Przyrostek nazwy pliku wynikowego (domyślnie _jawny);\n"
               "                       nie może zawierać separatora ścieżki.\n"
               "  --style STYL         (anonymize) box: jednolity prostokąt; stamp: prostokąt z napisem;\n"
               "                       pseudo: etykieta zastępcza, np. [OSOBA 1] (domyślnie box).\n"
               "  --stamp TEKST        (anonymize) Napis na zaczernieniu w stylu stamp\n"
               "                       (domyślnie ZANONIMIZOWANO).\n"
               "  --no-footer          (anonymize) Bez stopki o anonimizacji.\n"
               "  --footer-text TEKST  (anonymize) Własny tekst stopki.\n"
               "  --jobs N             (anonymize) Liczba plików przetwarzanych równolegle (domyślnie 1).\n"
               "  --report PLIK.json   (anonymize) Raport JSON bez danych osobowych: dla każdego pliku\n"
               "                       plik wynikowy, liczba stron, usunięte pozycje według kategorii\n"
               "                       i źródła, co usunięto poza stronami i wynik kontroli zapisu.\n"
               "  -h, --help           Ten opis.\n"
               "\nPostęp jest wypisywany na standardowe wyjście błędów (pasek, gdy jest to terminal).\n"
               "Kod wyjścia: 0 — sukces, 1 — co najmniej jeden plik się nie powiódł, 2 — błędne użycie.\n");
}

// pseudo and stamp both use label mode. pseudo sets use_pseudonym with empty label text, while
// stamp draws the --stamp text. Any other value, including the default box, gives plain box mode.
// parse_args admits only these three names.
core::RedactionStyle style_for(const Options& o) {
    core::RedactionStyle s;
    if (o.style == QStringLiteral("pseudo")) {
        s.mode = QStringLiteral("label");
        s.use_pseudonym = true;
        s.label_text.clear();
    } else if (o.style == QStringLiteral("stamp")) {
        s.mode = QStringLiteral("label");
        s.use_pseudonym = false;
        s.label_text = o.stamp;
    } else {
        s.mode = QStringLiteral("box");
        s.use_pseudonym = false;
        s.label_text.clear();
    }
    return s;
}

// Text is set only when given, so otherwise the core's default footer text stays.
core::FooterOptions footer_for(const Options& o) {
    core::FooterOptions f;
    f.enabled = o.footer;
    if (!o.footer_text.isEmpty()) f.text = o.footer_text;
    return f;
}

// Built by concatenation, so key order and layout are fixed. Each finding sits on its own line
// indented by two spaces, with a 1-based page, confidence to at most 4 decimals and rectangle
// coordinates to at most 2. checksum_valid is null when unknown. With no findings the output
// closes as "findings": []} on the same line.
QByteArray findings_json(const QString& file, int pages, const QString& ner_status,
                         const std::vector<core::Finding>& findings) {
    QByteArray out = "{\"file\": " + json_string(file) + ", \"pages\": " + QByteArray::number(pages) +
                     ", \"ner_status\": " + json_string(ner_status) + ", \"findings\": [";
    bool first = true;
    for (const auto& f : findings) {
        // The first finding is prefixed without a comma; later ones with ",\n  ".
        out += first ? "\n  " : ",\n  ";
        first = false;
        out += "{\"id\": " + QByteArray::number(f.id) + ", \"page\": " + QByteArray::number(f.page + 1) +
               ", \"category\": " + json_string(core::category_value(f.category)) +
               ", \"source\": " + json_string(core::source_value(f.source)) +
               ", \"confidence\": " + json_number(f.confidence, 4) + ", \"checksum_valid\": " +
               (f.checksum_valid ? (*f.checksum_valid ? "true" : "false") : "null") +
               ", \"label\": " + json_string(f.label) + ", \"text\": " + json_string(f.text) + ", \"rects\": [";
        bool first_rect = true;
        for (const auto& r : f.rects) {
            out += first_rect ? "[" : ", [";
            first_rect = false;
            out += json_number(r.x0, 2) + ", " + json_number(r.y0, 2) + ", " + json_number(r.x1, 2) + ", " +
                   json_number(r.y1, 2) + "]";
        }
        out += "]}";
    }
    out += first ? "]}\n" : "\n]}\n";
    return out;
}

// One '|'-separated line per finding: id, 1-based page, category, source, confidence to 2 decimals
// with the checksum remark appended directly to it, label, text, and rectangles to 1 decimal. The
// remark is empty when the checksum state is unknown.
QString findings_text(const std::vector<core::Finding>& findings) {
    QString out;
    for (const auto& f : findings) {
        QStringList rects;
        for (const auto& r : f.rects)
            rects << QStringLiteral("[%1, %2, %3, %4]")
                         .arg(r.x0, 0, 'f', 1)
                         .arg(r.y0, 0, 'f', 1)
                         .arg(r.x1, 0, 'f', 1)
                         .arg(r.y1, 0, 'f', 1);
        QString checksum;
        if (f.checksum_valid)
            checksum = *f.checksum_valid ? QStringLiteral(", suma kontrolna poprawna")
                                         : QStringLiteral(", suma kontrolna błędna");
        QString text = f.text;
        // Keeps each finding on one output line. Only '\n' is replaced, so a '\r' stays in the
        // text.
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        out += QStringLiteral("%1. str. %2 | %3 | %4 | %5%6 | %7 | %8 | %9\n")
                   .arg(f.id)
                   .arg(f.page + 1)
                   .arg(core::category_value(f.category), core::source_value(f.source))
                   .arg(f.confidence, 0, 'f', 2)
                   .arg(checksum, f.label, text, rects.join(QLatin1Char(' ')));
    }
    return out;
}

// Whether standard error is a terminal is decided once; redirecting it later does not switch the
// mode.
Progress::Progress() : tty_(KW_ISATTY(KW_STDERR_FD) != 0) {}

Progress::~Progress() { finish(); }

// The caller must hold mutex_. "\r\033[K" returns to the start of the line and erases it, and it
// is sent only if a bar is currently drawn.
void Progress::clear_bar_locked() {
    if (bar_shown_) {
        std::fputs("\r\033[K", stderr);
        bar_shown_ = false;
    }
}

// Not a terminal: one plain line per call, and index and total are ignored. Terminal: a 30-cell
// bar with filled = index*30/total by integer division, so 2 of 3 fills 20 cells; a total of 0
// shows a full bar. A message longer than 60 characters is shown as an ellipsis plus its last 59
// characters.
void Progress::step(int index, int total, const QString& message) {
    std::lock_guard lock(mutex_);
    if (!tty_) {
        std::fputs((message + QLatin1Char('\n')).toUtf8().constData(), stderr);
        std::fflush(stderr);
        return;
    }
    const int width = 30;
    // std::min keeps the bar within 30 cells if index exceeds total.
    const int filled = total > 0 ? std::min(width, index * width / total) : width;
    QString bar = QStringLiteral("\r\033[K[") + QString(filled, QLatin1Char('#')) +
                  QString(width - filled, QLatin1Char('.')) + QStringLiteral("] %1/%2 ").arg(index).arg(total);
    QString shown = message;
    if (shown.size() > 60) shown = QStringLiteral("…") + shown.right(59);
    std::fputs((bar + shown).toUtf8().constData(), stderr);
    std::fflush(stderr);
    // The bar ends without a newline, so the next step overwrites it in place.
    bar_shown_ = true;
}

// Clearing the bar first gives the message a line of its own. The next step draws a fresh bar
// below it.
void Progress::line(const QString& message) {
    std::lock_guard lock(mutex_);
    clear_bar_locked();
    std::fputs((message + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

// Repeated calls are harmless because bar_shown_ is already false. The destructor calls finish so
// a bar is not left on screen.
void Progress::finish() {
    std::lock_guard lock(mutex_);
    clear_bar_locked();
    std::fflush(stderr);
}

// Flushing on each call makes the text appear immediately rather than after buffered progress
// output.
void print_out(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void print_err(const QString& text) {
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace cli
