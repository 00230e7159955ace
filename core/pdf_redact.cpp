// True redaction: MuPDF removes the text and blanks the image pixels under
// each accepted area, then we paint the bars and draw their labels on top.
#include "core/pdf_engine.h"

#include "core/fonts.h"
#include "core/pdf_image_blank.h"
#include "core/pdf_internal.h"
#include "core/pdf_objects.h"
#include "core/pdf_page_writer.h"
#include "core/pdf_redact_internal.h"
#include "core/text_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace core {

using namespace pdf_detail;

namespace {

struct Area {
    RectT rect;
    Rgb fill;
};

struct Label {
    RectT rect;
    QString text;
    Rgb color;
    QString token;
};

RectT normalised(RectT r) {
    return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

QString label_for(const Finding& f, const RedactionStyle& style, const QString& mode) {
    if (f.custom_label && !f.custom_label->isEmpty()) return *f.custom_label;
    if (mode != QStringLiteral("label")) return {};
    if (style.use_pseudonym && !f.label.isEmpty()) return f.label;
    return style.label_text;
}

// Filter state shared with MuPDF's content filter; C data only.
struct FilterState {
    const fz_rect* areas;  // display space
    int count;
    fz_rect bounds;        // union of the areas
    fz_matrix page_ctm;    // page space -> display space
};

// A character goes when the middle of its box (advance by ascender-
// descender, less a tenth of its width and height on every side) overlaps an
// area: the rule of MuPDF's own redaction, so neighbours whose boxes merely
// graze an area stay.
int drop_text(fz_context*, void* opaque, int*, int, fz_matrix trm, fz_matrix ctm, fz_rect bbox) {
    const FilterState* s = static_cast<const FilterState*>(opaque);
    const float dx = (bbox.x1 - bbox.x0) * 0.1f, dy = (bbox.y1 - bbox.y0) * 0.1f;
    const fz_rect core_box{bbox.x0 + dx, bbox.y0 + dy, bbox.x1 - dx, bbox.y1 - dy};
    const fz_rect r = fz_transform_rect(core_box, fz_concat(fz_concat(trm, ctm), s->page_ctm));
    if (!rects_overlap(r, s->bounds)) return 0;
    for (int k = 0; k < s->count; ++k)
        if (rects_overlap(r, s->areas[k])) return 1;
    return 0;
}

// Images under an area lose the covered pixels in the same pass.
fz_image* note_image(fz_context* ctx, void* opaque, fz_matrix ctm, const char* name, fz_image* image) {
    const FilterState* s = static_cast<const FilterState*>(opaque);
    return redact_image_for_filter(ctx, name, image, fz_concat(ctm, s->page_ctm), s->areas, s->count);
}

// MuPDF's filter keeps a text position it has not written yet (a pending Td,
// or the width of removed glyphs) from one text object into the next: after
// a text object whose glyphs all went, the next line was written at the sum
// of both offsets, far from where the source put it. An explicit identity
// text matrix right after every BT clears that state in the filter and draws
// the same, since BT starts from the identity anyway. The content is run
// once through MuPDF's own writer with its BT operator wrapped to add it.
//
// The same pass takes the replacement texts (/ActualText, /Alt, /E) out of
// the marked content written inline: MuPDF's extraction, and so detection,
// never reads them, but other readers copy them instead of the glyphs, and
// they stayed word for word when the glyphs they stand for went.
struct OriginPass {
    fz_buffer* out = nullptr;
    void (*write_BT)(fz_context*, pdf_processor*) = nullptr;
    void (*write_Tm)(fz_context*, pdf_processor*, float, float, float, float, float, float) = nullptr;
    void (*write_BDC)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;
};
thread_local OriginPass t_origin;

constexpr const char ORIGIN_TAIL[] = "BT\n1 0 0 1 0 0 Tm\n";

void bt_with_origin(fz_context* ctx, pdf_processor* proc) {
    t_origin.write_BT(ctx, proc);
    proc->op_Tm(ctx, proc, 1, 0, 0, 1, 0, 0);
}

// An identity matrix just after our own adds nothing: running a stream
// through twice (a form drawn by several pages) leaves it as after once.
void tm_once(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    if (a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0) {
        unsigned char* data = nullptr;
        const size_t n = fz_buffer_storage(ctx, t_origin.out, &data);
        const size_t tail = sizeof ORIGIN_TAIL - 1;
        if (n >= tail && memcmp(data + n - tail, ORIGIN_TAIL, tail) == 0) return;
    }
    t_origin.write_Tm(ctx, proc, a, b, c, d, e, f);
}

void bdc_without_replacement_text(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw,
                                  pdf_obj* cooked) {
    const bool inline_dict = pdf_is_dict(ctx, raw) && !pdf_is_indirect(ctx, raw);
    if (!inline_dict || !(pdf_dict_get(ctx, raw, PDF_NAME(ActualText)) || pdf_dict_get(ctx, raw, PDF_NAME(Alt)) ||
                          pdf_dict_get(ctx, raw, PDF_NAME(E)))) {
        t_origin.write_BDC(ctx, proc, tag, raw, cooked);
        return;
    }
    pdf_obj* plain = pdf_copy_dict(ctx, raw);
    fz_try(ctx) {
        pdf_dict_del(ctx, plain, PDF_NAME(ActualText));
        pdf_dict_del(ctx, plain, PDF_NAME(Alt));
        pdf_dict_del(ctx, plain, PDF_NAME(E));
        t_origin.write_BDC(ctx, proc, tag, plain, plain);
    }
    fz_always(ctx) { pdf_drop_obj(ctx, plain); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

size_t pdf_detail::after_comment(const unsigned char* p, size_t n, size_t i) noexcept {
    while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
    return i;
}

size_t pdf_detail::after_string(const unsigned char* p, size_t n, size_t i) noexcept {
    int depth = 0;
    for (; i < n; ++i) {
        if (p[i] == '\\') ++i;
        else if (p[i] == '(') ++depth;
        else if (p[i] == ')' && --depth == 0) break;
    }
    return i + 1;
}

namespace {

// Operators that may stand between BT and the Tm that places a text object
// without the filter writing or moving anything of the text.
bool keeps_text_place(const unsigned char* w, size_t n) {
    static const char* const ops[] = {"Tf", "Tr", "Tc", "Tw", "Tz", "TL", "Ts", "w",  "g",   "G",
                                      "rg", "RG", "k",  "K",  "cs", "CS", "sc", "SC", "scn", "SCN"};
    for (const char* op : ops)
        if (std::strlen(op) == n && std::memcmp(op, w, n) == 0) return true;
    return false;
}

// Whether the content needs the pass above: when it names a replacement
// text, or needs the identity text matrix after its BTs — not when every
// text object sets its own matrix with Tm before it moves or shows anything,
// since that Tm clears the filter's leftover state just as well. Anything
// unclear (an inline image, a text object placed relatively) says yes. A
// plain scan of the bytes, no calls.
bool needs_rewrite(const unsigned char* p, size_t n) noexcept {
    bool awaiting_tm = false;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (is_pdf_space(c)) {
            ++i;
        } else if (c == '%') {
            i = after_comment(p, n, i);
        } else if (c == '(') {
            i = after_string(p, n, i);
        } else if (c == '<' && i + 1 < n && p[i + 1] == '<') {
            i += 2;
        } else if (c == '<') {
            while (i < n && p[i] != '>') ++i;
            ++i;
        } else if (c == '/') {
            const size_t start = ++i;
            while (i < n && !is_pdf_space(p[i]) && !is_pdf_delimiter(p[i])) ++i;
            const std::string_view name(reinterpret_cast<const char*>(p + start), i - start);
            if (name == "ActualText" || name == "Alt" || name == "E") return true;
        } else if (is_pdf_delimiter(c)) {
            ++i;
        } else {
            const size_t start = i;
            while (i < n && !is_pdf_space(p[i]) && !is_pdf_delimiter(p[i])) ++i;
            const unsigned char* w = p + start;
            const size_t len = i - start;
            if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) continue;  // a number
            if (len == 2 && ((w[0] == 'B' && w[1] == 'I') || (w[0] == 'I' && w[1] == 'D'))) return true;
            if (awaiting_tm) {
                if (len == 2 && w[0] == 'T' && w[1] == 'm') awaiting_tm = false;
                else if (!keeps_text_place(w, len)) return true;
            } else if (len == 2 && w[0] == 'B' && w[1] == 'T') {
                awaiting_tm = true;
            }
        }
    }
    return awaiting_tm;
}

}  // namespace

fz_buffer* pdf_detail::with_text_origins(fz_context* ctx, pdf_document* pdf, pdf_obj* stm, pdf_obj* res) {
    // Most content needs no rewriting: then its bytes, as they are, serve.
    fz_buffer* as_is = nullptr;
    fz_stream* in = nullptr;
    fz_var(as_is);
    fz_var(in);
    fz_try(ctx) {
        in = pdf_open_contents_stream(ctx, pdf, stm);
        as_is = fz_read_all(ctx, in, 4096);
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, as_is, &data);
        if (needs_rewrite(data, len)) {
            fz_drop_buffer(ctx, as_is);
            as_is = nullptr;
        }
    }
    fz_always(ctx) { fz_drop_stream(ctx, in); }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, as_is);  // unreadable as bytes: the full pass below decides
        as_is = nullptr;
    }
    if (as_is) return as_is;

    fz_buffer* out = fz_new_buffer(ctx, 4096);
    pdf_processor* proc = nullptr;
    fz_var(proc);
    fz_try(ctx) {
        proc = pdf_new_buffer_processor(ctx, out, 0);
        t_origin.out = out;
        t_origin.write_BT = proc->op_BT;
        t_origin.write_Tm = proc->op_Tm;
        t_origin.write_BDC = proc->op_BDC;
        proc->op_BT = bt_with_origin;
        proc->op_Tm = tm_once;
        proc->op_BDC = bdc_without_replacement_text;
        pdf_process_contents(ctx, proc, pdf, res, stm, nullptr);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        pdf_drop_processor(ctx, proc);
        t_origin = OriginPass{};
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    return out;
}

