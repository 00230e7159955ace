#include "core/pdf_verify.h"

#include "core/pdf_engine.h"
#include "core/pdf_internal.h"
#include "core/pdf_objects.h"
#include "core/worker_threads.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <map>
#include <set>
#include <tuple>

namespace core {

using namespace pdf_detail;

namespace {

std::atomic<int> g_skip_page{-1};
std::atomic<int> g_verify_threads{0};

// Separates words; never part of one (as in the page index).
bool is_blank(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

struct Word {
    QString folded;  // normalised for matching
    fz_rect rect = fz_empty_rect;
    std::u32string chars;           // as extracted, one per centre
    std::vector<fz_point> centres;  // of each character
};

// A word as the comparisons see it; also undoes the stand-ins MuPDF's
// extraction uses for characters of the fonts we embed (soft hyphen for
// '-', Greek question mark for ';').
QString fold_word(QString w) {
    w.replace(QChar(0x00AD), QLatin1Char('-'));
    w.replace(QChar(0x037E), QLatin1Char(';'));
    return normalized_for_match(w);
}

bool inside(const fz_point& p, const fz_rect& r) { return p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1; }

fz_rect to_fz(const RectT& r) {
    return fz_make_rect(std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1));
}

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

// The label a bar carries, as the redaction draws it.
QString bar_label(const Finding& f, const RedactionStyle& style) {
    if (f.custom_label && !f.custom_label->isEmpty()) return *f.custom_label;
    if (f.custom_mode.value_or(style.mode) != QStringLiteral("label")) return {};
    if (style.use_pseudonym && !f.label.isEmpty()) return f.label;
    return style.label_text;
}

std::set<QString> tokens_of(const QString& text) {
    std::set<QString> out;
    QString cur;
    for (char32_t c : text.toStdU32String()) {
        if (is_blank(c)) {
            if (!cur.isEmpty()) out.insert(fold_word(cur));
            cur.clear();
        } else {
            cur += QString::fromStdU32String(std::u32string(1, c));
        }
    }
    if (!cur.isEmpty()) out.insert(fold_word(cur));
    return out;
}

// Words joined by one blank, with the word each character belongs to.
struct Haystack {
    QString text;
    std::vector<int> owner;
    explicit Haystack(const std::vector<const QString*>& words) {
        for (size_t k = 0; k < words.size(); ++k) {
            if (k) {
                text += QLatin1Char(' ');
                owner.push_back(int(k));  // a blank belongs to the word after it
            }
            text += *words[k];
            owner.insert(owner.end(), size_t(words[k]->size()), int(k));
        }
    }
};

// Hashed pairs of neighbouring characters: a text holds a needle only if it
// holds every pair of it, which rules most needles out of a page at once.
using PairSet = std::vector<bool>;
inline size_t pair_hash(QChar a, QChar b) { return (size_t(a.unicode()) * 131u + b.unicode()) & 0xFFFFu; }

PairSet pairs_of(const QString& text) {
    PairSet set(0x10000, false);
    for (qsizetype k = 1; k < text.size(); ++k) set[pair_hash(text[k - 1], text[k])] = true;
    return set;
}

struct Needle {
    QString text;
    Category category;
    std::vector<size_t> pairs;
    Needle(QString t, Category c) : text(std::move(t)), category(c) {
        for (qsizetype k = 1; k < text.size(); ++k) pairs.push_back(pair_hash(text[k - 1], text[k]));
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
    bool may_be_in(const PairSet& set) const {
        return std::all_of(pairs.begin(), pairs.end(), [&](size_t p) { return set[p]; });
    }
};

using HitSet = std::set<std::tuple<int, int, int>>;

class Checker {
public:
    Checker(PdfDocument::Impl& impl, const std::vector<Finding>& findings, const VerifyOptions& options,
            std::optional<Channel> forced)
        : impl_(impl), o_(impl.ctx, impl.pdf), forced_(forced) {
        std::map<QString, Category> seen;
        for (const Finding& f : findings) {
            if (!f.accepted) {
                for (const RectT& r : f.rects) kept_[f.page].push_back(to_fz(r));
                continue;
            }
            for (const RectT& r : f.rects) areas_[f.page].push_back({to_fz(r), f.category});
            const QString label = bar_label(f, options.style);
            if (!label.isEmpty()) {
                // A long label may be broken inside a word: any piece of it counts.
                std::u32string joined;
                for (char32_t c : label.toStdU32String())
                    if (!is_blank(c)) joined.push_back(c);
                labels_[f.page].insert(fold_word(QString::fromStdU32String(joined)));
            }
            const QString n = normalized_for_match(f.text);
            if (n.size() >= 3 && seen.emplace(n, f.category).second) needles_.emplace_back(n, f.category);
        }
        if (options.footer.enabled) footer_ = tokens_of(options.footer.text);
    }

