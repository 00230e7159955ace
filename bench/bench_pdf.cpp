// PDF engine timings on the shared benchmark corpus (generated into a
// temporary folder at run time), next to MuPDF's own text extraction
// (`mutool draw -F txt`) and the PyMuPDF reference pipeline in the same run.
//
// Per file: build_index per page; rects_for_range for every word; the whole
// anonymisation (open, index, redaction of the planted items, footer,
// metadata, save) by phase; peak resident memory so far.
//
// Usage: bench_pdf [ROUNDS]   (default 3; medians are printed)
#include "core/pdf_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <vector>

using core::PdfDocument;

namespace {

// Takes the vector by value so sorting leaves the caller's copy unchanged; returns the element at
// size/2, the upper of the two middle values for even counts, and 0 when empty.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss is a peak in kilobytes on Linux, so the value in MB can only stay the same or grow
    // from one file to the next.
    return ru.ru_maxrss / 1024;
}

// Wall time of a command in ms, or -1 when it cannot run or fails.
double time_command(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // Waits up to 10 s for the start and 10 minutes for the finish; either timeout returns -1.
    if (!p.waitForStarted(10000) || !p.waitForFinished(600000)) return -1;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // A crash or a non-zero exit code also gives -1, so any negative result means the command was
    // not measured.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return -1;
    if (out) *out = p.readAllStandardOutput();
    return ms;
}

// page (0-based) -> texts planted there.
std::map<int, QStringList> planted(const QString& truth_path) {
    // Keys are 0-based pages made from each item's 1-based "page"; an unreadable file gives an
    // empty map, and anonymise then makes no findings.
    std::map<int, QStringList> out;
    QFile f(truth_path);
    if (!f.open(QIODevice::ReadOnly)) return out;
    const QJsonArray items = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("items")).toArray();
    for (const auto& v : items) {
        const QJsonObject o = v.toObject();
        QStringList& l = out[o.value(QStringLiteral("page")).toInt() - 1];
        const QString text = o.value(QStringLiteral("text")).toString();
        // The same text planted twice on one page is kept once, since the search in anonymise
        // already finds every occurrence of it.
        if (!l.contains(text)) l.push_back(text);
    }
    return out;
}

// Milliseconds per phase of one anonymisation run, plus how many findings were made and how many
// planted texts had no match.
struct Phases {
    double open = 0, index = 0, find = 0, redact = 0, footer = 0, save = 0;
    double total() const { return open + index + find + redact + footer + save; }
    int findings = 0, missed = 0;
};

