// Page text index (text layer or OCR), character ranges to rectangles, search.
#include "core/pdf_engine.h"

#include "core/pdf_internal.h"
#include "core/pdf_objects.h"

#include <QChar>

#include <algorithm>
#include <cmath>

namespace core::pdf_detail {

PageIndex join_words(const std::vector<RawWord>& words, bool from_ocr) {
    std::u32string text;
    PageIndex index;
    index.from_ocr = from_ocr;
    index.words.reserve(words.size());
    int offset = 0;
    for (size_t k = 0; k < words.size(); ++k) {
        const RawWord& w = words[k];
        if (k > 0) {
            const RawWord& prev = words[k - 1];
            const bool same_line = prev.block == w.block && prev.line == w.line;
            text.push_back(same_line ? U' ' : U'\n');
            ++offset;
        }
        const int start = offset;
        text += w.text;
        offset += int(w.text.size());
        index.words.push_back({start, offset, w.rect});
    }
    index.text = QString::fromUcs4(text.data(), qsizetype(text.size()));
    return index;
}

PageIndex join_sorted_words(std::vector<RawWord> words) {
    auto before = [](const RawWord& a, const RawWord& b) {
        if (a.block != b.block) return a.block < b.block;
        if (a.line != b.line) return a.line < b.line;
        return a.word < b.word;
    };
    // Words read off a page come in order already; the sort moves every one.
    if (!std::is_sorted(words.begin(), words.end(), before)) std::stable_sort(words.begin(), words.end(), before);
    return join_words(words, false);
}

}  // namespace core::pdf_detail