    void run() {
        run_objects();
        page_texts(impl_, 0, o_.page_count(), hits_);
    }

    // Everything but the words of the pages: metadata, bookmarks, structure,
    // form fields, annotations and every object of the file.
    void run_objects() {
        pdf_obj* trailer = o_.trailer();
        pdf_obj* root = o_.get(trailer, "Root");
        if (pdf_obj* info = o_.get(trailer, "Info"); o_.kind(info) == 1) {
            strings(info, -1, Channel::INFO, 0);
            visit(info);
        }
        if (pdf_obj* dests = o_.get(root, "Dests"); o_.kind(dests) == 1) {
            const int n = o_.dict_len(dests);  // older files name their link targets by these keys
            for (int i = 0; i < n; ++i) check(QString::fromLatin1(o_.key_at(dests, i)), -1, Channel::LINK);
        }
        if (pdf_obj* outlines = o_.get(root, "Outlines"); o_.kind(outlines) == 1) outline(outlines);
        if (pdf_obj* tree = o_.get(root, "StructTreeRoot"); o_.kind(tree) == 1) structure(tree, -1, 0);
        if (pdf_obj* form = o_.get(root, "AcroForm"); o_.kind(form) == 1)
            if (pdf_obj* fields = o_.get(form, "Fields"); o_.kind(fields) == 2) {
                const int n = o_.array_len(fields);
                for (int i = 0; i < n; ++i) field(o_.at(fields, i), 0);
            }
        const int pages = o_.page_count();
        for (int i = 0; i < pages; ++i) annotations(i);
        all_objects();
    }

    // The words of pages [from, to) of `impl`: this checker's file, or a copy
    // of it opened by another thread. Read-only on the checker, so several
    // threads may call it at once, each with its own copy and hit set.
    void page_texts(PdfDocument::Impl& impl, int from, int to, HitSet& out) const {
        for (int i = from; i < to; ++i) page_text(impl, i, out);
    }

    void add_to(HitSet& hits) const { hits.insert(hits_.begin(), hits_.end()); }

private:
    void hit(int page, std::optional<Category> c, Channel ch) { hit_into(hits_, page, c, ch); }
    void hit_into(HitSet& out, int page, std::optional<Category> c, Channel ch) const {
        out.insert({page, c ? int(*c) : -1, int(forced_.value_or(ch))});
    }

    // Every needle the text holds reports a hit.
    void check(const QString& text, int page, Channel ch) {
        if (text.isEmpty() || needles_.empty()) return;
        const QString hay = normalized_for_match(text);
        for (const Needle& n : needles_)
            if (hay.contains(n.text)) hit(page, n.category, ch);
    }
    void check_bytes(const QByteArray& bytes, int page, Channel ch) {
        if (bytes.isEmpty() || needles_.empty()) return;
        if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE")) {
            const bool be = bytes.startsWith("\xFE\xFF");
            QString s;
            for (qsizetype k = 2; k + 1 < bytes.size(); k += 2) {
                const auto a = uchar(bytes[k]), b = uchar(bytes[k + 1]);
                s += QChar(be ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
            }
            check(s, page, ch);
            return;
        }
        check(QString::fromUtf8(bytes), page, ch);
    }

    void visit(pdf_obj* obj) {
        if (const int n = o_.num(obj)) visited_.insert(n);
    }

