// The OCR engine: finding Tesseract, choosing the language, running it and
// reading its word rows. Stand-in programs are shell scripts written to a
// temporary folder that the tests put on the engine's search path.
#include "core/ocr.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using core::OcrEngine;
using core::OcrHost;
using core::OcrToken;

namespace {

// Fixed start of the engine's error when no program is usable. The tests expect the cause inside
// the closing parenthesis.
const QString NOT_FOUND_PREFIX =
    u"Nie znaleziono programu Tesseract OCR. Zainstaluj Tesseract z pakietem języka polskiego "
    u"(patrz README) lub dodaj go do PATH. ("_s;
// Fixed start of the warning left after one page fails. The cause follows it.
const QString PAGE_FAILED_PREFIX = u"OCR nie powiódł się na stronie: "_s;

// The warning expected when the requested language is missing but a preferred one (pol, then eng)
// is installed.
QString fallback_warning(const QString& requested, const QString& chosen) {
    return u"Brak pakietu języka '%1' dla OCR — używam '%2'. Aby poprawić rozpoznawanie polskich "
           u"skanów, doinstaluj dane języka polskiego (pol.traineddata)."_s.arg(requested, chosen);
}

// The warning expected when neither the request nor pol nor eng is installed and some other listed
// language is used.
QString any_language_warning(const QString& chosen) {
    return u"Brak języka polskiego dla OCR — używam '%1'."_s.arg(chosen);
}

// An 8 by 8 white PNG, the smallest real image to hand to recognize().
QByteArray tiny_png() {
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::white);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// A temporary machine: an application folder, two search-path folders and a
// minimal environment.
class Sandbox {
public:
    // The temporary folder is created at construction and removed when the Sandbox is destroyed.
    Sandbox() { EXPECT_TRUE(dir.isValid()); }

    QString path(const QString& rel) const { return dir.filePath(rel); }

    // Creates missing parent folders first. The owner-execute bit decides whether the engine's
    // search treats the file as a program.
    QString write(const QString& rel, const QByteArray& body, bool executable = true) const {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
        f.close();
        QFile::Permissions perm = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) perm |= QFile::ExeOwner;
        f.setPermissions(perm);
        return p;
    }

    // A stand-in Tesseract answering the version query, the language list and
    // a recognition with the given shell snippets.
    QString tesseract(const QString& rel, const QByteArray& version, const QByteArray& langs,
                      const QByteArray& recognise) const {
        // The script dispatches on its first argument only. Any call other than the two queries
        // counts as a recognition.
        QByteArray script = "#!/bin/sh\ncase \"$1\" in\n"
                            "--version) " + version + " ;;\n"
                            "--list-langs) " + langs + " ;;\n"
                            "*) " + recognise + " ;;\nesac\n";
        return write(rel, script);
    }

    // app_dir is created so lookups of shipped copies have a real folder. The two search folders
    // exist only once a case writes into them. PATH stays at system folders so the scripts can
    // find sh utilities.
    OcrHost host() const {
        OcrHost h;
        h.app_dir = path(u"app"_s);
        QDir().mkpath(h.app_dir);
        h.search_path = {path(u"bin"_s), path(u"bin2"_s)};
        h.env.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        return h;
    }

    QTemporaryDir dir;
};

const QByteArray VERSION_OK = "echo 'tesseract 5.3.0'";
// Mimics Tesseract's language list: a header line, then the codes. The \\n escapes in codes are
// expanded by printf.
QByteArray list_langs(const QByteArray& codes) {
    return "printf 'List of available languages in \"/x/\" (0):\\n" + codes + "'";
}

// ---------------------------------------------------------------------------

struct LocateCase {
    const char* name;
    // Each file is written as an executable script.
    QStringList files;  // relative to the sandbox
    // Whether the Windows user folders from LOCALAPPDATA and USERPROFILE are searched.
    bool windows;
    QString expected;   // relative to the sandbox, empty for none
};