namespace core {

using namespace pdf_detail;

namespace {

RectT to_rect(fz_rect r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Words of a structured-text page: split at blanks inside each line.
// Plain traversal of MuPDF's structures: nothing here can throw a MuPDF error.
std::vector<RawWord> words_of(fz_stext_page* st) {
    std::vector<RawWord> words;
    int block_no = 0;
    for (fz_stext_block* b = st->first_block; b; b = b->next, ++block_no) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        int line_no = 0;
        for (fz_stext_line* ln = b->u.t.first_line; ln; ln = ln->next, ++line_no) {
            int word_no = 0;
            RawWord cur;
            fz_rect box = fz_empty_rect;
            auto flush = [&] {
                if (cur.text.empty()) return;
                cur.block = block_no;
                cur.line = line_no;
                cur.word = word_no++;
                cur.rect = to_rect(box);
                words.push_back(std::move(cur));
                cur = RawWord{};
                box = fz_empty_rect;
            };
            for (fz_stext_char* ch = ln->first_char; ch; ch = ch->next) {
                if (is_blank(char32_t(ch->c))) {
                    flush();
                    continue;
                }
                cur.text.push_back(char32_t(ch->c));
                box = fz_union_rect(box, fz_rect_from_quad(ch->quad));
            }
            flush();
        }
    }
    return words;
}

}  // namespace

namespace {

struct StextGuard {
    fz_context* ctx;
    fz_stext_page* st;
    ~StextGuard() { fz_drop_stext_page(ctx, st); }
};

// The structured text the index is built from. No ligatures kept (detectors
// need plain letters) and no clipping: text outside the visible box is still
// in the file and must be found.
fz_stext_page* index_stext(PdfDocument::Impl& impl, fz_page* page, int i, Drawn drawn = Drawn::CONTENTS) {
    const fz_stext_options opts{};
    return stext_of(impl, page, i, &opts, drawn);
}

int next_block(const std::vector<RawWord>& words) {
    int last = -1;
    for (const RawWord& w : words) last = std::max(last, w.block);
    return last + 1;
}

// What annotations hold but the page does not draw: the note of a sticky
// note, a highlight or a shape shows only when opened, a hidden form field
// keeps its value, yet both stay in the file and may name anyone. Each
// becomes a block of its own after the page's words, every word of it
// placed on the annotation, so a finding there frames the annotation.
// Comment boxes and form fields that are not hidden draw their text, which
// is read as drawn (a comb field's value is read whole too).
void append_note_words(PdfDocument::Impl& impl, int i, std::vector<RawWord>& words) {
    constexpr int HIDDEN = 2;  // annotation flag: never drawn nor printed
    const PdfObjects o(impl.ctx, impl.pdf);
    pdf_obj* page = o.page(i);
    pdf_obj* annots = o.get(page, "Annots");
    const int n = o.array_len(annots);
    int block = next_block(words);
    for (int k = 0; k < n; ++k) {
        pdf_obj* a = o.at(annots, k);
        if (o.kind(a) != PdfObjects::DICT) continue;
        const QString subtype = o.name(o.get(a, "Subtype"));
        if (subtype == u"Popup" || subtype == u"Link") continue;
        const bool drawn = !(o.to_int(o.get(a, "F")) & HIDDEN);
        // A comb field draws each character in a cell of its own, read as
        // single characters ("4 4 0 5 …"): no number is found there, so its
        // value is read whole as well.
        constexpr int COMB = 1 << 24;
        const bool comb = subtype == u"Widget" && o.name(o.inherited(a, "FT")) == u"Tx" &&
                          (o.to_int(o.inherited(a, "Ff")) & COMB);
        if (drawn && (subtype == u"Widget" || subtype == u"FreeText") && !comb) continue;
        const std::u32string note =
            o.text(subtype == u"Widget" ? o.inherited(a, "V") : o.get(a, "Contents")).toStdU32String();
        if (append_text_block(note, to_rect(o.annot_rect(page, a)), block, words)) ++block;
    }
}

// The structured text of one appearance stream run on its own, or null when
// it cannot be read (a broken stream shows nothing in any viewer either).
// `cookie` carries the page's time bound. C calls only.
fz_stext_page* appearance_stext(fz_context* ctx, pdf_document* pdf, pdf_obj* stm, pdf_obj* page_res,
                                fz_cookie* cookie) {
    fz_stext_page* st = nullptr;
    fz_device* dev = nullptr;
    pdf_processor* proc = nullptr;
    fz_var(st);
    fz_var(dev);
    fz_var(proc);
    fz_try(ctx) {
        pdf_obj* res = pdf_dict_get(ctx, stm, PDF_NAME(Resources));
        st = fz_new_stext_page(ctx, pdf_dict_get_rect(ctx, stm, PDF_NAME(BBox)));
        const fz_stext_options opts{};
        dev = fz_new_stext_device(ctx, st, &opts);
        proc = pdf_new_run_processor(ctx, dev, fz_identity, nullptr, nullptr, nullptr, cookie);
        pdf_process_contents(ctx, proc, pdf, res ? res : page_res, stm, cookie);
        pdf_close_processor(ctx, proc);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        pdf_drop_processor(ctx, proc);
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        fz_drop_stext_page(ctx, st);
        st = nullptr;
    }
    return st;
}

// Appearances the page does not draw: all of a hidden annotation's, and of
// a widget that belongs to no field (which other viewers still draw); the
// pressed (/D) and rolled-over (/R) looks of any annotation, and the states
// of its normal look it is not in. A reader sees them in another viewer, on
// a click or in the file, and they may hold text no other place has: like
// the notes, each word lies on the annotation, so a finding there takes the
// annotation away.
void append_appearance_words(PdfDocument::Impl& impl, int i, std::vector<RawWord>& words) {
    constexpr int INVISIBLE = 1, HIDDEN = 2;  // annotation flags MuPDF's drawing honours
    const PdfObjects o(impl.ctx, impl.pdf);
    pdf_obj* page = o.page(i);
    pdf_obj* annots = o.get(page, "Annots");
    const int n = o.array_len(annots);
    if (n == 0) return;
    pdf_obj* page_res = o.inherited(page, "Resources");
    PageTimer timer(impl.page_time_ms);
    int block = next_block(words);
    for (int k = 0; k < n; ++k) {
        pdf_obj* a = o.at(annots, k);
        pdf_obj* ap = o.get(a, "AP");
        if (o.kind(a) != PdfObjects::DICT || o.kind(ap) != PdfObjects::DICT) continue;
        const QString subtype = o.name(o.get(a, "Subtype"));
        if (subtype == u"Popup") continue;
        bool drawn = !(o.to_int(o.get(a, "F")) & (INVISIBLE | HIDDEN));
        if (subtype == u"Widget" && (!o.inherited(a, "FT") || !o.inherited(a, "T"))) drawn = false;
        const QByteArray state = o.bytes(o.get(a, "AS"));
        pdf_obj* shown = nullptr;  // the normal look MuPDF draws
        std::vector<pdf_obj*> streams;
        for (const char* key : {"N", "D", "R"}) {
            pdf_obj* look = o.get(ap, key);
            if (o.is_stream(look)) {
                if (key[0] == 'N') shown = look;
                streams.push_back(look);
            } else if (o.kind(look) == PdfObjects::DICT) {
                for (int s = 0; s < o.dict_len(look); ++s) {
                    pdf_obj* v = o.value_at(look, s);
                    if (!o.is_stream(v)) continue;
                    if (key[0] == 'N' && o.key_at(look, s) == state) shown = v;
                    streams.push_back(v);
                }
            }
        }
        // Texts already read: the note or value read above, the look the
        // page draws, and each one added, so the usual copies of one text
        // in every look add nothing.
        std::vector<std::u32string> seen;
        for (pdf_obj* note : {o.get(a, "Contents"), o.inherited(a, "V")}) {
            std::u32string all, word;
            for (char32_t c : o.text(note).toStdU32String()) {
                if (!is_blank(c)) {
                    word.push_back(c);
                } else if (!word.empty()) {
                    all += word + U' ';
                    word.clear();
                }
            }
            if (!word.empty()) all += word + U' ';
            if (!all.empty()) seen.push_back(all);
        }
        auto text_of = [&](pdf_obj* stm, std::vector<RawWord>* out) {
            fz_stext_page* st = appearance_stext(impl.ctx, impl.pdf, stm, page_res, &timer.cookie);
            if (!st) return std::u32string();
            StextGuard guard{impl.ctx, st};
            std::u32string all;
            for (RawWord& w : words_of(st)) {
                all += w.text;
                all.push_back(U' ');
                if (out) out->push_back(std::move(w));
            }
            return all;
        };
        if (drawn && shown) seen.push_back(text_of(shown, nullptr));
        const fz_rect r = o.annot_rect(page, a);
        for (pdf_obj* stm : streams) {
            if (drawn && stm == shown) continue;
            std::vector<RawWord> found;
            const std::u32string text = text_of(stm, &found);
            if (timer.expired()) raise(QStringLiteral("Przekroczono limit czasu odczytu tekstu strony %1.").arg(i + 1));
            if (found.empty() || std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
            seen.push_back(text);
            for (RawWord& w : found) {
                w.block += block;
                w.rect = to_rect(r);
                words.push_back(std::move(w));
            }
            block = next_block(words);
        }
    }
}

// The words of the page's contents, then those its annotations and widgets
// draw (a comment box, a stamp, a filled form field): the reader sees them on
// the page, so they are searched like the rest; then the notes of comments.
// The contents come first and alone decide whether a page is a scan, as
// page_text() does.
std::vector<RawWord> with_annotation_words(PdfDocument::Impl& impl, fz_page* page, int i,
                                           std::vector<RawWord> words) {
    StextGuard st{impl.ctx, index_stext(impl, page, i, Drawn::ANNOTATIONS)};
    const int after = next_block(words);
    for (RawWord& w : words_of(st.st)) {
        w.block += after;
        words.push_back(std::move(w));
    }
    append_note_words(impl, i, words);
    append_appearance_words(impl, i, words);
    append_link_words(PdfObjects(impl.ctx, impl.pdf), i, words);
    return words;
}

// A character MuPDF could not map to Unicode (a font without a usable
// ToUnicode map gives U+FFFD, private-use codes or control codes).
bool is_unmapped(char32_t c) { return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF) || c < 0x20; }

// The words of a scan's own text layer that OCR did not read in the same
// place: a few typed words on a scanned page (a case number, a name added
// later) or text laid invisibly over the picture are in the file whatever
// the picture shows, so they are searched too. A word OCR read alike where
// it stands is left out, so it is not found twice; words of characters
// MuPDF could not map are left out as noise.
void append_text_layer_words(PdfDocument::Impl& impl, int i, std::vector<RawWord>& words) {
    PageGuard page{impl.ctx, impl.load_page(i)};
    StextGuard st{impl.ctx, index_stext(impl, page.page, i)};
    std::vector<QString> read;
    read.reserve(words.size());
    for (const RawWord& w : words) read.push_back(QString::fromStdU32String(w.text).toCaseFolded());
    const size_t ocr_words = words.size();
    auto area = [](const RectT& r) { return std::max(0.0f, r.x1 - r.x0) * std::max(0.0f, r.y1 - r.y0); };
    auto read_alike = [&](const RawWord& w) {
        const QString text = QString::fromStdU32String(w.text).toCaseFolded();
        for (size_t k = 0; k < ocr_words; ++k) {
            if (read[k] != text) continue;
            const RectT& o = words[k].rect;
            const RectT cut{std::max(o.x0, w.rect.x0), std::max(o.y0, w.rect.y0), std::min(o.x1, w.rect.x1),
                            std::min(o.y1, w.rect.y1)};
            if (area(cut) * 2 >= std::min(area(o), area(w.rect))) return true;
        }
        return false;
    };
    const int after = next_block(words);
    for (RawWord& w : words_of(st.st)) {
        if (std::any_of(w.text.begin(), w.text.end(), is_unmapped) || read_alike(w)) continue;
        w.block += after;
        words.push_back(std::move(w));
    }
}

// True when the page holds more than 40 code points of text (trimmed, as
// PdfDocument::page_text() gives it): is_page_scanned() answers no for such
// a page without looking further, so its text layer is indexed.
bool text_rules_out_scan(fz_context* ctx, fz_stext_page* st) {
    fz_buffer* buf = nullptr;
    MuError err;
    fz_var(buf);
    fz_try(ctx) { buf = fz_new_buffer_from_stext_page(ctx, st); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    struct BufferGuard {
        fz_context* ctx;
        fz_buffer* buf;
        ~BufferGuard() { fz_drop_buffer(ctx, buf); }
    } guard{ctx, buf};
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx, buf, &data);
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(n)).trimmed().toUcs4().size() > 40;
}

// Whether the text layer is mostly characters MuPDF could not map (a font
// without a usable ToUnicode map gives U+FFFD or private-use codes): the
// page shows readable text, but nothing in this layer can be found, so it
// is read by OCR like a scan. Plain traversal, nothing can throw.
bool text_is_unreadable(fz_stext_page* st) {
    int total = 0, unmapped = 0;
    for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* ln = b->u.t.first_line; ln; ln = ln->next)
            for (fz_stext_char* ch = ln->first_char; ch; ch = ch->next) {
                const int c = ch->c;
                if (is_blank(char32_t(c))) continue;
                ++total;
                if (is_unmapped(char32_t(c))) ++unmapped;
            }
    }
    return unmapped >= 10 && unmapped * 2 > total;
}

}  // namespace

