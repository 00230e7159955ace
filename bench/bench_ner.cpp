// Load time, analysis speed and memory of each installed kwnlp model.
// Speed is measured on the NER dev sentences when ../shared is present,
// otherwise on a built-in Polish paragraph repeated.
// Usage: bench_ner [--model-file PATH]... (default: the installed models).

#include "core/kwnlp.h"
#include "core/kwnlp_model.h"
#include "core/ner.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <zlib.h>

#include <chrono>
#include <ctime>
#include <cstdio>

namespace {

// Returns the "text" field of each non-blank line of the gzip-compressed JSON-lines dev set; if
// the file cannot be opened the list is empty, and main then falls back to the built-in paragraph.
QStringList dev_texts()
{
    QStringList texts;
    const QString path = QString::fromUtf8(KW_SHARED_DIR) + QStringLiteral("/data/ner/nkjp_dev.jsonl.gz");
    gzFile f = gzopen(path.toLocal8Bit().constData(), "rb");
    if (!f)
        return texts;
    QByteArray all;
    char buf[1 << 16];
    int n;
    // Reads decompressed data in 64 KiB chunks until gzread returns 0 at the end or a negative
    // value on error.
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        all.append(buf, n);
    gzclose(f);
    for (const QByteArray& line : all.split('\n'))
        if (!line.trimmed().isEmpty())
            texts << QJsonDocument::fromJson(line).object().value(QStringLiteral("text")).toString();
    return texts;
}

// Counts maximal runs of non-space characters, so "a  b c" gives 3.
long words_of(const QString& t)
{
    long n = 0;
    bool in = false;
    for (QChar c : t) {
        if (c.isSpace())
            in = false;
        else if (!in) {
            in = true;
            ++n;
        }
    }
    return n;
}

// CPU time used by the calling thread alone, in seconds; work done on other threads is not
// included.
double cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Resident set size in kB from the VmRSS line of /proc/self/status, or -1 if the file cannot be
// read or has no such line.
long rss_kb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList texts = dev_texts();
    const char* source = "nkjp_dev";
    if (texts.isEmpty()) {
        source = "built-in paragraph";
        const QString p = QString::fromUtf8(
            "Umowa została zawarta w Krakowie dnia 12 marca 2024 r. pomiędzy Janem Kowalskim, "
            "zamieszkałym przy ul. Długiej 5, a spółką Przykład Sp. z o.o. reprezentowaną przez "
            "prezes zarządu Annę Nowak-Wiśniewską.");
        // The fallback repeats one sentence 5000 times so speeds can still be measured without the
        // shared data.
        for (int i = 0; i < 5000; ++i)
            texts << p;
    }
    long words = 0;
    for (const QString& t : texts)
        words += words_of(t);
    std::printf("texts: %s, %lld sentences, %ld words\n", source, static_cast<long long>(texts.size()), words);
    std::printf("load and words/s: wall clock, and CPU time of this thread (one core)\n");
    std::printf("%-18s %8s %9s %9s %11s %11s %8s\n", "model", "file MB", "load ms", "load cpu", "words/s",
                "words/cpu-s", "RSS +MB");
    // Candidate files (e.g. a packed ensemble) instead of the installed models.
    QStringList files;
    const QStringList args = app.arguments();
    // Each --model-file takes the next argument as a path; a --model-file given last has no value
    // and is ignored, because the loop stops before the final argument.
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QStringLiteral("--model-file"))
            files << args[++i];
    const QStringList names = files.isEmpty() ? core::ner_preferred_models() : files;
    for (const QString& name : names) {
        // Installed model names are resolved to files, while paths given on the command line are
        // used as they are and labelled by file name.
        const QString path = files.isEmpty() ? core::kwnlp::find_model_file(name) : name;
        const QString label = files.isEmpty() ? name : QFileInfo(name).fileName();
        if (path.isEmpty()) {
            std::printf("%-18s not installed\n", label.toUtf8().constData());
            continue;
        }
        // RSS is read before and after loading, so the last column is the growth between those two
        // readings, in MB.
        const long rss0 = rss_kb();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_seconds();
        QString error;
        auto model = core::kwnlp::load_model_file(path, &error);
        const double load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        // Load time is taken both as wall clock and as CPU time of this thread; the two differ if
        // loading waits or uses other threads.
        const double load_cpu_ms = (cpu_seconds() - c0) * 1000.0;
        if (!model) {
            std::printf("%-18s load failed: %s\n", label.toUtf8().constData(), error.toUtf8().constData());
            continue;
        }
        const long rss1 = rss_kb();
        size_t entities = 0;
        const auto t1 = std::chrono::steady_clock::now();
        const double c1 = cpu_seconds();
        for (const QString& t : texts)
            entities += model->analyse(t).size();
        const double cpu = cpu_seconds() - c1;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        // Both speed columns divide the word count of all texts by the analysis time, wall clock
        // and thread CPU time in turn; RSS growth is converted from kB to MB by dividing by 1024.
        std::printf("%-18s %8.2f %9.1f %9.1f %11.0f %11.0f %8.1f   (%zu entities)\n", label.toUtf8().constData(),
                    static_cast<double>(QFileInfo(path).size()) / 1e6, load_ms, load_cpu_ms,
                    static_cast<double>(words) / secs, static_cast<double>(words) / cpu,
                    static_cast<double>(rss1 - rss0) / 1024.0, entities);
    }
    return 0;
}