// Each case puts candidate files in several places, and the expected one is the first place in the
// engine's lookup order.
TEST(OcrLocate, FirstPlaceInOrderWins) {
    const LocateCase cases[] = {
        {"nothing anywhere", {}, true, u""_s},
        {"shipped Tesseract-OCR beats the rest",
         {u"app/Tesseract-OCR/tesseract.exe"_s, u"app/tesseract/tesseract.exe"_s,
          u"bin/tesseract"_s},
         false, u"app/Tesseract-OCR/tesseract.exe"_s},
        {"shipped tesseract folder next",
         {u"app/tesseract/tesseract.exe"_s, u"app/_internal/Tesseract-OCR/tesseract.exe"_s},
         false, u"app/tesseract/tesseract.exe"_s},
        {"packaged _internal folder next",
         {u"app/_internal/Tesseract-OCR/tesseract.exe"_s, u"app/Tesseract-OCR/tesseract"_s},
         false, u"app/_internal/Tesseract-OCR/tesseract.exe"_s},
        {"shipped copy without extension beats the search path",
         {u"app/Tesseract-OCR/tesseract"_s, u"bin/tesseract"_s}, false,
         u"app/Tesseract-OCR/tesseract"_s},
        {"search path: plain name in any folder before .exe",
         {u"bin/tesseract.exe"_s, u"bin2/tesseract"_s}, false, u"bin2/tesseract"_s},
        {"search path: earlier folder first", {u"bin/tesseract"_s, u"bin2/tesseract"_s}, false,
         u"bin/tesseract"_s},
        {"relative search-path entry is ignored", {u"docs/tesseract"_s, u"bin2/tesseract"_s},
         false, u"bin2/tesseract"_s},
        {"relative entry alone finds nothing", {u"docs/tesseract"_s}, true, u""_s},
        {"search path beats Windows folders",
         {u"bin/tesseract"_s, u"local/Programs/Tesseract-OCR/tesseract.exe"_s}, true,
         u"bin/tesseract"_s},
        {"Windows: LOCALAPPDATA Programs first",
         {u"local/Programs/Tesseract-OCR/tesseract.exe"_s, u"local/Tesseract-OCR/tesseract.exe"_s},
         true, u"local/Programs/Tesseract-OCR/tesseract.exe"_s},
        {"Windows: LOCALAPPDATA", {u"local/Tesseract-OCR/tesseract.exe"_s}, true,
         u"local/Tesseract-OCR/tesseract.exe"_s},
        {"Windows: USERPROFILE", {u"profile/AppData/Local/Tesseract-OCR/tesseract.exe"_s}, true,
         u"profile/AppData/Local/Tesseract-OCR/tesseract.exe"_s},
        {"Windows folders only on Windows", {u"local/Tesseract-OCR/tesseract.exe"_s}, false, u""_s},
    };
    for (const LocateCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        for (const QString& f : c.files) box.write(f, "#!/bin/sh\n");
        OcrHost host = box.host();
        // A relative entry ahead of the two absolute ones. Cases place a real file under docs to
        // show that it is skipped.
        host.search_path.prepend(u"docs"_s);
        host.windows_places = c.windows;
        // Both variables point into the sandbox, so Windows lookups find only files a case wrote.
        host.env.insert(u"LOCALAPPDATA"_s, box.path(u"local"_s));
        host.env.insert(u"USERPROFILE"_s, box.path(u"profile"_s));
        // The relative entry would resolve against the folder we run in.
        const QString old_cwd = QDir::currentPath();
        // The working folder is the sandbox, so "docs" would resolve to a real file if relative
        // entries were used.
        QDir::setCurrent(box.path(u""_s));
        const QString found = core::_autodetect_tesseract(host);
        // Restored before the check so a failing case does not leave later cases and tests in the
        // sandbox folder.
        QDir::setCurrent(old_cwd);
        EXPECT_EQ(found, c.expected.isEmpty() ? QString() : box.path(c.expected));
    }
}