const PageIndex& PdfDocument::build_index(int i, OcrRecognizer* ocr, bool force) {
    if (!force) {
        auto it = index_cache_.find(i);
        if (it != index_cache_.end()) return it->second;
    }
    if (!ocr) return index_cache_[i] = _build_index_text(i);
    // A page is extracted once: its text both settles whether it is a scan
    // (or unreadable) and, when it is not, makes the index. Only a page with
    // little text goes on to the full test (images in its resources).
    PageIndex index;
    bool scanned = false;
    {
        PageGuard page{impl_->ctx, impl_->load_page(i)};
        StextGuard st{impl_->ctx, index_stext(*impl_, page.page, i)};
        scanned = text_is_unreadable(st.st) || (!text_rules_out_scan(st.ctx, st.st) && is_page_scanned(i));
        if (!scanned) index = join_sorted_words(with_annotation_words(*impl_, page.page, i, words_of(st.st)));
    }
    if (scanned) index = _build_index_ocr(i, ocr);
    return index_cache_[i] = std::move(index);
}

const PageIndex& PdfDocument::_keep_index(int i, PageIndex index) { return index_cache_[i] = std::move(index); }

PageIndex PdfDocument::_build_index_text(int i) {
    PageGuard page{impl_->ctx, impl_->load_page(i)};
    StextGuard st{impl_->ctx, index_stext(*impl_, page.page, i)};
    return join_sorted_words(with_annotation_words(*impl_, page.page, i, words_of(st.st)));
}

