#pragma once
// Argument parsing, output formats and progress display of kwerdal-cli.

#include "core/models.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace cli {

struct Options {
    QString command;  // "analyze", "anonymize" or "help"
    QStringList files;
    QString profile = QStringLiteral("standard");
    bool use_ner = true;
    bool use_ocr = true;
    bool json = false;
    QString suffix = QStringLiteral("_jawny");
    QString style = QStringLiteral("box");
    QString stamp = QStringLiteral("ZANONIMIZOWANO");
    bool footer = true;
    QString footer_text;  // empty: the default footer text
    int jobs = 1;
    QString report;  // anonymize: where to write the JSON report (empty: none)
};

// Parses the arguments after the program name. On wrong usage returns
// nothing and sets *error to a Polish explanation.
std::optional<Options> parse_args(const QStringList& args, QString* error);

QString usage_text();  // the short text shown on wrong usage
QString help_text();   // --help: every command and option

core::RedactionStyle style_for(const Options& options);
core::FooterOptions footer_for(const Options& options);

// One JSON document describing an analysis; the shape is read by other tools.
QByteArray findings_json(const QString& file, int pages, const QString& ner_status,
                         const std::vector<core::Finding>& findings);
// One finding per line for people.
QString findings_text(const std::vector<core::Finding>& findings);

// Progress on standard error: one line per step, or a bar redrawn in place
// when standard error is a terminal. Safe to call from several threads.
class Progress {
public:
    Progress();
    ~Progress();
    void step(int index, int total, const QString& message);
    void line(const QString& message);  // a message of its own, never lost in the bar
    void finish();

private:
    void clear_bar_locked();
    std::mutex mutex_;
    bool tty_;
    bool bar_shown_ = false;
};

void print_out(const QString& text);  // to standard output, UTF-8
void print_err(const QString& text);  // to standard error, UTF-8

}  // namespace cli