namespace {

// Marked content may name its property list in the resources (/Span /MC0
// BDC) instead of writing it inline: the replacement texts go from those
// too. C calls only (called inside fz_try).
void drop_named_replacement_texts(fz_context* ctx, pdf_obj* res) {
    pdf_obj* props = pdf_dict_get(ctx, res, PDF_NAME(Properties));
    for (int i = 0, n = pdf_dict_len(ctx, props); i < n; ++i) {
        pdf_obj* p = pdf_dict_get_val(ctx, props, i);
        if (!pdf_is_dict(ctx, p)) continue;
        pdf_dict_del(ctx, p, PDF_NAME(ActualText));
        pdf_dict_del(ctx, p, PDF_NAME(Alt));
        pdf_dict_del(ctx, p, PDF_NAME(E));
    }
}

// Gets the forms of a page ready for the filter, through nested forms:
// each form's content gets the text origins above, and its /Matrix moves
// into the content. MuPDF's filter places the text of a form with the
// form's /Matrix applied after the drawing's CTM instead of before it, so
// text in a scaled form (diagrams pasted by word processors) was tested far
// from where it shows and stayed under the bars. Moving the matrix into the
// content (cm, then the box as a clip, as a viewer applies them) and leaving
// the identity as /Matrix draws the same and lets the filter see the true
// places. Named replacement texts leave each form's resources on the way.
// C calls only (called inside fz_try).
void prepare_forms(fz_context* ctx, pdf_document* pdf, pdf_obj* res, int depth, int* budget) {
    pdf_obj* xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    const int n = pdf_dict_len(ctx, xobjects);
    for (int i = 0; i < n && *budget > 0; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)) || !pdf_is_stream(ctx, x))
            continue;
        if (pdf_mark_obj(ctx, x)) continue;  // a form drawing itself
        --*budget;
        fz_buffer* body = nullptr;
        fz_buffer* neu = nullptr;
        fz_var(body);
        fz_var(neu);
        fz_try(ctx) {
            pdf_obj* own_res = pdf_dict_get(ctx, x, PDF_NAME(Resources));
            drop_named_replacement_texts(ctx, own_res);
            body = with_text_origins(ctx, pdf, x, own_res ? own_res : res);
            const fz_matrix m = pdf_dict_get_matrix(ctx, x, PDF_NAME(Matrix));
            if (m.a != 1 || m.b != 0 || m.c != 0 || m.d != 1 || m.e != 0 || m.f != 0) {
                const fz_rect bbox = pdf_dict_get_rect(ctx, x, PDF_NAME(BBox));
                neu = fz_new_buffer(ctx, fz_buffer_storage(ctx, body, nullptr) + 128);
                fz_append_printf(ctx, neu, "q %g %g %g %g %g %g cm %g %g %g %g re W n\n", m.a, m.b, m.c, m.d, m.e,
                                 m.f, bbox.x0, bbox.y0, bbox.x1 - bbox.x0, bbox.y1 - bbox.y0);
                fz_append_buffer(ctx, neu, body);
                fz_append_string(ctx, neu, "\nQ\n");
                pdf_update_stream(ctx, pdf, x, neu, 0);
                pdf_dict_put_rect(ctx, x, PDF_NAME(BBox), fz_transform_rect(bbox, m));
                pdf_dict_del(ctx, x, PDF_NAME(Matrix));
            } else {
                pdf_update_stream(ctx, pdf, x, body, 0);
            }
            if (depth < 16) prepare_forms(ctx, pdf, own_res, depth + 1, budget);
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, neu);
            fz_drop_buffer(ctx, body);
            pdf_unmark_obj(ctx, x);
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
}