PageIndex PdfDocument::_build_index_ocr(int i, OcrRecognizer* ocr) {
    const double z = ocr->zoom();
    const RenderedPage png = render_png(i, z);
    const std::vector<OcrToken> tokens = ocr->recognize(png.png);
    std::vector<RawWord> words;
    words.reserve(tokens.size());
    for (const OcrToken& t : tokens) {
        RawWord w;
        w.block = t.block;
        w.line = t.line;
        w.text = t.text.toStdU32String();
        w.rect = {float(t.x0 / z), float(t.y0 / z), float(t.x1 / z), float(t.y1 / z)};
        words.push_back(std::move(w));
    }
    append_text_layer_words(*impl_, i, words);
    append_note_words(*impl_, i, words);
    append_appearance_words(*impl_, i, words);
    append_link_words(PdfObjects(impl_->ctx, impl_->pdf), i, words);
    return join_words(words, true);
}

std::vector<RectT> PdfDocument::rects_for_range(const PageIndex& index, int start, int end) {
    std::vector<const WordSpan*> hit;
    for (const WordSpan& w : index.words)
        if (w.start < end && start < w.end) hit.push_back(&w);
    if (hit.empty()) return {};
    // Ties of the rounded top edge go to the even tenth (default rounding mode).
    auto row = [](const WordSpan* w) { return std::nearbyint(double(w->rect.y0) * 10.0) / 10.0; };
    std::stable_sort(hit.begin(), hit.end(), [&](const WordSpan* a, const WordSpan* b) {
        const double ra = row(a), rb = row(b);
        if (ra != rb) return ra < rb;
        return a->rect.x0 < b->rect.x0;
    });
    struct Group {
        float first_y0;
        RectT box;
    };
    std::vector<Group> groups;
    for (const WordSpan* w : hit) {
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group& g) { return std::fabs(g.first_y0 - w->rect.y0) < 3.0f; });
        if (g == groups.end()) {
            groups.push_back({w->rect.y0, w->rect});
        } else {
            g->box = {std::min(g->box.x0, w->rect.x0), std::min(g->box.y0, w->rect.y0),
                      std::max(g->box.x1, w->rect.x1), std::max(g->box.y1, w->rect.y1)};
        }
    }
    std::vector<RectT> out;
    out.reserve(groups.size());
    for (const Group& g : groups)
        out.push_back({g.box.x0 - 0.5f, g.box.y0 - 0.5f, g.box.x1 + 0.5f, g.box.y1 + 0.5f});
    return out;
}