    // Strings of a dictionary or array and of its direct parts (indirect
    // parts are objects of their own and are read on their own).
    void strings(pdf_obj* obj, int page, Channel ch, int depth) {
        if (depth > 32) return;
        const int k = o_.kind(obj);
        if (k == 3) {
            check(o_.text(obj), page, ch);
        } else if (k == 2) {
            const int n = o_.array_len(obj);
            for (int i = 0; i < n; ++i)
                if (pdf_obj* v = o_.at(obj, i); !o_.num(v)) strings(v, page, ch, depth + 1);
        } else if (k == 1) {
            // A character collection's /Registry and /Ordering ("Adobe",
            // "Identity", "Japan1") name a font's glyph set: fixed words the
            // fonts need as they are, not text of the document.
            const bool collection = o_.get(obj, "Registry") && o_.get(obj, "Ordering") && o_.get(obj, "Supplement");
            const bool go_to = o_.name(o_.get(obj, "S")).startsWith(QStringLiteral("GoTo"));
            const int n = o_.dict_len(obj);
            for (int i = 0; i < n; ++i) {
                auto [key, v] = o_.entry(obj, i);
                if (collection && (key == QStringLiteral("Registry") || key == QStringLiteral("Ordering"))) continue;
                if (key == QStringLiteral("Dest") || (go_to && key == QStringLiteral("D"))) target(v, page);
                Channel sub = ch;
                if (key == QStringLiteral("JS")) {
                    sub = Channel::SCRIPT;
                    if (o_.is_stream(v)) check_bytes(o_.stream(v), page, sub);
                } else if (key == QStringLiteral("URI")) {
                    sub = Channel::LINK;
                }
                if (!o_.num(v)) strings(v, page, sub, depth + 1);
            }
        }
    }

    // A link's or bookmark's target given by name (a string, or a name in
    // older files); an explicit place carries no text.
    void target(pdf_obj* dest, int page) {
        const int k = o_.kind(dest);
        if (k == PdfObjects::STRING) check(o_.text(dest), page, Channel::LINK);
        else if (k == PdfObjects::NAME) check(o_.name(dest), page, Channel::LINK);
    }

    void outline(pdf_obj* parent) {
        std::vector<pdf_obj*> todo{parent};
        std::set<int> seen;
        while (!todo.empty()) {
            pdf_obj* item = todo.back();
            todo.pop_back();
            const int num = o_.num(item);
            if (num && !seen.insert(num).second) continue;  // a cycle
            if (item != parent) {
                check(o_.text(o_.get(item, "Title")), -1, Channel::OUTLINE);
                target(o_.get(item, "Dest"), -1);
                strings(o_.get(item, "A"), -1, Channel::LINK, 0);
                visit(item);
            }
            for (const char* key : {"First", "Next"})
                if (pdf_obj* next = o_.get(item, key); o_.kind(next) == 1 && seen.size() < 1000000) todo.push_back(next);
        }
    }

    void structure(pdf_obj* node, int page, int depth) {
        if (depth > 256) return;
        const int num = o_.num(node);
        if (num && !structure_seen_.insert(num).second) return;
        if (pdf_obj* pg = o_.get(node, "Pg"); o_.kind(pg) == 1) page = o_.page_of(pg);
        for (const char* key : {"Alt", "ActualText", "E", "T"}) check(o_.text(o_.get(node, key)), page, Channel::STRUCTURE);
        visit(node);
        pdf_obj* kids = o_.get(node, "K");
        const int k = o_.kind(kids);
        if (k == 1) {
            structure(kids, page, depth + 1);
        } else if (k == 2) {
            const int n = o_.array_len(kids);
            for (int i = 0; i < n; ++i)
                if (pdf_obj* kid = o_.at(kids, i); o_.kind(kid) == 1) structure(kid, page, depth + 1);
        }
    }

    void field(pdf_obj* f, int depth) {
        if (depth > 64 || o_.kind(f) != 1) return;
        const int num = o_.num(f);
        if (num && !field_seen_.insert(num).second) return;
        visit(f);
        for (const char* key : {"V", "DV", "Opt"}) strings(o_.get(f, key), -1, Channel::FORM, 0);
        if (pdf_obj* kids = o_.get(f, "Kids"); o_.kind(kids) == 2) {
            const int n = o_.array_len(kids);
            for (int i = 0; i < n; ++i) field(o_.at(kids, i), depth + 1);
        }
    }