Phases anonymise(const QString& in, const QString& out, const std::map<int, QStringList>& truth) {
    Phases ph;
    QElapsedTimer t;
    t.start();
    // lap adds the time since the previous lap, or the start, to the given slot and restarts the
    // timer, so consecutive laps split the run into non-overlapping phases.
    auto lap = [&](double& slot) {
        slot += double(t.nsecsElapsed()) / 1e6;
        t.restart();
    };
    PdfDocument doc(in);
    const int n = doc.page_count();
    lap(ph.open);
    // Every page is indexed here so that indexing is timed by itself; the build_index calls in the
    // loop below count toward the find phase.
    for (int i = 0; i < n; ++i) doc.build_index(i);
    lap(ph.index);
    std::vector<core::Finding> findings;
    for (const auto& [page, texts] : truth) {
        const core::PageIndex& idx = doc.build_index(page);
        for (const QString& text : texts) {
            bool found = false;
            // The corpus is BMP text, so UTF-16 positions are code-point positions.
            for (qsizetype at = idx.text.indexOf(text); at >= 0; at = idx.text.indexOf(text, at + 1)) {
                findings.emplace_back(core::Category::INNE, text, page,
                                      PdfDocument::rects_for_range(idx, int(at), int(at + text.size())));
                found = true;
            }
            // missed counts planted texts with no occurrence on their page, not individual
            // occurrences.
            if (!found) ++ph.missed;
        }
    }
    ph.findings = int(findings.size());
    lap(ph.find);
    doc.apply_redactions(findings, core::RedactionStyle{});
    lap(ph.redact);
    doc.add_footer(core::FooterOptions{});
    lap(ph.footer);
    doc.clean_metadata();
    // clean_metadata and the save are timed together as the save phase.
    doc.save_anonymized(out);
    lap(ph.save);
    return ph;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric ROUNDS makes atoi return 0, and the max then raises it to 1.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString bench_dir = QStringLiteral(KW_SHARED_DIR "/bench");
    QTemporaryDir tmp;
    std::printf("generating corpus into %s ...\n", qPrintable(tmp.path()));
    std::fflush(stdout);
    // The corpus is generated by a Python script into the temporary folder on every run; if the
    // script cannot start or fails, the program exits with status 0 without measuring.
    if (time_command(QStringLiteral("/usr/bin/python3"),
                     {bench_dir + QStringLiteral("/make_corpus.py"), tmp.path()}) < 0) {
        std::printf("cannot generate the corpus (needs %s/make_corpus.py and python3-fitz); nothing measured\n",
                    qPrintable(bench_dir));
        return 0;
    }
    const QStringList files = {QStringLiteral("contract_10p"), QStringLiteral("contract_100p"),
                               QStringLiteral("rotated_mixed_20p"), QStringLiteral("contract_500p")};
    std::printf("%d rounds, medians; times in ms per page\n\n", rounds);
    for (const QString& name : files) {
        const QString in = tmp.filePath(name + QStringLiteral(".pdf"));
        // Files the generator did not produce are skipped.
        if (!QFile::exists(in)) continue;
        const auto truth = planted(tmp.filePath(name + QStringLiteral(".truth.json")));
        int pages = 0;
        std::vector<double> idx_ms, rects_ms, mutool_ms, ours_ms, peer_ms;
        std::vector<Phases> phases;
        long words = 0;
        for (int r = 0; r < rounds; ++r) {
            {
                QElapsedTimer t;
                t.start();
                PdfDocument doc(in);
                pages = doc.page_count();
                for (int i = 0; i < pages; ++i) doc.build_index(i);
                idx_ms.push_back(double(t.nsecsElapsed()) / 1e6);
                t.restart();
                long w = 0;
                for (int i = 0; i < pages; ++i) {
                    const core::PageIndex& idx = doc.build_index(i);
                    // w adds the number of rectangles returned for each word span, and that total
                    // is what is printed as words.
                    for (const auto& span : idx.words) w += long(PdfDocument::rects_for_range(idx, span.start, span.end).size());
                }
                rects_ms.push_back(double(t.nsecsElapsed()) / 1e6);
                words = w;
            }
            // If mutool cannot run, every entry is -1, so its median is negative and the ratio is
            // printed as 0.
            mutool_ms.push_back(time_command(QStringLiteral("mutool"),
                                             {QStringLiteral("draw"), QStringLiteral("-F"), QStringLiteral("txt"),
                                              QStringLiteral("-o"), QStringLiteral("/dev/null"), in}));
            const QString out = tmp.filePath(name + QStringLiteral("_jawny.pdf"));
            QElapsedTimer t;
            t.start();
            phases.push_back(anonymise(in, out, truth));
            ours_ms.push_back(double(t.nsecsElapsed()) / 1e6);
            peer_ms.push_back(time_command(QStringLiteral("/usr/bin/python3"),
                                           {bench_dir + QStringLiteral("/peer_pymupdf.py"), in,
                                            tmp.filePath(name + QStringLiteral("_peer.pdf"))}));
        }
        // All times are divided by the page count; a count of zero is replaced by 1 so the
        // division stays defined.
        const double pp = pages > 0 ? pages : 1;
        const double idx = median(idx_ms) / pp, mut = median(mutool_ms) / pp;
        const double ours = median(ours_ms) / pp, peer = median(peer_ms) / pp;
        // med takes a pointer to a Phases member, for example &Phases::save, and returns that
        // member's median over the rounds, per page.
        auto med = [&](double Phases::*f) {
            std::vector<double> v;
            for (const Phases& p : phases) v.push_back(p.*f);
            return median(v) / pp;
        };
        std::printf("%s: %d pages, %ld words, %d findings (%d planted texts not found in the index)\n",
                    qPrintable(name), pages, words, phases.back().findings, phases.back().missed);
        std::printf("  build_index (open + every page)   %7.3f   mutool draw -F txt %7.3f   ratio %.2f\n", idx,
                    mut, mut > 0 ? idx / mut : 0.0);
        std::printf("  rects_for_range, every word       %7.3f\n", median(rects_ms) / pp);
        std::printf("  anonymisation: open %.3f index %.3f find %.3f redact %.3f footer %.3f save %.3f\n",
                    med(&Phases::open), med(&Phases::index), med(&Phases::find), med(&Phases::redact),
                    med(&Phases::footer), med(&Phases::save));
        // A ratio below 1 means this run was faster than the Python peer; it is printed as 0 when
        // the peer did not run.
        std::printf("  anonymisation total                %7.3f   peer_pymupdf.py %7.3f   ratio %.2f\n", ours,
                    peer, peer > 0 ? ours / peer : 0.0);
        std::printf("  peak resident memory so far: %ld MB\n\n", peak_rss_mb());
        std::fflush(stdout);
    }
    return 0;
}
