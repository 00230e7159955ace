/*
 * Names hidden working files ".anon_<pid>_<random>.pdf" and later recognises leftovers by parsing
 * that name back into the writer's process id. is_stale_hidden accepts a path only when every
 * check passes: the name pattern, a non-link regular file owned by this user, enough age since the
 * last change, and no live process with that id. remove_stale_hidden lists candidates by prefix
 * and unlinks only the paths that pass.
 */
#include "core/hidden_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace core {
namespace {

const QString PREFIX = QStringLiteral(".anon_");
const QString EXTENSION = QStringLiteral(".pdf");

// An empty view fails, so a name with an empty pid part or random part is rejected.
bool all_of(QStringView s, bool (*pred)(QChar)) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!pred(c)) return false;
    return true;
}

bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool is_base36(QChar c) { return is_digit(c) || (c >= u'a' && c <= u'z'); }

// The process id of a name of ours, or 0 when the name is not one.
pid_t writer_pid(const QString& name) {
    if (!name.startsWith(PREFIX) || !name.endsWith(EXTENSION)) return 0;
    const QStringView middle = QStringView(name).mid(PREFIX.size(), name.size() - PREFIX.size() - EXTENSION.size());
    const qsizetype sep = middle.indexOf(u'_');
    if (sep < 0) return 0;
    const QStringView pid_text = middle.left(sep);
    const QStringView random = middle.mid(sep + 1);
    // At most nine digits keeps toInt inside int range, and forbidding a leading zero gives each
    // pid one spelling. For example, ".anon_1234_k3x.pdf" yields 1234.
    if (!all_of(pid_text, is_digit) || pid_text.size() > 9 || pid_text.startsWith(u'0')) return 0;
    // Thirteen base-36 digits are enough for any 64-bit value as new_hidden_path writes it.
    if (!all_of(random, is_base36) || random.size() > 13) return 0;
    return pid_t(pid_text.toInt());
}

// Our own pid counts as alive without sending a signal.
bool process_exists(pid_t pid) {
    if (pid == ::getpid()) return true;
    // EPERM: it exists, under another user.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

// The random part is a 64-bit value in lowercase base 36, matching what writer_pid accepts.
QString new_hidden_path(const QString& dir) {
    return dir + QLatin1Char('/') + PREFIX + QString::number(::getpid()) + QLatin1Char('_') +
           QString::number(QRandomGenerator::global()->generate64(), 36) + EXTENSION;
}

bool is_stale_hidden(const QString& path, int min_age_s) {
    const pid_t pid = writer_pid(QFileInfo(path).fileName());
    if (pid <= 0) return false;
    struct stat st;
    // lstat does not follow a link, so the S_ISREG test below rejects symlinks themselves.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // A writer renames its file in place right after the last write, then
    // only reads it until it gives it its real name.
    const std::time_t now = std::time(nullptr);
    // A future mtime counts as in use. With min_age_s 900, a file changed 600 s ago is kept.
    if (st.st_mtime > now || now - st.st_mtime < min_age_s) return false;
    return !process_exists(pid);
}

int remove_stale_hidden(const QString& dir, int min_age_s) {
    int removed = 0;
    // The Hidden flag is needed because the names start with a dot. Each listed name is still
    // checked in full below.
    const QStringList names =
        QDir(dir).entryList({PREFIX + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = dir + QLatin1Char('/') + name;
        // A failed unlink leaves the file and is not counted.
        if (is_stale_hidden(path, min_age_s) && ::unlink(QFile::encodeName(path).constData()) == 0) ++removed;
    }
    return removed;
}

}  // namespace core