    void annotations(int i) {
        pdf_obj* annots = o_.get(o_.page(i), "Annots");
        if (o_.kind(annots) != 2) return;
        const int n = o_.array_len(annots);
        for (int k = 0; k < n; ++k) {
            pdf_obj* a = o_.at(annots, k);
            if (o_.kind(a) != 1) continue;
            for (const char* key : {"Contents", "T", "RC", "Subj"})
                check(o_.text(o_.get(a, key)), i, Channel::ANNOTATION);
            for (const char* key : {"V", "DV", "Opt"}) strings(o_.get(a, key), i, Channel::FORM, 0);
            target(o_.get(a, "Dest"), i);
            strings(o_.get(a, "A"), i, Channel::LINK, 0);
            if (o_.name(o_.get(a, "Subtype")) == QStringLiteral("FileAttachment"))
                strings(o_.get(a, "FS"), i, Channel::ATTACHMENT, 0);
            visit(a);
        }
    }

    // Every object of the file: what the walks above did not read, embedded
    // files, XMP and script streams.
    void all_objects() {
        const int n = o_.xref_len();
        for (int num = 1; num < n; ++num) {
            pdf_obj* obj = o_.load(num);
            if (!obj) continue;
            const LoadedObject drop{o_, obj};
            if (o_.kind(obj) != 1 && o_.kind(obj) != 2 && o_.kind(obj) != 3) continue;
            const QString type = o_.kind(obj) == 1 ? o_.name(o_.get(obj, "Type")) : QString();
            if (o_.is_stream(obj)) {
                const QString subtype = o_.name(o_.get(obj, "Subtype"));
                if (type == QStringLiteral("Metadata") || subtype == QStringLiteral("XML"))
                    check_bytes(o_.stream(obj), -1, Channel::XMP);
                else if (type == QStringLiteral("EmbeddedFile"))
                    check_bytes(o_.stream(obj), -1, Channel::ATTACHMENT);
            }
            if (visited_.count(num)) continue;
            Channel ch = Channel::OTHER;
            if (type == QStringLiteral("Filespec")) ch = Channel::ATTACHMENT;
            else if (type == QStringLiteral("Annot")) ch = Channel::ANNOTATION;
            strings(obj, -1, ch, 0);
        }
    }

