// The redaction step of every save, and the other places of a document
// holding an accepted finding's text.
#include "core/pdf_verify.h"

#include "core/pdf_verify_internal.h"
#include "core/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>

namespace core {

using namespace pdf_detail;
using namespace verify_detail;

namespace {

std::atomic<int> g_skip_page{-1};

// Whether a word of the page lies under a black-out already: its centre does.
bool under_black_out(const WordSpan& word, const std::vector<fz_rect>& done) {
    const fz_rect wr = to_fz(word.rect);
    const fz_point c{(wr.x0 + wr.x1) / 2, (wr.y0 + wr.y1) / 2};
    return std::any_of(done.begin(), done.end(), [&](const fz_rect& r) { return inside(c, r); });
}

// Removing words brings the words around them together: with "Maria" cut
// out of "Jan Maria Kowalski" the page reads "Jan Kowalski", and a found
// text spelled by whole words that way is data as much as where it stood
// whole (the check of the written file reads it so). Such places are
// blacked out too, round after round, as each removal may join new
// neighbours. A match starting or ending inside a word is not taken: the
// text it spells never stood there.
template <typename Sources>
void joined_by_removal(int page, const PageIndex& index, const std::vector<QString>& folded, const Sources& sources,
                       std::vector<fz_rect>& done, std::vector<Finding>& out) {
    auto removed = [&](size_t k) { return under_black_out(index.words[k], done); };
    for (int round = 0; round < 8; ++round) {
        std::vector<size_t> left;  // the words still shown, in reading order
        for (size_t k = 0; k < index.words.size(); ++k)
            if (!removed(k)) left.push_back(k);
        if (left.size() == index.words.size() || left.size() < 2) return;
        std::vector<const QString*> ptrs;
        for (size_t k : left) ptrs.push_back(&folded[k]);
        const Haystack hay(ptrs);
        const PairSet present = pairs_of(hay.text);
        bool added = false;
        for (const auto& [f, prepared] : sources) {
            const QString& needle = prepared.text;
            if (!prepared.may_be_in(present)) continue;
            for (qsizetype at = hay.text.indexOf(needle); at >= 0; at = hay.text.indexOf(needle, at + 1)) {
                const qsizetype end = at + needle.size();
                if ((at > 0 && hay.text[at - 1] != QLatin1Char(' ')) ||
                    (end < hay.text.size() && hay.text[end] != QLatin1Char(' ')))
                    continue;
                const int first = hay.owner[size_t(at)], last = hay.owner[size_t(end - 1)];
                // Neighbours in the source too: the search over the whole page had it.
                if (left[size_t(last)] - left[size_t(first)] == size_t(last - first)) continue;
                bool open = true;
                for (int k = first; k <= last && open; ++k) open = !removed(left[size_t(k)]);
                if (!open) continue;
                Finding g = *f;
                g.page = page;
                g.id = 0;
                g.accepted = true;
                g.rects.clear();
                for (int k = first; k <= last; ++k) {
                    const WordSpan& w = index.words[left[size_t(k)]];
                    for (const RectT& r : PdfDocument::rects_for_range(index, w.start, w.end)) g.rects.push_back(r);
                }
                for (const RectT& r : g.rects) done.push_back(to_fz(r));
                out.push_back(std::move(g));
                added = true;
            }
        }
        if (!added) return;
    }
}

}  // namespace

std::vector<Finding> other_occurrences(PdfDocument& doc, const std::vector<Finding>& findings) {
    // Each distinct text once, prepared once for every page.
    std::vector<std::pair<const Finding*, Needle>> sources;
    std::set<QString> seen;
    const int pages = doc.page_count();
    std::vector<std::vector<fz_rect>> covered(static_cast<size_t>(std::max(pages, 0)));
    for (const Finding& f : findings) {
        if (!f.accepted) continue;
        if (f.page >= 0 && f.page < pages)
            for (const RectT& r : f.rects) covered[size_t(f.page)].push_back(to_fz(r));
        QString n = normalized_for_match(f.text);
        if (n.size() >= 3 && seen.insert(n).second) sources.emplace_back(&f, Needle(std::move(n), f.category));
    }
    std::vector<Finding> added;
    if (sources.empty()) return added;
    // The indexes are read here (the document belongs to this thread); the
    // search over them needs nothing of MuPDF and runs on a few threads.
    std::vector<const PageIndex*> indexes;
    for (int i = 0; i < pages; ++i) indexes.push_back(&doc.build_index(i));

    auto search = [&](int i, std::vector<Finding>& out) {
        const PageIndex& index = *indexes[size_t(i)];
        const std::u32string all = index.text.toStdU32String();
        std::vector<QString> folded;
        folded.reserve(index.words.size());
        for (const WordSpan& w : index.words)
            folded.push_back(fold_word(QString::fromStdU32String(all.substr(size_t(w.start), size_t(w.end - w.start)))));
        std::vector<const QString*> ptrs;
        for (const QString& s : folded) ptrs.push_back(&s);
        const Haystack hay(ptrs);
        std::vector<fz_rect>& done = covered[size_t(i)];
        const PairSet present = pairs_of(hay.text);
        for (const auto& [f, prepared] : sources) {
            const QString& needle = prepared.text;
            if (!prepared.may_be_in(present)) continue;
            for (qsizetype at = hay.text.indexOf(needle); at >= 0; at = hay.text.indexOf(needle, at + 1)) {
                const int first = hay.owner[size_t(at)], last = hay.owner[size_t(at + needle.size() - 1)];
                bool open = false;
                for (int k = first; k <= last && !open; ++k) open = !under_black_out(index.words[size_t(k)], done);
                if (!open) continue;
                Finding g = *f;
                g.page = i;
                g.id = 0;
                g.accepted = true;
                g.rects = PdfDocument::rects_for_range(index, index.words[size_t(first)].start,
                                                       index.words[size_t(last)].end);
                for (const RectT& r : g.rects) done.push_back(to_fz(r));
                out.push_back(std::move(g));
            }
        }
        joined_by_removal(i, index, folded, sources, done, out);
    };
    // Pages in turn to whichever thread is free; the result in page order.
    std::vector<std::vector<Finding>> per_page(static_cast<size_t>(pages));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(pages));
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < pages; i = next++) {
            try {
                search(i, per_page[size_t(i)]);
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
            }
        }
    };
    run_on_threads(threads_for(pages, 16, 4), work, work);
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    for (std::vector<Finding>& page : per_page)
        added.insert(added.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    return added;
}

