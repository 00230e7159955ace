// The check's reading of the pages' words: what the saver drew on purpose
// (bar labels, the footer), words under the bars, found texts, and the
// pages spread over a few threads.
#include "core/pdf_verify_internal.h"

#include "core/worker_threads.h"

#include <atomic>
#include <exception>
#include <memory>

namespace core {

namespace verify_detail {

using namespace pdf_detail;

namespace {

std::atomic<int> g_verify_threads{0};

// Words of a page: contents with every layer shown, annotations and widgets.
std::vector<Word> page_words(PdfDocument::Impl& impl, int page_no, fz_rect* bounds) {
    PageGuard page{impl.ctx, impl.load_page(page_no)};
    fz_context* ctx = impl.ctx;
    fz_stext_page* st = stext_of(impl, page.page, page_no, nullptr, Drawn::ALL);
    *bounds = st->mediabox;
    struct StextGuard {
        fz_context* ctx;
        fz_stext_page* st;
        ~StextGuard() { fz_drop_stext_page(ctx, st); }
    } guard{ctx, st};

    std::vector<Word> words;
    for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* ln = b->u.t.first_line; ln; ln = ln->next) {
            Word cur;
            auto flush = [&] {
                if (cur.chars.empty()) return;
                cur.folded = fold_word(QString::fromStdU32String(cur.chars));
                words.push_back(std::move(cur));
                cur = Word{};
            };
            for (fz_stext_char* ch = ln->first_char; ch; ch = ch->next) {
                if (is_blank(char32_t(ch->c))) {
                    flush();
                    continue;
                }
                cur.chars.push_back(char32_t(ch->c));
                const fz_rect r = fz_rect_from_quad(ch->quad);
                cur.rect = fz_union_rect(cur.rect, r);
                cur.centres.push_back(fz_make_point((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2));
            }
            flush();
        }
    }
    return words;
}

}  // namespace

bool Checker::ours(int page, const Word& w, const fz_rect& bounds) const {
    const fz_point c{(w.rect.x0 + w.rect.x1) / 2, (w.rect.y0 + w.rect.y1) / 2};
    if (footer_.count(w.folded) && c.y > (bounds.y0 + bounds.y1) / 2) return true;
    auto labels = labels_.find(page);
    auto areas = areas_.find(page);
    if (labels == labels_.end() || areas == areas_.end()) return false;
    auto in_an_area = [&](const fz_point& p) {
        return std::any_of(areas->second.begin(), areas->second.end(),
                           [&](const auto& area) { return inside(p, area.first); });
    };
    if (std::any_of(labels->second.begin(), labels->second.end(),
                    [&](const QString& l) { return l.contains(w.folded); }))
        return in_an_area(c);
    // Labels of bars that touch are read as one word ("[OSOBA 1][OSOBA 2]",
    // the end of a wrapped label glued to the next label): ours when
    // every letter lies on a bar and the word is such a row of labels.
    return std::all_of(w.centres.begin(), w.centres.end(), in_an_area) && glued_labels(labels->second, w.folded);
}

// Whether the letters of `w` that lie on the bar `r` are none, or read as
// label text: the extraction can join a label to text beside the bar on
// its line (right-to-left text comes out with the label at its end).
bool Checker::only_label_under(int page, const Word& w, const fz_rect& r) const {
    std::u32string under;
    for (size_t k = 0; k < w.chars.size(); ++k)
        if (inside(w.centres[k], r)) under.push_back(w.chars[k]);
    if (under.empty()) return true;
    if (under.size() == w.chars.size()) return false;  // the whole word: ours() has judged it
    auto labels = labels_.find(page);
    if (labels == labels_.end()) return false;
    const QString part = fold_word(QString::fromStdU32String(under));
    return std::any_of(labels->second.begin(), labels->second.end(),
                       [&](const QString& l) { return l.contains(part); }) ||
           glued_labels(labels->second, part);
}

// Whether `word` is the tail of a label, then whole labels, then the
// head of a label. Nothing looser: letters left of a name under a bar
// must not pass for pieces of its label.
bool Checker::glued_labels(const std::set<QString>& labels, const QString& word) {
    const qsizetype n = word.size();
    if (n == 0 || n > 512) return false;
    const QStringView text(word);
    std::vector<char> reach(size_t(n) + 1, 0);  // text[0, i) is a tail and whole labels
    for (const QString& l : labels)
        for (qsizetype k = 1; k <= std::min(l.size(), n); ++k)
            if (text.left(k) == QStringView(l).right(k)) reach[size_t(k)] = 1;
    for (qsizetype i = 1; i < n; ++i) {
        if (!reach[size_t(i)]) continue;
        const QStringView rest = text.mid(i);
        for (const QString& l : labels) {
            if (l.startsWith(rest)) return true;
            if (rest.startsWith(l)) reach[size_t(i + l.size())] = 1;
        }
    }
    return false;
}

void Checker::page_text(PdfDocument::Impl& impl, int i, HitSet& out) const {
    fz_rect bounds = fz_empty_rect;
    const std::vector<Word> words = page_words(impl, i, &bounds);
    std::vector<const Word*> theirs;
    for (const Word& w : words)
        if (!ours(i, w, bounds)) theirs.push_back(&w);

    if (auto areas = areas_.find(i); areas != areas_.end()) {
        for (const Word* w : theirs)
            for (const auto& [r, cat] : areas->second)
                if (rects_overlap(w->rect, r) && !only_label_under(i, *w, r))
                    hit_into(out, i, cat, Channel::AREA);
    }

    std::vector<const QString*> texts;
    for (const Word* w : theirs) texts.push_back(&w->folded);
    const Haystack hay(texts);
    const std::vector<bool> barred = bars_between(i, theirs);
    const auto kept = kept_.find(i);
    const PairSet present = pairs_of(hay.text);
    for (const Needle& n : needles_) {
        if (!n.may_be_in(present)) continue;
        for (qsizetype at = hay.text.indexOf(n.text); at >= 0; at = hay.text.indexOf(n.text, at + 1)) {
            if (glued_across_bar(hay, barred, at, n.text.size())) continue;
            bool user_kept = false;
            if (kept != kept_.end()) {
                const int first = hay.owner[size_t(at)], last = hay.owner[size_t(at + n.text.size() - 1)];
                for (int k = first; k <= last && !user_kept; ++k)
                    for (const fz_rect& r : kept->second)
                        if (rects_overlap(theirs[size_t(k)]->rect, r)) user_kept = true;
            }
            if (!user_kept) {
                hit_into(out, i, n.category, Channel::PAGE_TEXT);
                break;
            }
        }
    }
}

// For each word, whether a bar lies between it and the word before it:
// in the gap between them on one line when the gap is wider than a
// blank, or after the first at the end of its line, or before the second
// at the start of its line. Text was cut out there.
std::vector<bool> Checker::bars_between(int page, const std::vector<const Word*>& words) const {
    std::vector<bool> out(words.size(), false);
    auto areas = areas_.find(page);
    if (areas == areas_.end()) return out;
    auto any_area = [&](auto&& test) {
        return std::any_of(areas->second.begin(), areas->second.end(), [&](const auto& a) { return test(a.first); });
    };
    auto on_line = [](const fz_rect& r, const fz_rect& w) {
        const float mid = (r.y0 + r.y1) / 2;
        return mid > w.y0 && mid < w.y1;
    };
    for (size_t k = 1; k < words.size(); ++k) {
        const fz_rect& a = words[k - 1]->rect;
        const fz_rect& b = words[k]->rect;
        const float height = std::min(a.y1 - a.y0, b.y1 - b.y0);
        const bool same_line = std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > height / 2 && b.x0 >= a.x1 - 1;
        if (same_line) {
            const fz_rect gap{a.x1, std::max(a.y0, b.y0), b.x0, std::min(a.y1, b.y1)};
            out[k] = gap.x1 - gap.x0 > height / 2 && any_area([&](const fz_rect& r) { return rects_overlap(r, gap); });
        } else {
            out[k] = any_area([&](const fz_rect& r) {
                return (on_line(r, a) && r.x1 > a.x1) || (on_line(r, b) && r.x0 < b.x0);
            });
        }
    }
    return out;
}

// A match made of the end of one word and the start of another that a
// bar separates: the words were not neighbours in the source, and the
// text the match spells never stood there. A match that begins and ends
// on whole words still counts, bar or not.
bool Checker::glued_across_bar(const Haystack& hay, const std::vector<bool>& barred, qsizetype at, qsizetype len) {
    const qsizetype end = at + len;
    const bool starts_inside = at > 0 && hay.text[at - 1] != QLatin1Char(' ');
    const bool ends_inside = end < hay.text.size() && hay.text[end] != QLatin1Char(' ');
    if (!starts_inside && !ends_inside) return false;
    const int first = hay.owner[size_t(at)], last = hay.owner[size_t(end - 1)];
    for (int k = first + 1; k <= last; ++k)
        if (barred[size_t(k)]) return true;
    return false;
}

namespace {

// Pages one thread reads at a time; threads take the next run of pages when
// done, so a slow page holds nobody else up.
constexpr int PAGES_PER_TAKE = 8;

int page_threads(int pages) {
    if (const int forced = g_verify_threads.load(); forced > 0) return forced;
    // Every MuPDF allocation takes one process-wide lock: past two threads
    // they mostly wait for each other (500 pages: 1 thread 0.85 s, 2 0.51 s,
    // 3 0.52 s, 4 0.56 s).
    return threads_for(pages, 2 * PAGES_PER_TAKE, 2);
}

}  // namespace

// The words of every page, the slowest part of the check, read on a few
// threads. A MuPDF document belongs to one thread, so each other thread
// opens the written file on its own. The hits are a set: the same whatever
// the split. A copy that does not open leaves its pages to the others; the
// error of the first page that fails is reported, as one thread would.
void page_texts(const QString& path, PdfDocument::Impl& main, const Checker& checker, int pages, HitSet& hits) {
    const int takes = (pages + PAGES_PER_TAKE - 1) / PAGES_PER_TAKE;
    std::vector<HitSet> found(static_cast<size_t>(takes));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(takes));
    std::atomic<int> next{0};
    auto work = [&](PdfDocument::Impl& impl) {
        for (int t = next++; t < takes; t = next++) {
            try {
                checker.page_texts(impl, t * PAGES_PER_TAKE, std::min(pages, (t + 1) * PAGES_PER_TAKE),
                                   found[size_t(t)]);
            } catch (...) {
                errors[size_t(t)] = std::current_exception();
            }
        }
    };
    auto on_a_copy = [&] {
        std::unique_ptr<PdfDocument> copy;
        try {
            copy = std::make_unique<PdfDocument>(path);
        } catch (...) {
            return;
        }
        work(*copy->impl());
    };
    run_on_threads(page_threads(pages), on_a_copy, [&] { work(main); });
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
    for (const HitSet& f : found) hits.insert(f.begin(), f.end());
}


}  // namespace verify_detail

void set_verify_threads_for_testing(int threads) { verify_detail::g_verify_threads.store(threads); }

}  // namespace core
