#pragma once
// Private to the check of a written file (pdf_verify*.cpp) and the redaction
// step (pdf_redaction_step.cpp): words and the texts searched for in them,
// and the checker that reads every place of a file that can carry text.

#include "core/pdf_verify.h"

#include "core/pdf_engine.h"
#include "core/pdf_internal.h"
#include "core/pdf_objects.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace core::verify_detail {

// Separates words; never part of one (as in the page index).
inline bool is_blank(char32_t c) {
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
QString fold_word(QString w);

inline bool inside(const fz_point& p, const fz_rect& r) {
    return p.x > r.x0 && p.x < r.x1 && p.y > r.y0 && p.y < r.y1;
}

fz_rect to_fz(const RectT& r);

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

PairSet pairs_of(const QString& text);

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
    // pdf_verify_match.cpp
    Checker(PdfDocument::Impl& impl, const std::vector<Finding>& findings, const VerifyOptions& options,
            std::optional<Channel> forced);

    void run() {
        run_objects();
        page_texts(impl_, 0, o_.page_count(), hits_);
    }

    // pdf_verify_objects.cpp
    void run_objects();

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

    // pdf_verify_match.cpp
    void check(const QString& text, int page, Channel ch);
    void check_bytes(const QByteArray& bytes, int page, Channel ch);

    void visit(pdf_obj* obj) {
        if (const int n = o_.num(obj)) visited_.insert(n);
    }

    // pdf_verify_objects.cpp: the file's objects.
    void strings(pdf_obj* obj, int page, Channel ch, int depth);
    void target(pdf_obj* dest, int page);
    void outline(pdf_obj* parent);
    void structure(pdf_obj* node, int page, int depth);
    void field(pdf_obj* f, int depth);
    void field_values(pdf_obj* f, int page);
    void annotations(int i);
    void all_objects();

    // pdf_verify_pages.cpp: the words of the pages.
    bool ours(int page, const Word& w, const fz_rect& bounds) const;
    bool only_label_under(int page, const Word& w, const fz_rect& r) const;
    static bool glued_labels(const std::set<QString>& labels, const QString& word);
    void page_text(PdfDocument::Impl& impl, int i, HitSet& out) const;
    std::vector<bool> bars_between(int page, const std::vector<const Word*>& words) const;
    static bool glued_across_bar(const Haystack& hay, const std::vector<bool>& barred, qsizetype at, qsizetype len);

    PdfDocument::Impl& impl_;
    pdf_detail::PdfObjects o_;
    std::optional<Channel> forced_;
    std::vector<Needle> needles_;
    std::map<int, std::vector<std::pair<fz_rect, Category>>> areas_;
    std::map<int, std::vector<fz_rect>> kept_;
    std::map<int, std::set<QString>> labels_;
    std::set<QString> footer_;
    std::set<int> visited_, structure_seen_, field_seen_;
    HitSet hits_;
};

// The words of every page, on a few threads (pdf_verify_pages.cpp).
void page_texts(const QString& path, PdfDocument::Impl& main, const Checker& checker, int pages, HitSet& hits);

}  // namespace core::verify_detail
