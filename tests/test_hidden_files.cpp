// Hidden working files beside outputs: a save removes what killed runs left
// behind, and nothing else — not a file of another program or user, not a
// link, not a file whose writer still runs or that changed a moment ago.
#include "core/hidden_files.h"

#include "core/anonymize.h"
#include "support/contract_pdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The id of a process that has just ended (reaped), so no process has it.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

bool make_file(const QString& path, qint64 age_s) {
    if (!kwtest::write_file(path, QByteArrayLiteral("%PDF-1.7 partial"))) return false;
    if (age_s == 0) return true;
    const struct timeval when[2] = {{std::time(nullptr) - age_s, 0}, {std::time(nullptr) - age_s, 0}};
    return ::lutimes(QFile::encodeName(path).constData(), when) == 0;
}

QString hidden_name(pid_t pid, const QString& rest = QStringLiteral("k3j9x0")) {
    return QStringLiteral(".anon_%1_%2").arg(pid).arg(rest);
}

class HiddenFiles : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    QString at(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }
    QStringList names() const {
        QStringList l =
            QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        l.sort();
        return l;
    }
};

TEST_F(HiddenFiles, NewPathsCarryThisProcessAndAreNotStaleWhileItRuns) {
    const QString a = core::new_hidden_path(dir_.path());
    const QString b = core::new_hidden_path(dir_.path());
    EXPECT_NE(a, b);
    EXPECT_EQ(QFileInfo(a).absolutePath(), QFileInfo(dir_.path()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(QStringLiteral(".anon_%1_").arg(::getpid())))
        << a.toStdString();
    ASSERT_TRUE(make_file(a, 3600));
    // Old, but this process still owns it.
    EXPECT_FALSE(core::is_stale_hidden(a, 0));
    EXPECT_EQ(core::remove_stale_hidden(dir_.path(), 0), 0);
    EXPECT_TRUE(QFileInfo::exists(a));
}

// Which files a sweep takes: only our own pattern with an ended writer, and
// only once the file has been left alone long enough.
TEST_F(HiddenFiles, SweepRemovesOnlyLeftoversOfEndedRuns) {
    const pid_t gone = ended_pid();
    ASSERT_GT(gone, 0);
    struct Case {
        QString name;
        bool removed;
    };
    const Case cases[] = {
        {hidden_name(gone) + QStringLiteral(".pdf"), true},
        {hidden_name(gone, QStringLiteral("zz")) + QStringLiteral(".pdf"), true},
        {hidden_name(::getpid()) + QStringLiteral(".pdf"), false},   // writer still running
        {hidden_name(1) + QStringLiteral(".pdf"), false},            // a process that always exists
        {hidden_name(gone) + QStringLiteral(".pdf.bak"), false},     // another extension
        {hidden_name(gone) + QStringLiteral(".txt"), false},
        {hidden_name(gone, QStringLiteral("K3J")) + QStringLiteral(".pdf"), false},  // not our alphabet
        {hidden_name(gone, QString()) + QStringLiteral(".pdf"), false},
        {QStringLiteral(".anon_0%1_k3j.pdf").arg(gone), false},      // a number we never write
        {QStringLiteral(".anon_k3j9x0.pdf"), false},                 // no writer in the name
        {QStringLiteral("anon_%1_k3j.pdf").arg(gone), false},        // not hidden
        {QStringLiteral(".anon_%1_k3j_extra.pdf").arg(gone), false},
        {QStringLiteral("umowa_jawny.pdf"), false},
    };
    for (const Case& c : cases) ASSERT_TRUE(make_file(at(c.name), 3600)) << c.name.toStdString();

    // Untouched for an hour, but not for a day.
    EXPECT_EQ(core::remove_stale_hidden(dir_.path(), 24 * 3600), 0);
    EXPECT_EQ(names().size(), qsizetype(std::size(cases)));

    EXPECT_EQ(core::remove_stale_hidden(dir_.path()), 2);
    const QStringList left = names();
    for (const Case& c : cases) EXPECT_EQ(left.contains(c.name), !c.removed) << c.name.toStdString();
}

TEST_F(HiddenFiles, LinksFoldersAndTheirTargetsAreLeftAlone) {
    const pid_t gone = ended_pid();
    const QString target = at(QStringLiteral("cudzy.pdf"));
    ASSERT_TRUE(make_file(target, 0));
    const QString link = at(hidden_name(gone) + QStringLiteral(".pdf"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    const QString dangling = at(hidden_name(gone, QStringLiteral("d")) + QStringLiteral(".pdf"));
    ASSERT_EQ(::symlink("/nonexistent/file.pdf", QFile::encodeName(dangling).constData()), 0);
    const QString folder = at(hidden_name(gone, QStringLiteral("f")) + QStringLiteral(".pdf"));
    ASSERT_TRUE(QDir().mkdir(folder));

    EXPECT_EQ(core::remove_stale_hidden(dir_.path(), 0), 0);
    EXPECT_EQ(names().size(), 4);
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(HiddenFiles, FilesOfAnotherUserAreLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const QString path = at(hidden_name(ended_pid()) + QStringLiteral(".pdf"));
    ASSERT_TRUE(make_file(path, 3600));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_FALSE(core::is_stale_hidden(path, 0));
    EXPECT_EQ(core::remove_stale_hidden(dir_.path(), 0), 0);
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(HiddenFiles, RecentlyChangedLeftoverIsKeptEvenWhenItsWriterIsGone) {
    const QString path = at(hidden_name(ended_pid()) + QStringLiteral(".pdf"));
    ASSERT_TRUE(make_file(path, 0));
    EXPECT_FALSE(core::is_stale_hidden(path, 60));
    // A modification time in the future (clock changes, other hosts) is no age.
    ASSERT_TRUE(make_file(path, -3600));
    EXPECT_FALSE(core::is_stale_hidden(path, 0));
}

// A whole run without review sweeps the output folder before it writes, and
// leaves the leftovers it may not take.
TEST_F(HiddenFiles, AnonymizeRunClearsLeftoversOfKilledRuns) {
    const QString source = at(QStringLiteral("umowa.pdf"));
    kwtest::FixturePage page;
    page.runs.push_back({72, 100, QStringLiteral("PESEL 44051401359, e-mail jan.kowalski@example.pl"), 11});
    ASSERT_TRUE(kwtest::write_file(source, kwtest::make_pdf({page})));
    const pid_t gone = ended_pid();
    const QString stale = at(hidden_name(gone) + QStringLiteral(".pdf"));
    const QString young = at(hidden_name(gone, QStringLiteral("y")) + QStringLiteral(".pdf"));
    const QString alive = at(hidden_name(::getpid()) + QStringLiteral(".pdf"));
    const QString foreign = at(QStringLiteral(".anon_notatki.pdf"));
    for (const QString& p : {stale, alive, foreign}) ASSERT_TRUE(make_file(p, 3600));
    ASSERT_TRUE(make_file(young, core::STALE_HIDDEN_AGE_S - 120));

    core::AnonymizeOptions options;
    options.use_ner = false;
    options.categories = {core::Category::PESEL, core::Category::EMAIL};
    const QString out = core::anonymize_file(source, options);
    EXPECT_EQ(QFileInfo(out).fileName(), QStringLiteral("umowa_jawny.pdf"));
    auto name = [](const QString& p) { return p.section(u'/', -1); };
    QStringList expected{name(foreign), name(alive), name(young), QStringLiteral("umowa.pdf"),
                         QStringLiteral("umowa_jawny.pdf")};
    expected.sort();
    EXPECT_EQ(names(), expected);
}

}  // namespace