// The areas (in the space that paints with a pattern) moved onto the
// pattern's one cell: a cell repeats every XStep and YStep, so each repeat
// an area meets counts against the cell, the area moved back by as many
// steps. Writes at most `room` of them to `out` (when not null) and returns
// how many there are, or room + 1 when they are more or cannot be counted.
int areas_on_cell(const fz_rect* areas, int count, fz_matrix to_pattern, fz_rect cell, float xs, float ys,
                  fz_rect* out, int room) {
    int total = 0;
    for (int k = 0; k < count; ++k) {
        const fz_rect b = fz_transform_rect(areas[k], to_pattern);
        if (!(xs > 0) || !(ys > 0) || !std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) ||
            !std::isfinite(b.y1))
            return room + 1;
        const double i0 = std::ceil((b.x0 - cell.x1) / xs), i1 = std::floor((b.x1 - cell.x0) / xs);
        const double j0 = std::ceil((b.y0 - cell.y1) / ys), j1 = std::floor((b.y1 - cell.y0) / ys);
        if (i1 < i0 || j1 < j0) continue;
        if ((i1 - i0 + 1) * (j1 - j0 + 1) > room - total) return room + 1;
        for (double i = i0; i <= i1; ++i)
            for (double j = j0; j <= j1; ++j, ++total)
                if (out) out[total] = fz_translate_rect(b, float(-i * xs), float(-j * ys));
    }
    return total;
}

