// kwerdal-cli anonymize when the save is cut short or cannot be done: killed at
// random moments, a read-only folder, a full disk, a file size limit. The
// source never changes, an output name never holds a partial file, and what
// a killed run leaves behind does not disturb the next one.

#include "core/pdf_engine.h"
#include "support/program_run.h"
#include "support/contract_pdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef KW_CLI_PATH
#error "KW_CLI_PATH must name the kwerdal-cli program"
#endif

namespace {

constexpr int COPIES = 12;  // of the three contract pages: a save that takes a while
constexpr int PAGES = 3 * COPIES;

QStringList anonymize_args(const QString& file) {
    return {QStringLiteral("anonymize"), file, QStringLiteral("--no-ner"), QStringLiteral("--no-ocr")};
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Name → bytes of every file in a folder, hidden ones too.
std::map<QString, QByteArray> snapshot(const QString& dir) {
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        out[name] = read_all(dir + QLatin1Char('/') + name);
    return out;
}

QStringList visible_outputs(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral("*_jawny*.pdf")}, QDir::Files, QDir::Name);
}

QStringList hidden_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral(".anon_*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Pages of a file, or -1 when it is not a PDF that opens.
int pages_of(const QString& path) {
    try {
        core::PdfDocument doc(path);
        return doc.page_count();
    } catch (const core::PdfError&) {
        return -1;
    }
}

using CliRun = kwtest::ProgramRun;

CliRun run_cli(const QStringList& args, const std::function<void(QProcess&)>& setup = {}) {
    return kwtest::run_program(QString::fromUtf8(KW_CLI_PATH), args, 300000, setup);
}

QByteArray long_contract() {
    const kwtest::Contract contract = kwtest::make_contract();
    std::vector<kwtest::FixturePage> pages;
    for (int c = 0; c < COPIES; ++c) pages.insert(pages.end(), contract.pages.begin(), contract.pages.end());
    return kwtest::make_pdf(pages);
}

class SaveFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        dir_ = tmp_.path();
        source_ = dir_ + QStringLiteral("/umowa.pdf");
        bytes_ = long_contract();
        ASSERT_TRUE(kwtest::write_file(source_, bytes_));
    }
    QTemporaryDir tmp_;
    QString dir_, source_;
    QByteArray bytes_;
};

TEST_F(SaveFaults, KilledRunsLeaveNoPartialOutputAndDoNotDisturbTheNextRun) {
    // A previous output that must survive every later run untouched.
    QElapsedTimer timer;
    timer.start();
    const CliRun first = run_cli(anonymize_args(source_));
    const qint64 full_ms = timer.elapsed();
    ASSERT_EQ(first.code, 0) << first.err.toStdString();
    const QString previous = dir_ + QStringLiteral("/umowa_jawny.pdf");
    ASSERT_EQ(first.out.trimmed(), previous);
    const QByteArray previous_bytes = read_all(previous);
    ASSERT_EQ(pages_of(previous), PAGES);

    std::map<QString, int> tally;
    for (int trial = 0; trial < 20; ++trial) {
        // Anywhere from the start to just past a whole run: the later half of
        // a run is its save and the check of what was written.
        const qint64 delay = QRandomGenerator::global()->bounded(full_ms + full_ms / 10 + 1);
        SCOPED_TRACE("trial " + std::to_string(trial) + ", kill after " + std::to_string(delay) + " ms");
        const QStringList before = visible_outputs(dir_);
        QProcess p;
        p.setProgram(QString::fromUtf8(KW_CLI_PATH));
        p.setArguments(anonymize_args(source_));
        p.start();
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(static_cast<unsigned long>(delay));
        const bool finished_first = p.state() == QProcess::NotRunning;
        if (!finished_first) ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(300000));

        EXPECT_EQ(read_all(source_), bytes_) << "source changed";
        EXPECT_EQ(read_all(previous), previous_bytes) << "previous output changed";
        QStringList added;
        for (const QString& name : visible_outputs(dir_))
            if (!before.contains(name)) added << name;
        ASSERT_LE(added.size(), 1);
        for (const QString& name : added) EXPECT_EQ(pages_of(dir_ + QLatin1Char('/') + name), PAGES) << name.toStdString();
        const bool killed = p.exitStatus() == QProcess::CrashExit;
        ++tally[QString::fromLatin1(killed ? "killed, " : "finished, ") +
                QString::fromLatin1(added.isEmpty() ? "no output" : "complete output")];
    }
    for (const auto& [outcome, n] : tally) std::printf("%-35s %d\n", qPrintable(outcome), n);

    // Hidden leftovers of killed runs, plus a half-written and an empty one
    // as a crash of another kind might leave them.
    ASSERT_TRUE(kwtest::write_file(dir_ + QStringLiteral("/.anon_zzzz.pdf"), bytes_.left(bytes_.size() / 2)));
    ASSERT_TRUE(kwtest::write_file(dir_ + QStringLiteral("/.anon_0.pdf"), QByteArray()));
    const QStringList hidden_before = hidden_files(dir_);
    const QString expected = core::PdfDocument::unique_output_path(source_);
    const CliRun next = run_cli(anonymize_args(source_));
    ASSERT_EQ(next.code, 0) << next.err.toStdString();
    EXPECT_EQ(next.out.trimmed(), expected);
    EXPECT_EQ(pages_of(expected), PAGES);
    EXPECT_EQ(hidden_files(dir_), hidden_before) << "a run must neither take nor leave hidden files";
    EXPECT_EQ(read_all(previous), previous_bytes);
    EXPECT_EQ(read_all(source_), bytes_);
}

