#include "core/ocr.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <set>

using namespace Qt::StringLiterals;

namespace core {

namespace {

// Paths below the application directory where a shipped Tesseract may sit.
const char* const SHIPPED_COPIES[] = {
    "Tesseract-OCR/tesseract.exe",
    "tesseract/tesseract.exe",
    "_internal/Tesseract-OCR/tesseract.exe",
    "Tesseract-OCR/tesseract",
};

// Usual Windows installation folders; %NAME% is an environment reference.
const char* const WINDOWS_PLACES[] = {
    "C:/Program Files/Tesseract-OCR/tesseract.exe",
    "C:/Program Files (x86)/Tesseract-OCR/tesseract.exe",
    "%LOCALAPPDATA%/Programs/Tesseract-OCR/tesseract.exe",
    "%LOCALAPPDATA%/Tesseract-OCR/tesseract.exe",
    "%USERPROFILE%/AppData/Local/Tesseract-OCR/tesseract.exe",
};

// Replaces every %NAME% whose variable is set; an unset one stays as written.
QString expand_env_refs(const QString& text, const QProcessEnvironment& env) {
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'%', i);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'%', open + 1);
        if (close < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        const QString name = text.mid(open + 1, close - open - 1);
        if (!name.isEmpty() && env.contains(name)) {
            out += env.value(name);
            i = close + 1;
        } else {
            out += u'%';
            i = open + 1;
        }
    }
    return out;
}

bool is_file(const QString& path) {
    return !path.isEmpty() && !QDir::isRelativePath(path) && QFileInfo(path).isFile();
}

QStringList absolute_entries(const QStringList& dirs) {
    QStringList out;
    for (const QString& d : dirs) {
        // A relative entry would let whatever folder we happen to run in (a
        // documents folder, say) supply the program.
        if (!d.isEmpty() && !QDir::isRelativePath(d)) out << d;
    }
    return out;
}

QString find_on_path(const QString& name, const OcrHost& host) {
    const QStringList dirs = absolute_entries(host.search_path);
    if (dirs.isEmpty()) return {};
    return QStandardPaths::findExecutable(name, dirs);
}

QString last_line(const QByteArray& bytes) {
    const QStringList lines = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty()) return line.left(300);
    }
    return {};
}

struct RunResult {
    bool ok = false;
    QByteArray out;
    QString detail;  // why it failed
};

// Runs the program once, feeding `input` on standard input. Never leaves the
// process running: past the time limit it is killed.
RunResult run_program(const QString& program, const QStringList& args,
                      const QProcessEnvironment& env, const QByteArray& input, int timeout_ms) {
    RunResult r;
    QProcess proc;
    proc.setProgram(program);
    proc.setArguments(args);
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(QIODevice::ReadWrite);
    if (!proc.waitForStarted(timeout_ms)) {
        r.detail = u"nie można uruchomić programu %1 (%2)"_s.arg(program, proc.errorString());
        proc.kill();
        proc.waitForFinished(5000);
        return r;
    }
    if (!input.isEmpty()) proc.write(input);
    proc.closeWriteChannel();
    // False also when the run had already ended; only a live process is a hang.
    if (!proc.waitForFinished(timeout_ms) && proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(10000);
        r.detail = u"Tesseract nie zakończył pracy w ciągu %1 s i został zatrzymany"_s.arg(
            (timeout_ms + 999) / 1000);
        return r;
    }
    const QString err = last_line(proc.readAllStandardError());
    if (proc.exitStatus() == QProcess::CrashExit) {
        r.detail = u"Tesseract zakończył się awaryjnie"_s;
    } else if (proc.exitCode() != 0) {
        r.detail = u"Tesseract zakończył się z kodem %1"_s.arg(proc.exitCode());
    } else {
        r.ok = true;
        r.out = proc.readAllStandardOutput();
        return r;
    }
    if (!err.isEmpty()) r.detail += u": "_s + err;
    return r;
}

// Width and height from a PNG header; false when the bytes are not a PNG.
// Checked before Tesseract sees them: it would read unrecognised data on
// standard input as a list of file names.
bool png_size(const QByteArray& png, quint32& w, quint32& h) {
    static const char SIG[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || !png.startsWith(QByteArrayView(SIG, 8)) ||
        png.mid(12, 4) != "IHDR")
        return false;
    auto be32 = [&](int at) {
        return (quint32(quint8(png[at])) << 24) | (quint32(quint8(png[at + 1])) << 16) |
               (quint32(quint8(png[at + 2])) << 8) | quint32(quint8(png[at + 3]));
    };
    w = be32(16);
    h = be32(20);
    return w > 0 && h > 0;
}

bool to_int(const QByteArray& field, int& out) {
    bool ok = false;
    out = field.trimmed().toInt(&ok);
    return ok;
}

bool fits_int(qint64 v) { return v >= INT_MIN && v <= INT_MAX; }

}  // namespace