namespace {

// One search into a caller's buffer; MuPDF's error goes to err.
int search_into(fz_context* ctx, fz_stext_page* st, const char* needle, fz_quad* quads, int cap, MuError* err) {
    int n = 0;
    fz_var(n);
    fz_try(ctx) { n = fz_search_stext_page(ctx, st, needle, nullptr, quads, cap); }
    fz_catch(ctx) { mu_record(ctx, err); }
    return n;
}

}  // namespace

std::vector<RectT> PdfDocument::search_rects(int i, const QString& needle) {
    PageGuard page{impl_->ctx, impl_->load_page(i)};
    const QByteArray utf8 = needle.toUtf8();
    std::vector<RectT> out;
    // The same text MuPDF's page search would build, but under the page time
    // bound; then what annotations and widgets draw, as the index has it.
    for (Drawn drawn : {Drawn::CONTENTS, Drawn::ANNOTATIONS}) {
        StextGuard st{impl_->ctx, stext_of(*impl_, page.page, i, nullptr, drawn)};
        // Grow the hit buffer until MuPDF reports fewer hits than it holds.
        for (int cap = 256;; cap *= 4) {
            std::vector<fz_quad> quads(static_cast<size_t>(cap));
            MuError err;
            const int n = search_into(impl_->ctx, st.st, utf8.constData(), quads.data(), cap, &err);
            mu_raise(err);
            if (n < cap || cap >= (1 << 16)) {
                for (int k = 0; k < n; ++k) out.push_back(to_rect(fz_rect_from_quad(quads[size_t(k)])));
                break;
            }
        }
    }
    return out;
}

