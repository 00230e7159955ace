#pragma once
// Reads the words of scanned pages by running the Tesseract OCR program.
// A missing program or language never fails: the engine says why in `error`
// or `warning` and returns no words.

#include "core/ocr_types.h"

#include <QByteArray>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <vector>

namespace core {

// Where the engine looks for Tesseract and what it starts it with. The real
// machine comes from OcrHost::system(); tests hand in stand-ins.
struct OcrHost {
    QString app_dir;                  // directory of the application (shipped copies)
    QStringList search_path;          // executable search path; relative entries are ignored
    QProcessEnvironment env;          // read for variables, passed to every Tesseract run
    bool windows_places = false;      // also look in the usual Windows installation folders
    bool export_to_process = false;   // a TESSDATA_PREFIX we set also goes into this process
    int query_timeout_ms = 30000;     // version and language list
    // A page may take long on a slow machine; only a run far beyond that is a hang.
    int recognize_timeout_floor_ms = 120000;
    int recognize_timeout_per_megapixel_ms = 20000;

    static OcrHost system();
};

// Directory of the running executable (empty when there is no application object).
QString _app_dir();

// First Tesseract found: a shipped copy, the search path, then the Windows
// folders. Sets TESSDATA_PREFIX in host.env (and the process when the host
// says so) for a shipped copy with a "tessdata" folder beside it. Empty when
// nothing is found.
QString _autodetect_tesseract(OcrHost& host);

// Turns Tesseract's TSV output into word tokens: rows without text, with a
// confidence that is not a number or below min_conf, or without a usable box
// are left out.
std::vector<OcrToken> parse_tesseract_tsv(const QByteArray& tsv, int min_conf);

class OcrEngine final : public OcrRecognizer {
public:
    // Every word Tesseract gives a confidence keeps its place in the index:
    // an unsure reading of personal data (an address whose "@" was misread
    // scores 10-40) dropped from the page would never be found and blacked
    // out, while keeping a stray reading of a ruled line costs nothing.
    static constexpr int DEFAULT_MIN_CONF = 0;

    explicit OcrEngine(const QString& lang = QStringLiteral("pol"), double zoom = 3.0,
                       const QString& tesseract_cmd = {}, int min_conf = DEFAULT_MIN_CONF,
                       OcrHost host = OcrHost::system());

    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    QString lang() const { return _lang; }
    double zoom() const override { return _zoom; }
    int min_conf() const { return _min_conf; }
    bool ready() const { return _ready; }
    QString error() const { return _error; }
    QString warning() const;
    // The program that is run (empty when none was found).
    QString program() const { return _program; }
    // Whether a page read unsurely is read again with orientation detection
    // (Tesseract's "osd" data is installed).
    bool detects_orientation() const { return _osd; }

    std::vector<OcrToken> recognize(const QByteArray& png) override;

private:
    void _start(const QString& tesseract_cmd);
    void _resolve_language();
    void _set_warning(const QString& text);

    QString _lang;
    bool _osd = false;  // Tesseract's orientation data is installed
    double _zoom;
    int _min_conf;
    OcrHost _host;
    QString _program;
    bool _ready = false;
    QString _error;
    mutable QMutex _warning_lock;
    QString _warning;
};

}  // namespace core