// Tiling patterns paint with content of their own, which MuPDF's filter
// copies as it is: text and pictures of a pattern cell under an area stayed
// in the file (a browser's print draws many images as patterns). A pattern
// one of whose repeats lies under an area gets a filtered copy in its place
// in `patterns`; where the repeats are too many to list, everything of the
// cell goes. `areas` are in the space of the content painting with it.
// C calls only (called inside fz_try).
void filter_pattern(fz_context* ctx, pdf_document* pdf, pdf_obj* patterns, int i, const fz_rect* areas, int count,
                    int depth, int* budget);

// Every pattern of the resources `res` so, for the patterns a cell paints
// with.
void filter_patterns(fz_context* ctx, pdf_document* pdf, pdf_obj* res, const fz_rect* areas, int count, int depth,
                     int* budget) {
    pdf_obj* patterns = pdf_dict_get(ctx, res, PDF_NAME(Pattern));
    for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i)
        filter_pattern(ctx, pdf, patterns, i, areas, count, depth, budget);
}

void filter_pattern(fz_context* ctx, pdf_document* pdf, pdf_obj* patterns, int i, const fz_rect* areas, int count,
                    int depth, int* budget) {
    constexpr int MAX_REPEATS = 256;
    pdf_obj* pat = pdf_dict_get_val(ctx, patterns, i);
    if (count <= 0 || *budget <= 0) return;
    if (pdf_dict_get_int(ctx, pat, PDF_NAME(PatternType)) != 1 || !pdf_is_stream(ctx, pat)) return;
    const fz_matrix to_pattern = fz_invert_matrix(pdf_dict_get_matrix(ctx, pat, PDF_NAME(Matrix)));
    const fz_rect cell = pdf_dict_get_rect(ctx, pat, PDF_NAME(BBox));
    const float xs = fabsf(pdf_dict_get_real(ctx, pat, PDF_NAME(XStep)));
    const float ys = fabsf(pdf_dict_get_real(ctx, pat, PDF_NAME(YStep)));
    const int total = areas_on_cell(areas, count, to_pattern, cell, xs, ys, nullptr, MAX_REPEATS);
    if (total == 0) return;               // no repeat of the cell lies under an area
    if (pdf_mark_obj(ctx, pat)) return;  // a pattern painting with itself
    --*budget;
    fz_rect* cell_areas = nullptr;
    fz_buffer* buf = nullptr;
    pdf_processor* writer = nullptr;
    pdf_processor* filter_proc = nullptr;
    pdf_obj* new_res = nullptr;
    pdf_obj* dict = nullptr;
    pdf_obj* copy = nullptr;
    fz_var(cell_areas);
    fz_var(buf);
    fz_var(writer);
    fz_var(filter_proc);
    fz_var(new_res);
    fz_var(dict);
    fz_var(copy);
    fz_try(ctx) {
        int m = 1;
        if (total > MAX_REPEATS) {
            cell_areas = fz_malloc_struct_array(ctx, 1, fz_rect);
            cell_areas[0] = cell;
        } else {
            cell_areas = fz_malloc_struct_array(ctx, total, fz_rect);
            m = areas_on_cell(areas, count, to_pattern, cell, xs, ys, cell_areas, total);
        }
        fz_rect bounds = cell_areas[0];
        for (int k = 1; k < m; ++k) bounds = fz_union_rect(bounds, cell_areas[k]);
        FilterState state{cell_areas, m, bounds, fz_identity};
        pdf_filter_options filter;
        memset(&filter, 0, sizeof filter);
        filter.opaque = &state;
        filter.text_filter = drop_text;
        filter.image_filter = note_image;
        filter.recurse = 1;
        filter.instance_forms = 1;
        filter.sanitize = 1;
        pdf_obj* old_res = pdf_dict_get(ctx, pat, PDF_NAME(Resources));
        new_res = pdf_new_dict(ctx, pdf, 1);
        buf = fz_new_buffer(ctx, 1024);
        writer = pdf_new_buffer_processor(ctx, buf, 0);
        filter_proc = pdf_new_filter_processor(ctx, pdf, writer, old_res, new_res, -1, fz_identity, &filter);
        pdf_process_contents(ctx, filter_proc, pdf, old_res, pat, nullptr);
        pdf_close_processor(ctx, filter_proc);
        pdf_close_processor(ctx, writer);
        // A copy: other pages may paint with the same pattern.
        dict = pdf_copy_dict(ctx, pat);
        pdf_dict_del(ctx, dict, PDF_NAME(Filter));
        pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
        pdf_dict_put(ctx, dict, PDF_NAME(Resources), new_res);
        copy = pdf_add_stream(ctx, pdf, buf, dict, 0);
        pdf_dict_put(ctx, patterns, pdf_dict_get_key(ctx, patterns, i), copy);
        if (depth < 8) filter_patterns(ctx, pdf, new_res, cell_areas, m, depth + 1, budget);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, copy);
        pdf_drop_obj(ctx, dict);
        pdf_drop_obj(ctx, new_res);
        pdf_drop_processor(ctx, filter_proc);
        pdf_drop_processor(ctx, writer);
        fz_drop_buffer(ctx, buf);
        fz_free(ctx, cell_areas);
        pdf_unmark_obj(ctx, pat);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// The patterns of the contents the line-art pass walked (the page's, the
// forms' drawn once). Where a content paints with a pattern only by filling
// paths, only the parts of the areas inside those paths count: the repeat
// of the cell beside the one painted is no picture's edge to cut.
// C calls only (called inside fz_try).
void filter_walked_patterns(fz_context* ctx, pdf_document* pdf, const PageWalk& walk, const fz_rect* areas,
                            int count, int* budget) {
    if (count == 0 || walk.contents_n == 0) return;
    fz_rect* local = nullptr;
    fz_var(local);
    fz_try(ctx) {
        local = fz_malloc_struct_array(ctx, size_t(count), fz_rect);
        for (int c = 0; c < walk.contents_n; ++c) {
            const WalkedContent& content = walk.contents[c];
            const fz_matrix to_user = fz_invert_matrix(content.to_display);
            pdf_obj* patterns = pdf_dict_get(ctx, content.res, PDF_NAME(Pattern));
            for (int i = 0, n = pdf_dict_len(ctx, patterns); i < n; ++i) {
                pdf_obj* pat = pdf_dict_get_val(ctx, patterns, i);
                // Where the content paints with it: anywhere when one of its
                // paintings has no known place, or the pass saw none.
                fz_rect painted = fz_empty_rect;
                for (int p = 0; p < walk.painted.n; ++p)
                    if (pdf_objcmp_resolve(ctx, walk.painted.paints[p].pattern, pat) == 0)
                        painted = fz_union_rect(painted, walk.painted.paints[p].box);
                if (fz_is_empty_rect(painted)) painted = fz_infinite_rect;
                int m = 0;
                for (int k = 0; k < count; ++k) {
                    const fz_rect part = fz_intersect_rect(areas[k], painted);
                    if (!fz_is_empty_rect(part)) local[m++] = fz_transform_rect(part, to_user);
                }
                filter_pattern(ctx, pdf, patterns, i, local, m, 0, budget);
            }
        }
    }
    fz_always(ctx) { fz_free(ctx, local); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

void pdf_detail::filter_page(PdfDocument::Impl& impl, int page_i, const std::vector<fz_rect>& rects, std::set<int>* replaced) {
    const PdfObjects objects(impl.ctx, impl.pdf);
    const std::set<int> before = replaced ? xobjects_of_page(objects, page_i) : std::set<int>{};
    const fz_rect* list = rects.data();
    const int count = int(rects.size());
    fz_rect bounds = fz_empty_rect;
    if (!rects.empty()) {
        bounds = rects.front();
        for (const fz_rect& r : rects) bounds = fz_union_rect(bounds, r);
    }
    FilterState state{list, count, bounds, fz_identity};
    PageWalk walk{};
    McidPrints marked_before{}, marked_after{};
    FilterState* sp = &state;

    PageGuard page{impl.ctx, impl.load_page(page_i)};
    fz_context* ctx = impl.ctx;
    pdf_document* pdf = impl.pdf;
    fz_page* fzpage = page.page;
    MuError err;
    fz_buffer* own = nullptr;
    pdf_obj* own_ref = nullptr;
    fz_var(own);
    fz_var(own_ref);
    fz_var(walk);
    fz_var(marked_before);
    fz_var(marked_after);
    fz_try(ctx) {
        pdf_page* pp = pdf_page_from_fz_page(ctx, fzpage);
        pdf_page_transform(ctx, pp, nullptr, &sp->page_ctm);
        // MuPDF rewrites the content stream in place; a stream that other
        // pages share would lose its text on those pages too. So the page
        // gets a copy of its own first, with the text origins above.
        pdf_obj* contents = pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents));
        pdf_obj* resources = pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Resources));
        if (contents) {
            own = with_text_origins(ctx, pdf, contents, resources);
            own_ref = pdf_add_stream(ctx, pdf, own, nullptr, 0);
            pdf_dict_put(ctx, pp->obj, PDF_NAME(Contents), own_ref);
        }
        // What the structure tree says of each piece of marked content,
        // compared after the filter.
        const bool tagged = own_ref && count > 0 && pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/StructTreeRoot");
        if (tagged) mcid_prints(ctx, pdf, pp->obj, own_ref, resources, &marked_before);
        int budget = 10000;  // forms looked at on this page, against files that fan out without end
        drop_named_replacement_texts(ctx, resources);
        prepare_forms(ctx, pdf, resources, 0, &budget);
        pdf_filter_options filter;
        memset(&filter, 0, sizeof filter);
        filter.opaque = sp;
        filter.text_filter = drop_text;
        filter.image_filter = note_image;
        filter.recurse = 1;
        filter.instance_forms = 1;  // a form shared with other pages is cut for this page only
        filter.sanitize = 1;
        pdf_filter_page_contents(ctx, pdf, pp, &filter);
        drop_covered_line_art(ctx, pdf, pp->obj, list, count, sp->page_ctm, &walk);
        filter_walked_patterns(ctx, pdf, walk, list, count, &budget);
        if (tagged) {
            mcid_prints(ctx, pdf, pp->obj, pdf_dict_get(ctx, pp->obj, PDF_NAME(Contents)),
                        pdf_dict_get_inheritable(ctx, pp->obj, PDF_NAME(Resources)), &marked_after);
            drop_changed_replacement_texts(ctx, pdf, marked_before, marked_after);
        }
    }
    fz_always(ctx) {
        free_mcid_prints(ctx, marked_before);
        free_mcid_prints(ctx, marked_after);
        free_page_walk(ctx, walk);
        pdf_drop_obj(ctx, own_ref);
        fz_drop_buffer(ctx, own);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    impl.filtered_pages.insert(page_i);
    if (!replaced) return;
    const std::set<int> after = xobjects_of_page(objects, page_i);
    for (int num : before)
        if (!after.count(num)) replaced->insert(num);
}

