/*
 * Starts a program with the given arguments, after letting an optional setup callback adjust the
 * QProcess. It collects the exit code and both outputs, decoded as UTF-8.
 */
#include "support/program_run.h"

namespace kwtest {

ProgramRun run_program(const QString& program, const QStringList& args, int timeout_ms,
                       const std::function<void(QProcess&)>& setup) {
    QProcess p;
    p.setProgram(program);
    p.setArguments(args);
    if (setup) setup(p);
    p.start();
    ProgramRun r;
    // On timeout the process is killed and reaped; code stays -1 and its output is not read.
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(timed out)");
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace kwtest
