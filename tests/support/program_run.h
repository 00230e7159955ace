#pragma once
// Runs a program of ours (the command-line tool) and collects what it said.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace kwtest {

struct ProgramRun {
    int code = -1;  // -1: did not exit normally, or timed out
    QString out, err;
};

ProgramRun run_program(const QString& program, const QStringList& args, int timeout_ms,
                       const std::function<void(QProcess&)>& setup = {});

}  // namespace kwtest