OcrHost OcrHost::system() {
    OcrHost h;
    h.app_dir = _app_dir();
    h.env = QProcessEnvironment::systemEnvironment();
    h.search_path = h.env.value(u"PATH"_s).split(QDir::listSeparator(), Qt::SkipEmptyParts);
#ifdef Q_OS_WIN
    h.windows_places = true;
#endif
    h.export_to_process = true;
    return h;
}

QString _app_dir() {
    if (!QCoreApplication::instance()) return {};
    return QCoreApplication::applicationDirPath();
}

QString _autodetect_tesseract(OcrHost& host) {
    if (!host.app_dir.isEmpty() && !QDir::isRelativePath(host.app_dir)) {
        const QDir app(host.app_dir);
        for (const char* rel : SHIPPED_COPIES) {
            const QString exe = app.filePath(QString::fromLatin1(rel));
            if (!is_file(exe)) continue;
            const QString tessdata = QFileInfo(exe).dir().filePath(u"tessdata"_s);
            if (QFileInfo(tessdata).isDir() && host.env.value(u"TESSDATA_PREFIX"_s).isEmpty()) {
                host.env.insert(u"TESSDATA_PREFIX"_s, tessdata);
                if (host.export_to_process) qputenv("TESSDATA_PREFIX", tessdata.toLocal8Bit());
            }
            return exe;
        }
    }
    for (const QString& name : {u"tesseract"_s, u"tesseract.exe"_s}) {
        const QString hit = find_on_path(name, host);
        if (!hit.isEmpty()) return hit;
    }
    if (host.windows_places) {
        for (const char* place : WINDOWS_PLACES) {
            const QString exe = expand_env_refs(QString::fromLatin1(place), host.env);
            if (is_file(exe)) return exe;
        }
    }
    return {};
}

namespace {

// Below this mean confidence a page is read again with orientation detection.
constexpr double UNSURE_PAGE_CONF = 60.0;

double mean_confidence(const std::vector<OcrToken>& tokens) {
    if (tokens.empty()) return 0.0;
    double sum = 0.0;
    for (const OcrToken& t : tokens) sum += t.conf;
    return sum / double(tokens.size());
}

}  // namespace

std::vector<OcrToken> parse_tesseract_tsv(const QByteArray& tsv, int min_conf) {
    enum Col { LEFT, TOP, WIDTH, HEIGHT, CONF, TEXT, BLOCK, PAR, LINE, NCOLS };
    static const char* const NAMES[NCOLS] = {"left",  "top",       "width",   "height",  "conf",
                                             "text",  "block_num", "par_num", "line_num"};
    // Tesseract's own column order, used when the header is missing.
    int col[NCOLS] = {6, 7, 8, 9, 10, 11, 2, 3, 4};

    std::vector<OcrToken> tokens;
    const QList<QByteArray> lines = tsv.split('\n');
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        const QList<QByteArray> f = line.split('\t');
        if (first) {
            first = false;
            int unused = 0;
            if (!to_int(f.value(0), unused)) {  // a header names the columns
                for (int c = 0; c < NCOLS; ++c) col[c] = int(f.indexOf(QByteArray(NAMES[c])));
                continue;
            }
        }
        const QString word = col[TEXT] < 0 ? QString() : QString::fromUtf8(f.value(col[TEXT])).trimmed();
        if (word.isEmpty()) continue;

        bool numeric = false;
        double conf = col[CONF] < 0 ? -1 : f.value(col[CONF]).trimmed().toDouble(&numeric);
        if (!numeric || !std::isfinite(conf)) conf = -1;
        if (conf < min_conf) continue;

        int v[NCOLS] = {};
        bool usable = true;
        for (int c : {LEFT, TOP, WIDTH, HEIGHT, BLOCK, PAR, LINE})
            usable = usable && col[c] >= 0 && to_int(f.value(col[c]), v[c]);
        if (!usable) continue;
        const qint64 x1 = qint64(v[LEFT]) + v[WIDTH];
        const qint64 y1 = qint64(v[TOP]) + v[HEIGHT];
        const qint64 line_no = qint64(v[PAR]) * 1000 + v[LINE];
        if (!fits_int(x1) || !fits_int(y1) || !fits_int(line_no)) continue;

        OcrToken t;
        t.text = word;
        t.x0 = v[LEFT];
        t.y0 = v[TOP];
        t.x1 = int(x1);
        t.y1 = int(y1);
        t.block = v[BLOCK];
        t.line = int(line_no);
        t.conf = conf;
        tokens.push_back(std::move(t));
    }
    return tokens;
}

OcrEngine::OcrEngine(const QString& lang, double zoom, const QString& tesseract_cmd, int min_conf,
                     OcrHost host)
    : _lang(lang), _zoom(zoom), _min_conf(min_conf), _host(std::move(host)) {
    _start(tesseract_cmd);
}

