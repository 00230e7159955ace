#pragma once
// Hidden working files written beside an output before it gets its real name:
// ".anon_<pid>_<random>.pdf". The writer's process id in the name lets a
// later run tell what a killed run left behind from a file still in use.

#include <QString>

namespace core {

// A leftover must have been untouched this long before it may be removed:
// long enough for any verification of a written file to finish, and a guard
// for folders shared with processes this machine cannot see (other hosts,
// other process namespaces), whose ids mean nothing here.
inline constexpr int STALE_HIDDEN_AGE_S = 15 * 60;

// A fresh path in `dir` for a hidden working file of this process (not created).
QString new_hidden_path(const QString& dir);

// True when the file at `path` is a hidden working file of ours left by a
// process that is gone: the exact name pattern, a regular file (not a link)
// owned by this user, unchanged for `min_age_s` seconds, and no process with
// the id in its name exists. Anything in doubt is not stale.
bool is_stale_hidden(const QString& path, int min_age_s = STALE_HIDDEN_AGE_S);

// Removes the stale hidden working files of `dir`; returns how many went.
// Never throws: a leftover that cannot be removed simply stays.
int remove_stale_hidden(const QString& dir, int min_age_s = STALE_HIDDEN_AGE_S);

}  // namespace core