// A tessdata folder beside a shipped copy sets TESSDATA_PREFIX in host.env only when the user has
// not set it. A copy found on the search path never sets it.
TEST(OcrLocate, TessdataBesideShippedCopySetsPrefixUnlessSet) {
    struct Case {
        const char* name;
        QString exe;
        bool tessdata;
        QString preset;
        bool expect_set;
    };
    const Case cases[] = {
        {"shipped with tessdata", u"app/Tesseract-OCR/tesseract.exe"_s, true, u""_s, true},
        {"already set by the user", u"app/Tesseract-OCR/tesseract.exe"_s, true, u"/opt/td"_s, false},
        {"shipped without tessdata", u"app/Tesseract-OCR/tesseract.exe"_s, false, u""_s, false},
        {"found on the search path", u"bin/tesseract"_s, true, u""_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const QString exe = box.write(c.exe, "#!/bin/sh\n");
        // The folder expected beside the executable, created only in cases with c.tessdata set.
        const QString tessdata = QFileInfo(exe).dir().filePath(u"tessdata"_s);
        if (c.tessdata) QDir().mkpath(tessdata);
        OcrHost host = box.host();
        if (!c.preset.isEmpty()) host.env.insert(u"TESSDATA_PREFIX"_s, c.preset);
        // _autodetect_tesseract takes the host by reference. The next check reads the environment
        // it may have changed.
        EXPECT_EQ(core::_autodetect_tesseract(host), exe);
        EXPECT_EQ(host.env.value(u"TESSDATA_PREFIX"_s),
                  c.expect_set ? tessdata : c.preset);
    }
}

// ---------------------------------------------------------------------------

struct StartCase {
    const char* name;
    // When non-empty, the answer to --version. Empty writes no script at all.
    QByteArray version;  // empty: no program at all
    // The answer to --list-langs.
    QByteArray langs;
    QString requested;
    // ready(), lang(), warning() and the error detail that the engine must report for this case.
    bool ready;
    QString lang;
    QString warning;
    QString error_detail;  // text the error must contain, when not ready
};

// Starting the engine runs the version query and then the language list. The cases cover a missing
// program, failing queries and each rule for choosing a language.
TEST(OcrStart, StateLanguageAndMessages) {
    const StartCase cases[] = {
        {"no Tesseract anywhere", "", "", u"pol"_s, false, u"pol"_s, u""_s, u"tesseract"_s},
        {"version query fails", "echo 'libtesseract broken' >&2; exit 3", "", u"pol"_s, false,
         u"pol"_s, u""_s, u"libtesseract broken"_s},
        {"version query crashes", "kill -SEGV $$", "", u"pol"_s, false, u"pol"_s, u""_s,
         u"awaryjnie"_s},
        {"requested language installed", VERSION_OK, list_langs("eng\\nosd\\npol\\n"), u"pol"_s,
         true, u"pol"_s, u""_s, u""_s},
        {"no pol, eng present", VERSION_OK, list_langs("eng\\nosd\\n"), u"pol"_s, true, u"eng"_s,
         fallback_warning(u"pol"_s, u"eng"_s), u""_s},
        {"other language requested, pol present", VERSION_OK, list_langs("eng\\npol\\n"),
         u"deu"_s, true, u"pol"_s, fallback_warning(u"deu"_s, u"pol"_s), u""_s},
        {"only deu and osd", VERSION_OK, list_langs("osd\\ndeu\\n"), u"pol"_s, true, u"deu"_s,
         any_language_warning(u"deu"_s), u""_s},
        {"empty list says nothing", VERSION_OK, list_langs(""), u"pol"_s, true, u"pol"_s, u""_s,
         u""_s},
        {"list query fails", VERSION_OK, "exit 1", u"pol"_s, true, u"pol"_s, u""_s, u""_s},
        {"windows line ends", VERSION_OK, list_langs("deu\\r\\nfra\\r\\n"), u"pol"_s, true,
         u"deu"_s, any_language_warning(u"deu"_s), u""_s},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // Recognition answers with a header only, so a started engine has a working script.
        if (!c.version.isEmpty())
            box.tesseract(u"bin/tesseract"_s, c.version, c.langs,
                          "cat >/dev/null; printf 'level\\ttext\\n'");
        // Arguments are the requested language, zoom, the program (empty means search), the
        // minimum confidence and the host.
        OcrEngine engine(c.requested, 3.0, {}, 40, box.host());
        EXPECT_EQ(engine.ready(), c.ready);
        EXPECT_EQ(engine.lang(), c.lang);
        EXPECT_EQ(engine.warning(), c.warning);
        if (c.ready) {
            EXPECT_EQ(engine.error(), QString());
        } else {
            // When not ready, the error is the fixed prefix, then the detail, then a closing
            // parenthesis.
            EXPECT_TRUE(engine.error().startsWith(NOT_FOUND_PREFIX)) << engine.error().toStdString();
            EXPECT_TRUE(engine.error().endsWith(u')')) << engine.error().toStdString();
            EXPECT_TRUE(engine.error().contains(c.error_detail)) << engine.error().toStdString();
            // Not ready: recognition gives nothing and says nothing.
            EXPECT_TRUE(engine.recognize(tiny_png()).empty());
            EXPECT_EQ(engine.warning(), QString());
        }
    }
}

// A non-executable script and a file with an executable header followed by junk both fail when
// given explicitly.
TEST(OcrStart, ProgramThatCannotRunIsNotReady) {
    Sandbox box;
    const QByteArray script = "#!/bin/sh\necho 'tesseract 5.3.0'\n";
    const QString noexec = box.write(u"tools/tesseract"_s, script, false);
    // 12 bytes in all. The byte count is given because the literal has embedded escapes.
    const QString garbage = box.write(u"tools/garbage"_s, QByteArray("\x7f" "ELF\x02\x01\x01junk", 12));
    // Given explicitly: it is run and fails; on the search path a file that
    // cannot be run is no match at all.
    for (const QString& cmd : {noexec, garbage}) {
        SCOPED_TRACE(cmd.toStdString());
        OcrEngine engine(u"pol"_s, 3.0, cmd, 40, box.host());
        EXPECT_FALSE(engine.ready());
        EXPECT_TRUE(engine.error().startsWith(NOT_FOUND_PREFIX)) << engine.error().toStdString();
    }
    // The same script, not executable, on the search path: the search skips it, so no program is
    // recorded at all.
    box.write(u"bin/tesseract"_s, script, false);
    OcrEngine on_path(u"pol"_s, 3.0, {}, 40, box.host());
    EXPECT_FALSE(on_path.ready());
    EXPECT_EQ(on_path.program(), QString());
    EXPECT_TRUE(on_path.error().startsWith(NOT_FOUND_PREFIX)) << on_path.error().toStdString();
}

// An explicit program is used even though bin/tesseract is on the search path. Its own list (deu
// only) decides the language.
TEST(OcrStart, GivenProgramIsRunInsteadOfSearching) {
    Sandbox box;
    box.tesseract(u"bin/tesseract"_s, VERSION_OK, list_langs("pol\\n"), "exit 1");
    const QString given =
        box.tesseract(u"elsewhere/tess"_s, VERSION_OK, list_langs("deu\\n"), "exit 1");
    OcrEngine engine(u"pol"_s, 2.0, given, 50, box.host());
    EXPECT_TRUE(engine.ready());
    EXPECT_EQ(engine.program(), given);
    EXPECT_EQ(engine.lang(), u"deu"_s);
    EXPECT_EQ(engine.zoom(), 2.0);
    EXPECT_EQ(engine.min_conf(), 50);
}

// ---------------------------------------------------------------------------

const QByteArray TSV_HEADER =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n";

// Builds a level 5 (word) row on page 1, word 1, in Tesseract's usual column order.
QByteArray word_row(int block, int par, int line, int left, int top, int w, int h,
                    const QByteArray& conf, const QByteArray& text) {
    return "5\t1\t" + QByteArray::number(block) + '\t' + QByteArray::number(par) + '\t' +
           QByteArray::number(line) + "\t1\t" + QByteArray::number(left) + '\t' +
           QByteArray::number(top) + '\t' + QByteArray::number(w) + '\t' + QByteArray::number(h) +
           '\t' + conf + '\t' + text + '\n';
}

QStringList texts(const std::vector<OcrToken>& tokens) {
    QStringList out;
    for (const OcrToken& t : tokens) out << t.text;
    return out;
}

// The level 1 page row has empty text and is dropped. Boxes end at left + width and top + height:
// 10 + 30 = 40 and 20 + 15 = 35. line is par * 1000 + line: 2 * 1000 + 3 = 2003, and 0 * 1000 + 7
// = 7. Text is trimmed.
TEST(OcrTsv, RowsBecomeTokens) {
    const QByteArray tsv = TSV_HEADER + "1\t1\t0\t0\t0\t0\t0\t0\t600\t800\t-1\t\n" +
                           word_row(1, 2, 3, 10, 20, 30, 15, "96.5", "  Kowalski ") +
                           word_row(4, 0, 7, 100, 200, 5, 6, "40", "Żółć");
    const std::vector<OcrToken> tokens = core::parse_tesseract_tsv(tsv, 40);
    ASSERT_EQ(tokens.size(), 2u);
    const OcrToken& a = tokens[0];
    EXPECT_EQ(a.text, u"Kowalski"_s);
    EXPECT_EQ(std::tuple(a.x0, a.y0, a.x1, a.y1), std::tuple(10, 20, 40, 35));
    EXPECT_EQ(a.block, 1);
    EXPECT_EQ(a.line, 2003);
    EXPECT_DOUBLE_EQ(a.conf, 96.5);
    const OcrToken& b = tokens[1];
    EXPECT_EQ(b.text, u"Żółć"_s);
    EXPECT_EQ(std::tuple(b.x0, b.y0, b.x1, b.y1, b.block, b.line), std::tuple(100, 200, 105, 206, 4, 7));
}

TEST(OcrTsv, RowsThatAreLeftOut) {
    struct Case {
        const char* name;
        QByteArray row;
        int min_conf;
        bool kept;
    };
    // Per the cases below, DEFAULT_MIN_CONF keeps 0 and drops -1.
    constexpr int D = OcrEngine::DEFAULT_MIN_CONF;
    // A confidence that does not parse or is nan drops the row unless the threshold is negative. A
    // box end past INT_MAX (2147483000 + 2000) drops the row, and so does a line number past it
    // (2147484 * 1000). A trailing \r is stripped.
    const Case cases[] = {
        {"blank text", word_row(1, 1, 1, 0, 0, 5, 5, "90", ""), 40, false},
        {"text of spaces", word_row(1, 1, 1, 0, 0, 5, 5, "90", "   "), 40, false},
        {"no text column", "5\t1\t1\t1\t1\t1\t0\t0\t5\t5\t90\n", 40, false},
        {"confidence not a number", word_row(1, 1, 1, 0, 0, 5, 5, "abc", "Jan"), 40, false},
        {"confidence nan", word_row(1, 1, 1, 0, 0, 5, 5, "nan", "Jan"), 40, false},
        {"non-numeric confidence with no threshold", word_row(1, 1, 1, 0, 0, 5, 5, "x", "Jan"), -5, true},
        {"just under the threshold", word_row(1, 1, 1, 0, 0, 5, 5, "39.9", "Jan"), 40, false},
        {"at the threshold", word_row(1, 1, 1, 0, 0, 5, 5, "40", "Jan"), 40, true},
        {"other threshold", word_row(1, 1, 1, 0, 0, 5, 5, "60", "Jan"), 70, false},
        {"box not a number", "5\t1\t1\t1\t1\t1\tx\t0\t5\t5\t90\tJan\n", 40, false},
        {"box past the integer range", word_row(1, 1, 1, 2147483000, 0, 2000, 5, "90", "Jan"), 40, false},
        {"line number past the integer range", word_row(1, 2147484, 1, 0, 0, 5, 5, "90", "Jan"), 40, false},
        {"windows line end", word_row(1, 1, 1, 0, 0, 5, 5, "90", "Jan\r"), 40, true},
        // The engine's own threshold keeps unsure readings: personal data
        // misread on a scan must still be found.
        {"unsure word, default threshold", word_row(1, 1, 1, 0, 0, 5, 5, "13.763489", "Jan"), D, true},
        {"confidence 0, default threshold", word_row(1, 1, 1, 0, 0, 5, 5, "0.000000", "Jan"), D, true},
        {"no confidence (-1), default threshold", word_row(1, 1, 1, 0, 0, 5, 5, "-1", "Jan"), D, false},
        {"not a number, default threshold", word_row(1, 1, 1, 0, 0, 5, 5, "abc", "Jan"), D, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tokens = core::parse_tesseract_tsv(TSV_HEADER + c.row, c.min_conf);
        EXPECT_EQ(texts(tokens), c.kept ? QStringList{u"Jan"_s} : QStringList{});
        if (c.kept && !tokens.empty()) {
            // A kept row's confidence must never be reported below the threshold, including a
            // confidence that did not parse.
            EXPECT_TRUE(tokens[0].conf >= c.min_conf);
        }
    }
}

TEST(OcrTsv, ColumnsFoundByHeaderName) {
    // Columns in another order, as a different Tesseract version might print them.
    const QByteArray tsv = "text\tconf\tline_num\tpar_num\tblock_num\theight\twidth\ttop\tleft\n"
                           "Nowak\t88\t4\t1\t2\t10\t20\t30\t40\n";
    const auto tokens = core::parse_tesseract_tsv(tsv, 40);
    ASSERT_EQ(tokens.size(), 1u);
    const OcrToken& t = tokens[0];
    EXPECT_EQ(std::tuple(t.text, t.x0, t.y0, t.x1, t.y1, t.block, t.line),
              std::tuple(u"Nowak"_s, 40, 30, 60, 40, 2, 1004));
    // Without a header Tesseract's usual order is assumed.
    EXPECT_EQ(texts(core::parse_tesseract_tsv(word_row(1, 1, 1, 0, 0, 5, 5, "90", "Jan"), 40)),
              QStringList{u"Jan"_s});
}

// ---------------------------------------------------------------------------

TEST(OcrRecognize, ImageGoesInOnStdinWithLanguageAndEnvironment) {
    // The script lies under app/Tesseract-OCR with tessdata beside it, so it is found as a shipped
    // copy and TESSDATA_PREFIX points at that folder.
    Sandbox box;
    // Echoes back what the run received, one word per row: its arguments, the
    // PNG signature read from standard input and two environment variables.
    const QByteArray recognise =
        "sig=$(head -c 4 | tail -c 3); cat >/dev/null; "
        "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'; "
        "n=0; for w in \"$@\" \"$sig\" \"${TESSDATA_PREFIX:-none}\" \"${OMP_THREAD_LIMIT:-none}\"; do "
        "n=$((n+1)); printf '5\\t1\\t1\\t1\\t%d\\t1\\t0\\t0\\t1\\t1\\t90\\t%s\\n' $n \"$w\"; done";
    // deu and eng are installed but not pol, so eng is chosen, as the -l argument and the warning
    // check show.
    const QString exe = box.tesseract(u"app/Tesseract-OCR/tesseract"_s, VERSION_OK,
                                      list_langs("deu\\neng\\n"), recognise);
    QDir().mkpath(QFileInfo(exe).dir().filePath(u"tessdata"_s));
    const QString tessdata = QFileInfo(exe).dir().filePath(u"tessdata"_s);

    struct Case {
        const char* name;
        QString omp_preset;
        QString omp_seen;
    };
    // The engine sets OMP_THREAD_LIMIT to 1 for the run unless the user's environment already has
    // a value.
    for (const Case& c : {Case{"thread limit added", u""_s, u"1"_s},
                          Case{"user's thread limit kept", u"4"_s, u"4"_s}}) {
        SCOPED_TRACE(c.name);
        OcrHost host = box.host();
        if (!c.omp_preset.isEmpty()) host.env.insert(u"OMP_THREAD_LIMIT"_s, c.omp_preset);
        OcrEngine engine(u"pol"_s, 3.0, {}, 40, host);
        ASSERT_TRUE(engine.ready()) << engine.error().toStdString();
        EXPECT_EQ(engine.program(), exe);
        const auto tokens = engine.recognize(tiny_png());
        EXPECT_EQ(texts(tokens), (QStringList{u"stdin"_s, u"stdout"_s, u"-l"_s, u"eng"_s,
                                              u"tsv"_s, u"PNG"_s, tessdata, c.omp_seen}));
        EXPECT_EQ(engine.warning(), fallback_warning(u"pol"_s, u"eng"_s));
    }
}

// A page scanned upside down or sideways reads as words of low confidence.
// With Tesseract's orientation data installed such a page is read again with
// orientation detection ("--psm 1"), and the surer reading wins.
TEST(OcrRecognize, UnsurePageIsReadAgainWithOrientationDetection) {
    // Answers FIRST at FIRST_CONF; asked with "--psm 1" it notes the run in
    // a file beside itself and answers TURNED at TURNED_CONF, or fails.
    const QByteArray recognise =
        "cat >/dev/null; "
        "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'; "
        "case \" $* \" in *' --psm 1 '*) touch \"$0.turned\"; "
        "  [ \"$TURNED_CONF\" = fail ] && exit 1; "
        "  printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t5\\t5\\t%s\\tKowalski\\n' \"$TURNED_CONF\" ;; "
        "*) printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t5\\t5\\t%s\\tuawoX\\n' \"$FIRST_CONF\" ;; esac";
    // first_conf and turned_conf are passed to the script through the environment, and turned_run
    // tells whether the --psm 1 marker file must exist.
    struct Case {
        const char* name;
        QByteArray langs;
        const char* first_conf;
        const char* turned_conf;
        bool turned_run;
        QString word;
    };
    // 44 counts as unsure and 95 as read well. Without osd in the list no second run is made,
    // whatever the first confidence.
    const Case cases[] = {
        {"unsure page, surer when turned", "osd\\npol\\n", "44", "91", true, u"Kowalski"_s},
        {"unsure page, no surer when turned", "osd\\npol\\n", "44", "30", true, u"uawoX"_s},
        {"unsure page, turned reading fails", "osd\\npol\\n", "44", "fail", true, u"uawoX"_s},
        {"page read well", "osd\\npol\\n", "95", "99", false, u"uawoX"_s},
        {"no orientation data", "pol\\n", "44", "91", false, u"uawoX"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const QString exe = box.tesseract(u"bin/tesseract"_s, VERSION_OK, list_langs(c.langs), recognise);
        OcrHost host = box.host();
        host.env.insert(u"FIRST_CONF"_s, QString::fromLatin1(c.first_conf));
        host.env.insert(u"TURNED_CONF"_s, QString::fromLatin1(c.turned_conf));
        // The default threshold keeps the low-confidence words, so the two readings are compared
        // rather than filtered out.
        OcrEngine engine(u"pol"_s, 3.0, {}, OcrEngine::DEFAULT_MIN_CONF, host);
        ASSERT_TRUE(engine.ready()) << engine.error().toStdString();
        EXPECT_EQ(texts(engine.recognize(tiny_png())), QStringList{c.word});
        EXPECT_EQ(QFile::exists(exe + u".turned"_s), c.turned_run);
        // A failed or losing second reading leaves no warning.
        EXPECT_EQ(engine.warning(), QString());
    }
}

// Each way a run can fail gives no words and a warning starting with the fixed prefix. The engine
// stays ready.
TEST(OcrRecognize, FailedPageGivesNothingAndWarning) {
    struct Case {
        const char* name;
        QByteArray recognise;
        QByteArray input;
        QString detail;  // what the warning must say after the fixed prefix
    };
    const QByteArray png = tiny_png();
    const Case cases[] = {
        {"crash", "cat >/dev/null; kill -SEGV $$", png, u"awaryjnie"_s},
        {"error exit", "cat >/dev/null; echo 'Failed loading language pol' >&2; exit 1", png,
         u"Failed loading language pol"_s},
        {"hung run is stopped", "exec sleep 60", png, u"zatrzymany"_s},
        {"not a PNG: never handed over", "touch \"$0.ran\"; printf 'level\\ttext\\n'",
         QByteArray("/etc/passwd\n"), u"PNG"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const QString exe = box.tesseract(u"bin/tesseract"_s, VERSION_OK, list_langs("pol\\n"),
                                          c.recognise);
        OcrHost host = box.host();
        // The timeout is a 500 ms floor with nothing added per megapixel, so "exec sleep 60" is
        // stopped after about half a second.
        host.recognize_timeout_floor_ms = 500;
        host.recognize_timeout_per_megapixel_ms = 0;
        OcrEngine engine(u"pol"_s, 3.0, {}, 40, host);
        ASSERT_TRUE(engine.ready()) << engine.error().toStdString();
        EXPECT_TRUE(engine.recognize(c.input).empty());
        const QString w = engine.warning();
        EXPECT_TRUE(w.startsWith(PAGE_FAILED_PREFIX)) << w.toStdString();
        EXPECT_TRUE(w.mid(PAGE_FAILED_PREFIX.size()).contains(c.detail)) << w.toStdString();
        // One failed page does not disable the engine for later pages.
        EXPECT_TRUE(engine.ready());
        // Only the non-PNG script would create the .ran file. Its absence shows that input was
        // rejected before any run.
        EXPECT_FALSE(QFile::exists(exe + u".ran"_s));
    }
}

// Six threads recognise at once, and each must get back the words from its own run.
TEST(OcrRecognize, OverlappingRecognitionsEachGetTheirOwnWords) {
    Sandbox box;
    // Answers with the image's size byte, so each caller can tell its own answer.
    const QByteArray recognise =
        "w=$(head -c 20 | tail -c 1 | od -An -tu1 | tr -d ' '); cat >/dev/null; sleep 0.2; "
        "printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'; "
        "printf '5\\t1\\t1\\t1\\t1\\t1\\t0\\t0\\t1\\t1\\t90\\tw%s\\n' \"$w\"";
    box.tesseract(u"bin/tesseract"_s, VERSION_OK, list_langs("pol\\n"), recognise);
    OcrEngine engine(u"pol"_s, 3.0, {}, 40, box.host());
    ASSERT_TRUE(engine.ready()) << engine.error().toStdString();

    constexpr int N = 6;
    QByteArray images[N];
    for (int i = 0; i < N; ++i) {
        // Widths differ per image so each answer names its own image.
        QImage img(10 + i, 8, QImage::Format_RGB32);
        img.fill(Qt::white);
        QBuffer buf(&images[i]);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
    }
    QStringList got[N];
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] { got[i] = texts(engine.recognize(images[i])); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < N; ++i) EXPECT_EQ(got[i], QStringList{u"w%1"_s.arg(10 + i)});
    EXPECT_EQ(engine.warning(), QString());
}

// ---------------------------------------------------------------------------

struct DrawnWord {
    // The box holds the word's ink in image pixels, and row is the row it was drawn in.
    QString text;
    QRect box;
    int row;
};

// Two rows of Polish text drawn as a scan would show them; returns the PNG and
// where each word's ink went.
QByteArray draw_page(const QString& family, const QList<QStringList>& rows,
                     std::vector<DrawnWord>& drawn) {
    // 130 pixels per row plus margin, wide enough for the longest row at 44 pixel text.
    QImage img(1300, 150 + 130 * int(rows.size()), QImage::Format_RGB32);
    img.fill(Qt::white);
    QFont font(family);
    font.setPixelSize(44);
    const QFontMetrics fm(font);
    QPainter p(&img);
    p.setFont(font);
    p.setPen(Qt::black);
    for (int r = 0; r < rows.size(); ++r) {
        // Baselines 130 pixels apart, the first at 120.
        const int baseline = 120 + 130 * r;
        int x = 70;
        for (const QString& word : rows[r]) {
            p.drawText(x, baseline, word);
            // tightBoundingRect is relative to the text origin, so shifting it by (x, baseline)
            // gives the ink box in the image.
            drawn.push_back({word, fm.tightBoundingRect(word).translated(x, baseline), r});
            // Advances by the word plus one space, as words are spaced on a printed line.
            x += fm.horizontalAdvance(word + u' ');
        }
    }
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return bytes;
}

// The installed Tesseract with Polish data reading pages drawn in DejaVu Sans.
class OcrTesseract : public ::testing::Test {
protected:
    // Loads the bundled font so the drawn glyphs are the same on every machine, then skips when
    // the default engine has no program or did not choose pol.
    void SetUp() override {
        const int font_id = QFontDatabase::addApplicationFont(
            QStringLiteral(KW_SOURCE_DIR "/resources/fonts/DejaVuSans.ttf"));
        ASSERT_GE(font_id, 0) << "resources/fonts is missing (run tools/setup.sh)";
        family = QFontDatabase::applicationFontFamilies(font_id).value(0);
        if (!engine.ready()) GTEST_SKIP() << "Tesseract is not installed: " << engine.error().toStdString();
        if (engine.lang() != u"pol"_s)
            GTEST_SKIP() << "Polish data for Tesseract is not installed: " << engine.warning().toStdString();
    }

    QString family;
    // Default-constructed, so it searches the real machine for Tesseract.
    OcrEngine engine;
};

// The words must come back in the order drawn, each box within 6 pixels of the drawn ink. A change
// of block or line between neighbours must match a change of drawn row.
TEST_F(OcrTesseract, PolishWordsInReadingOrderWhereTheyWereDrawn) {
    std::vector<DrawnWord> drawn;
    const QByteArray png = draw_page(
        family, {{u"Zażółć"_s, u"gęślą"_s, u"jaźń"_s}, {u"Łódź"_s, u"ulica"_s, u"Świętego"_s, u"Józefa"_s}},
        drawn);
    const std::vector<OcrToken> tokens = engine.recognize(png);
    EXPECT_EQ(engine.warning(), QString());

    QStringList expected;
    for (const DrawnWord& d : drawn) expected << d.text;
    ASSERT_EQ(texts(tokens), expected);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const OcrToken& t = tokens[i];
        const QRect& want = drawn[i].box;
        SCOPED_TRACE(t.text.toStdString());
        constexpr int SLACK = 6;
        EXPECT_NEAR(t.x0, want.left(), SLACK);
        // QRect::right() and bottom() are inclusive, while token x1 and y1 are exclusive ends,
        // hence the + 1.
        EXPECT_NEAR(t.x1, want.right() + 1, SLACK);
        EXPECT_NEAR(t.y0, want.top(), SLACK);
        EXPECT_NEAR(t.y1, want.bottom() + 1, SLACK);
        EXPECT_GE(t.conf, engine.min_conf());
        if (i > 0) {
            const OcrToken& prev = tokens[i - 1];
            const bool same_row = drawn[i].row == drawn[i - 1].row;
            EXPECT_EQ(std::pair(t.block, t.line) == std::pair(prev.block, prev.line), same_row);
        }
    }
}

// A page scanned upside down is read the right way up, each word boxed where
// it stands in the turned image.
TEST_F(OcrTesseract, PageUpsideDownIsReadTheRightWayUp) {
    // Skipped unless the engine found orientation data, which the second reading with --psm 1
    // needs.
    if (!engine.detects_orientation())
        GTEST_SKIP() << "orientation data for Tesseract (osd) is not installed";

    const QList<QStringList> rows{
        {u"Umowa"_s, u"zawarta"_s, u"pomiędzy"_s, u"stronami"_s},
        {u"Najemca"_s, u"Jan"_s, u"Kowalski"_s, u"zamieszkały"_s},
        {u"w"_s, u"Krakowie"_s, u"przy"_s, u"ulicy"_s, u"Długiej"_s},
        {u"legitymujący"_s, u"się"_s, u"dowodem"_s, u"osobistym"_s},
        {u"Wynajmujący"_s, u"oddaje"_s, u"lokal"_s, u"mieszkalny"_s},
        {u"do"_s, u"używania"_s, u"na"_s, u"czas"_s, u"określony"_s},
    };
    std::vector<DrawnWord> drawn;
    const QImage upright = QImage::fromData(draw_page(family, rows, drawn));
    // A 180 degree turn maps x to w - 1 - x and y to h - 1 - y.
    const QImage turned = upright.transformed(QTransform().rotate(180));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    turned.save(&buf, "PNG");

    const std::vector<OcrToken> tokens = engine.recognize(png);
    int found = 0;
    for (const DrawnWord& d : drawn) {
        const auto it = std::find_if(tokens.begin(), tokens.end(), [&](const OcrToken& t) { return t.text == d.text; });
        if (it == tokens.end()) continue;
        ++found;
        SCOPED_TRACE(d.text.toStdString());
        // The word's box in the turned image.
        const int w = upright.width(), h = upright.height();
        constexpr int SLACK = 8;
        // Under the turn, exclusive end right + 1 becomes start w - (right + 1), and start left
        // becomes exclusive end w - left. The same holds vertically.
        EXPECT_NEAR(it->x0, w - (d.box.right() + 1), SLACK);
        EXPECT_NEAR(it->x1, w - d.box.left(), SLACK);
        EXPECT_NEAR(it->y0, h - (d.box.bottom() + 1), SLACK);
        EXPECT_NEAR(it->y1, h - d.box.top(), SLACK);
    }
    // Up to two of the drawn words may be missed or misread, but every word that is found must be
    // boxed correctly.
    EXPECT_GE(found, int(drawn.size()) - 2) << "words read: " << texts(tokens).join(u' ').toStdString();
}

}  // namespace