void OcrEngine::_start(const QString& tesseract_cmd) {
    if (tesseract_cmd.isEmpty()) {
        _program = _autodetect_tesseract(_host);
    } else if (!tesseract_cmd.contains(u'/') && !tesseract_cmd.contains(u'\\')) {
        _program = find_on_path(tesseract_cmd, _host);
    } else {
        _program = QFileInfo(tesseract_cmd).absoluteFilePath();
    }
    // Tesseract's own threads gain nothing when pages run in parallel and slow
    // a page down badly on few cores.
    if (_host.env.value(u"OMP_THREAD_LIMIT"_s).isEmpty())
        _host.env.insert(u"OMP_THREAD_LIMIT"_s, u"1"_s);

    QString detail;
    if (_program.isEmpty()) {
        detail = u"nie znaleziono programu %1"_s.arg(
            tesseract_cmd.isEmpty() ? u"tesseract"_s : tesseract_cmd);
    } else {
        const RunResult r =
            run_program(_program, {u"--version"_s}, _host.env, {}, _host.query_timeout_ms);
        if (!r.ok) detail = r.detail;
    }
    if (!detail.isEmpty()) {
        _error = u"Nie znaleziono programu Tesseract OCR. Zainstaluj Tesseract z pakietem języka "
                 u"polskiego (patrz README) lub dodaj go do PATH. (%1)"_s.arg(detail);
        return;
    }
    _resolve_language();
    _ready = true;
}

void OcrEngine::_resolve_language() {
    std::set<QString> langs;
    const RunResult r =
        run_program(_program, {u"--list-langs"_s}, _host.env, {}, _host.query_timeout_ms);
    if (r.ok) {
        for (const QString& raw : QString::fromUtf8(r.out).split(u'\n')) {
            const QString code = raw.trimmed();
            if (code.isEmpty() || code.contains(u' ') || code.contains(u'\t')) continue;
            langs.insert(code);
        }
    }
    _osd = langs.count(u"osd"_s) != 0;
    // An empty list says nothing about what is installed.
    if (langs.empty() || langs.count(_lang)) return;
    for (const QString& fallback : {u"pol"_s, u"eng"_s}) {
        if (!langs.count(fallback)) continue;
        _set_warning(u"Brak pakietu języka '%1' dla OCR — używam '%2'. Aby poprawić rozpoznawanie "
                     u"polskich skanów, doinstaluj dane języka polskiego (pol.traineddata)."_s.arg(
                         _lang, fallback));
        _lang = fallback;
        return;
    }
    _lang = *langs.begin();
    _set_warning(u"Brak języka polskiego dla OCR — używam '%1'."_s.arg(_lang));
}

QString OcrEngine::warning() const {
    QMutexLocker lock(&_warning_lock);
    return _warning;
}

void OcrEngine::_set_warning(const QString& text) {
    QMutexLocker lock(&_warning_lock);
    _warning = text;
}

std::vector<OcrToken> OcrEngine::recognize(const QByteArray& png) {
    if (!_ready) return {};
    quint32 w = 0, h = 0;
    if (!png_size(png, w, h)) {
        _set_warning(u"OCR nie powiódł się na stronie: dane strony nie są obrazem PNG"_s);
        return {};
    }
    const double mpix = double(w) * double(h) / 1e6;
    const double limit = _host.recognize_timeout_floor_ms +
                         _host.recognize_timeout_per_megapixel_ms * std::min(mpix, 1e6);
    const int timeout_ms = int(std::min(limit, double(INT_MAX)));
    // The image goes in through a pipe and the words come back the same way:
    // a page image holds personal data and must never land on disk.
    const RunResult r = run_program(_program, {u"stdin"_s, u"stdout"_s, u"-l"_s, _lang, u"tsv"_s},
                                    _host.env, png, timeout_ms);
    if (!r.ok) {
        _set_warning(u"OCR nie powiódł się na stronie: %1"_s.arg(r.detail));
        return {};
    }
    std::vector<OcrToken> tokens = parse_tesseract_tsv(r.out, _min_conf);
    // A page scanned upside down or sideways reads as words of low confidence
    // (a mean near 45, against 95 for a page the right way up), and the data
    // on it would never be found. Such a page is read once more with
    // Tesseract's orientation detection, which turns it first; the reading
    // with the surer words wins. Pages read well pay nothing for it.
    if (_osd && !tokens.empty() && mean_confidence(tokens) < UNSURE_PAGE_CONF) {
        const RunResult turned =
            run_program(_program, {u"stdin"_s, u"stdout"_s, u"-l"_s, _lang, u"--psm"_s, u"1"_s, u"tsv"_s},
                        _host.env, png, timeout_ms);
        if (turned.ok) {
            std::vector<OcrToken> again = parse_tesseract_tsv(turned.out, _min_conf);
            if (mean_confidence(again) > mean_confidence(tokens))
                return again;
        }
    }
    return tokens;
}

}  // namespace core