namespace {

void redact_areas(PdfDocument::Impl& impl, int page_i, const std::vector<Area>& areas, std::set<int>* replaced) {
    std::vector<fz_rect> rects;
    rects.reserve(areas.size());
    for (const Area& a : areas) rects.push_back(fz_make_rect(a.rect.x0, a.rect.y0, a.rect.x1, a.rect.y1));
    if (!rects.empty()) filter_page(impl, page_i, rects, replaced);
}

void draw_label(PdfDocument::Impl& impl, PageWriter& writer, const Label& label) {
    const double w = double(label.rect.width());
    const double h = double(label.rect.height());
    const std::vector<QString> lines = split_paragraphs(label.text);
    const int chars = int(label.text.toUcs4().size());
    double fs = label_font_size(w, h, chars);
    // The size above guesses the width from the character count; when the
    // real text is wider than the bar, shrink it (not below 5 points) rather
    // than lose the label or run it over the neighbouring text.
    fz_font* font = measuring_font(impl, font_path(label.token));
    double widest = 0;
    for (const QString& line : lines) widest = std::max(widest, text_length(impl.ctx, font, line, fs));
    if (widest > w && widest > 0) fs = std::max(5.0, fs * w / widest * 0.999);

    TextBox box;
    box.box = RectT{label.rect.x0, label.rect.y0 - 0.5f, label.rect.x1, label.rect.y1 + 0.5f};
    box.lines = lines;
    box.font_size = fs;
    box.color = label.color;
    box.token = label.token;
    box.centred = true;
    writer.text_box(box);  // a label that does not fit is left out; the bar stays plain
}

}  // namespace