std::vector<RectT> PdfDocument::search_rects_any(int i, const QString& needle, OcrRecognizer* ocr) {
    const QString trimmed = needle.trimmed();
    if (trimmed.isEmpty()) return {};
    if (!is_page_scanned(i)) {
        std::vector<RectT> hits = search_rects(i, trimmed);
        if (!hits.empty()) return hits;
    }
    const PageIndex& index = build_index(i, ocr);
    if (index.text.isEmpty()) return {};

    // One code point in, one code point out: positions stay index offsets.
    std::u32string hay = index.text.toStdU32String();
    for (char32_t& c : hay) c = QChar::toLower(c);
    std::u32string pattern;
    for (char32_t c : trimmed.toStdU32String()) {
        if (QChar::isSpace(c)) {
            if (!pattern.empty() && pattern.back() != U' ') pattern.push_back(U' ');
        } else {
            pattern.push_back(QChar::toLower(c));
        }
    }
    while (!pattern.empty() && pattern.back() == U' ') pattern.pop_back();
    if (pattern.empty()) return {};

    std::vector<RectT> out;
    auto add = [&](size_t from, size_t to) {
        for (const RectT& r : rects_for_range(index, int(from), int(to))) out.push_back(r);
    };
    auto add_all = [&](const std::u32string& what) {
        for (size_t p = hay.find(what); p != std::u32string::npos;
             p = hay.find(what, p + std::max<size_t>(1, what.size())))
            add(p, p + what.size());
    };
    add_all(pattern);
    // Tesseract's Polish model has no "@": an address typed with one stands on
    // a scan with "Q©", "Q", "©" or "G" in its place, a blank after it at times.
    if (out.empty() && index.from_ocr && pattern.find(U'@') != std::u32string::npos) {
        for (const std::u32string sign : {U"q©", U"q", U"©", U"g", U"q© ", U"q ", U"© ", U"g "}) {
            std::u32string misread;
            for (char32_t c : pattern) {
                if (c == U'@') misread += sign;
                else misread.push_back(c);
            }
            add_all(misread);
            if (!out.empty()) return out;
        }
    }
    if (!out.empty() || pattern.find(U' ') == std::u32string::npos) return out;

    // Line-break pass: the words in order, separated by any run of whitespace.
    std::vector<std::u32string> parts;
    for (size_t a = 0; a <= pattern.size();) {
        size_t b = pattern.find(U' ', a);
        if (b == std::u32string::npos) b = pattern.size();
        parts.push_back(pattern.substr(a, b - a));
        a = b + 1;
    }
    auto match_at = [&](size_t p) -> size_t {  // end of a match starting at p, or npos
        size_t q = p;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) {
                const size_t ws = q;
                while (q < hay.size() && QChar::isSpace(hay[q])) ++q;
                if (q == ws) return std::u32string::npos;
            }
            if (hay.compare(q, parts[k].size(), parts[k]) != 0) return std::u32string::npos;
            q += parts[k].size();
        }
        return q;
    };
    for (size_t p = 0; p < hay.size();) {
        const size_t e = match_at(p);
        if (e == std::u32string::npos) {
            ++p;
        } else {
            add(p, e);
            p = e;
        }
    }
    return out;
}

}  // namespace core