// A folder the program may not write to, mounted as a small file system.
class MountedFolder {
public:
    explicit MountedFolder(const QString& dir) : dir_(QFile::encodeName(dir)) {
        mounted_ = ::mount("tmpfs", dir_.constData(), "tmpfs", 0, "size=256k,mode=0755") == 0;
    }
    ~MountedFolder() {
        if (mounted_) ::umount2(dir_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    bool make_read_only() {
        return ::mount("tmpfs", dir_.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
    }
    // Fills the free space with one file.
    void fill() {
        QFile f(QString::fromLocal8Bit(dir_) + QStringLiteral("/wypelnienie.bin"));
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        for (int n = 1; n > 0 && f.flush();) n = int(f.write("x", 1));
    }

private:
    QByteArray dir_;
    bool mounted_ = false;
};

TEST(SaveFaultsDisk, UnwritableFolderGivesPolishErrorAndChangesNothing) {
    struct Case {
        const char* name;
        const char* reason;  // Polish words the message must hold
        bool needs_mount;
    };
    const Case cases[] = {
        {"read-only folder", "tylko do odczytu", true},
        {"full disk", "brak miejsca na dysku", true},
        {"file size limit", "plik przekracza dopuszczalny rozmiar", false},
    };
    const QByteArray bytes = long_contract();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        ASSERT_TRUE(tmp.isValid());
        const QString dir = tmp.filePath(QStringLiteral("folder"));
        ASSERT_TRUE(QDir().mkpath(dir));
        MountedFolder mount(dir);
        if (c.needs_mount && !mount.mounted()) {
            std::printf("%s: skipped, mounting a small file system is not allowed here\n", c.name);
            continue;
        }
        const QString source = dir + QStringLiteral("/umowa.pdf");
        ASSERT_TRUE(kwtest::write_file(source, bytes));
        ASSERT_TRUE(kwtest::write_file(dir + QStringLiteral("/umowa_jawny.pdf"), QByteArray("wcześniejszy wynik")));
        std::function<void(QProcess&)> setup;
        if (std::string(c.name) == "read-only folder") {
            ASSERT_TRUE(mount.make_read_only());
        } else if (std::string(c.name) == "full disk") {
            mount.fill();
        } else {
            setup = [](QProcess& p) {
                p.setChildProcessModifier([] {
                    ::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{4096, 4096};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                });
            };
        }
        const auto before = snapshot(dir);
        const CliRun r = run_cli(anonymize_args(source), setup);
        EXPECT_EQ(r.code, 1) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Nie można"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Nie udało się przetworzyć 1 z 1 plików."))) << r.err.toStdString();
        EXPECT_TRUE(snapshot(dir) == before) << "files in the folder changed";
        std::printf("%s: %s", c.name, qPrintable(r.err.section(QLatin1Char('\n'), 1, 1) + QLatin1Char('\n')));
    }
}

}  // namespace