void PdfDocument::apply_redactions(const std::vector<Finding>& findings, const RedactionStyle& style) {
    if (!impl_ || !impl_->doc) raise(QStringLiteral("Dokument jest zamknięty."));
    std::vector<int> order;
    std::map<int, std::vector<const Finding*>> by_page;
    for (const Finding& f : findings) {
        if (!f.accepted) continue;
        auto [it, added] = by_page.try_emplace(f.page);
        if (added) order.push_back(f.page);
        it->second.push_back(&f);
    }

    std::set<int> replaced;
    for (int page : order) {
        impl_->check_page(page);
        std::vector<Area> areas;
        std::vector<Label> labels;
        for (const Finding* f : by_page[page]) {
            const Rgb fill = f->custom_fill.value_or(style.fill);
            const QString mode = f->custom_mode.value_or(style.mode);
            const Rgb text_color = f->custom_text_color.value_or(style.text_color);
            const QString token = f->custom_fontname.value_or(style.fontname);
            const QString text = label_for(*f, style, mode);
            for (const RectT& r : f->rects) {
                const RectT rect = normalised(r);
                areas.push_back({rect, fill});
                if (!text.isEmpty()) labels.push_back({rect, text, text_color, token});
            }
        }
        redact_areas(*impl_, page, areas, &replaced);

        PageWriter writer(*impl_, page);
        for (const Area& a : areas) writer.fill(a.rect, a.fill);
        for (const Label& l : labels) draw_label(*impl_, writer, l);
        writer.commit();
    }
    if (!order.empty()) drop_undrawn_resources(*impl_, replaced);
}

}  // namespace core