namespace {

// Object numbers of the annotations the pages list.
std::set<int> page_annotations(const PdfObjects& o) {
    std::set<int> nums;
    const int pages = o.page_count();
    for (int i = 0; i < pages; ++i) {
        pdf_obj* annots = o.get(o.page(i), "Annots");
        if (o.kind(annots) != 2) continue;
        const int n = o.array_len(annots);
        for (int k = 0; k < n; ++k)
            if (const int num = o.num(o.at(annots, k))) nums.insert(num);
    }
    return nums;
}

// An annotation taken off its page can still be reached from elsewhere (the
// structure tree points at link annotations, for one), and the save keeps
// what is reachable: so it keeps nothing that could carry text.
void empty_detached(const PdfObjects& o, const std::set<int>& before, const std::set<int>& after) {
    for (int num : before) {
        if (after.count(num)) continue;
        pdf_obj* a = o.load(num);
        if (!a) continue;
        const LoadedObject drop{o, a};
        if (o.kind(a) != 1) continue;
        for (const char* key : {"A", "AA", "PA", "Dest", "Contents", "T", "TU", "RC", "Subj", "AP", "V", "DV", "Opt",
                                "FS", "Popup", "RV", "DS"})
            o.del(a, key);
    }
}

}  // namespace

SanitizeReport redact_document(PdfDocument& doc, const std::vector<Finding>& findings, const RedactionStyle& style) {
    std::vector<Finding> accepted;
    for (const Finding& f : findings)
        if (f.accepted) accepted.push_back(f);
    PdfDocument::Impl* impl = doc.impl();
    if (!impl || !impl->pdf) raise(QStringLiteral("Dokument jest zamknięty."));
    const PdfObjects objects(impl->ctx, impl->pdf);
    const std::set<int> before = page_annotations(objects);
    const SanitizeReport report = sanitize_document(doc, accepted);
    empty_detached(objects, before, page_annotations(objects));
    const int skip = g_skip_page.load();
    if (skip >= 0)
        accepted.erase(std::remove_if(accepted.begin(), accepted.end(), [&](const Finding& f) { return f.page == skip; }),
                       accepted.end());
    doc.apply_redactions(accepted, style);
    return report;
}

void set_redaction_skip_page_for_testing(int page) { g_skip_page.store(page); }

}  // namespace core