    bool ours(int page, const Word& w, const fz_rect& bounds) const {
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
    bool only_label_under(int page, const Word& w, const fz_rect& r) const {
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
    static bool glued_labels(const std::set<QString>& labels, const QString& word) {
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

    void page_text(PdfDocument::Impl& impl, int i, HitSet& out) const {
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
    std::vector<bool> bars_between(int page, const std::vector<const Word*>& words) const {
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
    static bool glued_across_bar(const Haystack& hay, const std::vector<bool>& barred, qsizetype at, qsizetype len) {
        const qsizetype end = at + len;
        const bool starts_inside = at > 0 && hay.text[at - 1] != QLatin1Char(' ');
        const bool ends_inside = end < hay.text.size() && hay.text[end] != QLatin1Char(' ');
        if (!starts_inside && !ends_inside) return false;
        const int first = hay.owner[size_t(at)], last = hay.owner[size_t(end - 1)];
        for (int k = first + 1; k <= last; ++k)
            if (barred[size_t(k)]) return true;
        return false;
    }

    PdfDocument::Impl& impl_;
    PdfObjects o_;
    std::optional<Channel> forced_;
    std::vector<Needle> needles_;
    std::map<int, std::vector<std::pair<fz_rect, Category>>> areas_;
    std::map<int, std::vector<fz_rect>> kept_;
    std::map<int, std::set<QString>> labels_;
    std::set<QString> footer_;
    std::set<int> visited_, structure_seen_, field_seen_;
    HitSet hits_;
};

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

// Offsets just past each "%%EOF" marker but the last: where earlier
// revisions of an incrementally updated file end.
std::vector<qsizetype> earlier_revision_ends(const QByteArray& bytes) {
    std::vector<qsizetype> ends;
    for (qsizetype at = bytes.indexOf("%%EOF"); at >= 0; at = bytes.indexOf("%%EOF", at + 5)) ends.push_back(at + 5);
    if (!ends.empty()) ends.pop_back();
    if (ends.size() > 32) ends.erase(ends.begin(), ends.end() - 32);
    return ends;
}

// Checks the file as it stood at an earlier revision.
void check_revision(const QByteArray& bytes, qsizetype end, const std::vector<Finding>& findings,
                    const VerifyOptions& options, std::set<std::tuple<int, int, int>>& hits) {
    PdfDocument::Impl impl;
    fz_context* ctx = impl.ctx;
    fz_stream* stm = nullptr;
    pdf_document* pdf = nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const size_t len = size_t(end);
    MuError err;
    fz_var(stm);
    fz_var(pdf);
    fz_try(ctx) {
        stm = fz_open_memory(ctx, data, len);
        pdf = pdf_open_document_with_stream(ctx, stm);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    if (err.failed || !pdf) return;  // not a readable revision: nothing more to learn
    impl.pdf = pdf;
    impl.doc = &pdf->super;
    try {
        Checker checker(impl, findings, options, Channel::REVISION);
        checker.run();
        checker.add_to(hits);
    } catch (const PdfError&) {
        // An unreadable part of an old revision is no remnant we can name.
    }
}

}  // namespace

QString channel_key(Channel c) {
    switch (c) {
    case Channel::PAGE_TEXT: return QStringLiteral("page_text");
    case Channel::AREA: return QStringLiteral("area");
    case Channel::ANNOTATION: return QStringLiteral("annotation");
    case Channel::FORM: return QStringLiteral("form");
    case Channel::OUTLINE: return QStringLiteral("outline");
    case Channel::LINK: return QStringLiteral("link");
    case Channel::STRUCTURE: return QStringLiteral("structure");
    case Channel::INFO: return QStringLiteral("info");
    case Channel::XMP: return QStringLiteral("xmp");
    case Channel::ATTACHMENT: return QStringLiteral("attachment");
    case Channel::SCRIPT: return QStringLiteral("script");
    case Channel::OTHER: return QStringLiteral("other");
    case Channel::REVISION: return QStringLiteral("revision");
    }
    return QStringLiteral("other");
}

QString channel_label(Channel c) {
    switch (c) {
    case Channel::PAGE_TEXT: return QStringLiteral("tekst strony");
    case Channel::AREA: return QStringLiteral("tekst pod zaczernieniem");
    case Channel::ANNOTATION: return QStringLiteral("adnotacja");
    case Channel::FORM: return QStringLiteral("pole formularza");
    case Channel::OUTLINE: return QStringLiteral("zakładka");
    case Channel::LINK: return QStringLiteral("odnośnik");
    case Channel::STRUCTURE: return QStringLiteral("tekst zastępczy struktury");
    case Channel::INFO: return QStringLiteral("informacje o dokumencie");
    case Channel::XMP: return QStringLiteral("metadane XMP");
    case Channel::ATTACHMENT: return QStringLiteral("załącznik");
    case Channel::SCRIPT: return QStringLiteral("skrypt");
    case Channel::OTHER: return QStringLiteral("inny obiekt pliku");
    case Channel::REVISION: return QStringLiteral("wcześniejsza wersja pliku");
    }
    return QStringLiteral("inny obiekt pliku");
}

VerifyResult verify_output(const QString& path, const std::vector<Finding>& findings, const VerifyOptions& options) {
    std::set<std::tuple<int, int, int>> hits;
    {
        PdfDocument doc(path);
        Checker checker(*doc.impl(), findings, options, std::nullopt);
        checker.run_objects();
        checker.add_to(hits);
        page_texts(path, *doc.impl(), checker, doc.page_count(), hits);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Nie można odczytać pliku %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    for (qsizetype end : earlier_revision_ends(bytes)) check_revision(bytes, end, findings, options, hits);

    VerifyResult result;
    for (const auto& [page, cat, ch] : hits) {
        VerifyHit h;
        h.page = page;
        if (cat >= 0) h.category = static_cast<Category>(cat);
        h.channel = static_cast<Channel>(ch);
        result.hits.push_back(h);
    }
    return result;
}

QString verify_summary(const VerifyResult& result) {
    QStringList lines;
    for (const VerifyHit& h : result.hits) {
        const QString where = h.page >= 0 ? QStringLiteral("Strona %1").arg(h.page + 1) : QStringLiteral("Dokument");
        const QString what = h.category ? category_value(*h.category) : QStringLiteral("dane");
        lines << QStringLiteral("%1: %2 (%3)").arg(where, what, channel_label(h.channel));
    }
    return lines.join(QLatin1Char('\n'));
}

QString verify_failure_message(const VerifyResult& result) {
    return QStringLiteral("Wykryto pozostałości danych:\n") + verify_summary(result);
}

namespace {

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

void set_verify_threads_for_testing(int threads) { g_verify_threads.store(threads); }

}  // namespace core
