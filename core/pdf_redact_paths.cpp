// Line art under the bars. MuPDF's content filter in this version removes
// text and image pixels only: a signature drawn as vector strokes, or text a
// printer driver turned into outlines, stayed in the content beneath the
// bar, where any editor lifts the bar off it. A painted path whose whole box
// lies inside one area goes; a path that reaches outside it (a table's rule,
// a frame, a background) stays, as do clipping paths, which shape what
// follows them.
#include "core/pdf_redact_internal.h"
#include <algorithm>

#include <cstring>

namespace core::pdf_detail {
namespace {

enum PathOp : unsigned char { OP_M, OP_L, OP_C, OP_V, OP_Y, OP_H, OP_RE };

struct PathStep {
    unsigned char op;
    float v[6];
};

using Op0 = void (*)(fz_context*, pdf_processor*);

// The painting operators, in the order of PAINTS below.
enum Paint { P_S, P_s, P_F, P_f, P_fstar, P_B, P_Bstar, P_b, P_bstar, P_n, PAINT_COUNT };

constexpr int MAX_DEPTH = 256;  // nested q; deeper levels are counted only
constexpr int MAX_FORMS = 256;  // drawings of forms looked into per page

// State of one pass; C data only, as MuPDF calls back into it between its
// own fz_try frames. One pass runs at a time on a thread.
struct PathPass {
    const fz_rect* areas;
    int count;
    fz_matrix to_display;  // the stream's user space at its start -> display space
    fz_matrix ctm;         // current user space -> the stream's at its start
    // The tiling patterns that fill and stroke now, if any.
    pdf_obj* fill_pattern;
    pdf_obj* stroke_pattern;
    struct Saved {
        fz_matrix ctm;
        pdf_obj* fill_pattern;
        pdf_obj* stroke_pattern;
    } stack[MAX_DEPTH];
    int depth;
    int lost;  // q levels past MAX_DEPTH
    PathStep* steps;
    int n, cap;
    bool has_box;
    fz_rect box;  // display space
    Op0 clip;     // W or W* awaiting the painting operator
    int dropped;
    // Forms the stream draws, with the CTM at their Do.
    pdf_obj* forms[MAX_FORMS];
    fz_matrix form_ctm[MAX_FORMS];
    int forms_n;
    PatternPaints* painted;  // where the stream paints with a pattern
    // The buffer processor's own operators, which write.
    Op0 q, Q, h, W, Wstar;
    Op0 paints[PAINT_COUNT];
    void (*cm)(fz_context*, pdf_processor*, float, float, float, float, float, float);
    void (*m)(fz_context*, pdf_processor*, float, float);
    void (*l)(fz_context*, pdf_processor*, float, float);
    void (*c)(fz_context*, pdf_processor*, float, float, float, float, float, float);
    void (*v)(fz_context*, pdf_processor*, float, float, float, float);
    void (*y)(fz_context*, pdf_processor*, float, float, float, float);
    void (*re)(fz_context*, pdf_processor*, float, float, float, float);
    void (*Do_form)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
    void (*sc_pattern)(fz_context*, pdf_processor*, const char*, pdf_pattern*, int, float*);
    void (*SC_pattern)(fz_context*, pdf_processor*, const char*, pdf_pattern*, int, float*);
    void (*cs)(fz_context*, pdf_processor*, const char*, fz_colorspace*);
    void (*CS)(fz_context*, pdf_processor*, const char*, fz_colorspace*);
    void (*sc_color)(fz_context*, pdf_processor*, int, float*);
    void (*SC_color)(fz_context*, pdf_processor*, int, float*);
    void (*g)(fz_context*, pdf_processor*, float);
    void (*G)(fz_context*, pdf_processor*, float);
    void (*rg)(fz_context*, pdf_processor*, float, float, float);
    void (*RG)(fz_context*, pdf_processor*, float, float, float);
    void (*k)(fz_context*, pdf_processor*, float, float, float, float);
    void (*K)(fz_context*, pdf_processor*, float, float, float, float);
    void (*Tj)(fz_context*, pdf_processor*, char*, size_t);
    void (*TJ)(fz_context*, pdf_processor*, pdf_obj*);
    void (*squote)(fz_context*, pdf_processor*, char*, size_t);
    void (*dquote)(fz_context*, pdf_processor*, float, float, char*, size_t);
    void (*BI)(fz_context*, pdf_processor*, fz_image*, const char*);
    void (*Do_image)(fz_context*, pdf_processor*, const char*, fz_image*);
};

thread_local PathPass* t_pass = nullptr;

void add_point(PathPass& s, float x, float y) {
    const fz_point p = fz_transform_point(fz_make_point(x, y), fz_concat(s.ctm, s.to_display));
    if (!s.has_box) {
        s.box = fz_rect{p.x, p.y, p.x, p.y};
        s.has_box = true;
    } else {
        s.box.x0 = std::min(s.box.x0, p.x);
        s.box.y0 = std::min(s.box.y0, p.y);
        s.box.x1 = std::max(s.box.x1, p.x);
        s.box.y1 = std::max(s.box.y1, p.y);
    }
}

void record(fz_context* ctx, unsigned char op, float a0 = 0, float a1 = 0, float a2 = 0, float a3 = 0, float a4 = 0,
            float a5 = 0) {
    PathPass& s = *t_pass;
    if (s.n == s.cap) {
        const int cap = s.cap ? s.cap * 2 : 64;
        s.steps = static_cast<PathStep*>(fz_realloc(ctx, s.steps, sizeof(PathStep) * size_t(cap)));
        s.cap = cap;
    }
    s.steps[s.n++] = PathStep{op, {a0, a1, a2, a3, a4, a5}};
    switch (op) {
    case OP_M:
    case OP_L: add_point(s, a0, a1); break;
    case OP_C:
        add_point(s, a0, a1);
        add_point(s, a2, a3);
        add_point(s, a4, a5);
        break;
    case OP_V:
    case OP_Y:
        add_point(s, a0, a1);
        add_point(s, a2, a3);
        break;
    case OP_RE:
        add_point(s, a0, a1);
        add_point(s, a0 + a2, a1 + a3);
        add_point(s, a0 + a2, a1);
        add_point(s, a0, a1 + a3);
        break;
    default: break;
    }
}

void forget(PathPass& s) {
    s.n = 0;
    s.has_box = false;
    s.clip = nullptr;
}

// Writes the recorded path (and its clip) as it came, then forgets it.
void replay(fz_context* ctx, pdf_processor* proc) {
    PathPass& s = *t_pass;
    for (int i = 0; i < s.n; ++i) {
        const float* a = s.steps[i].v;
        switch (s.steps[i].op) {
        case OP_M: s.m(ctx, proc, a[0], a[1]); break;
        case OP_L: s.l(ctx, proc, a[0], a[1]); break;
        case OP_C: s.c(ctx, proc, a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case OP_V: s.v(ctx, proc, a[0], a[1], a[2], a[3]); break;
        case OP_Y: s.y(ctx, proc, a[0], a[1], a[2], a[3]); break;
        case OP_H: s.h(ctx, proc); break;
        case OP_RE: s.re(ctx, proc, a[0], a[1], a[2], a[3]); break;
        default: break;
        }
    }
    if (s.clip) s.clip(ctx, proc);
    forget(s);
}

bool covered(const PathPass& s) {
    if (s.n == 0 || s.clip || !s.has_box) return false;
    for (int k = 0; k < s.count; ++k) {
        const fz_rect& a = s.areas[k];
        if (s.box.x0 >= a.x0 && s.box.y0 >= a.y0 && s.box.x1 <= a.x1 && s.box.y1 <= a.y1) return true;
    }
    return false;
}

void note_pattern(fz_context* ctx, pdf_obj* pattern, fz_rect box) {
    PatternPaints* out = t_pass->painted;
    if (!pattern || !out) return;
    if (out->n == out->cap) {
        const int cap = out->cap ? out->cap * 2 : 16;
        out->paints = static_cast<PatternPaint*>(fz_realloc(ctx, out->paints, sizeof(PatternPaint) * size_t(cap)));
        out->cap = cap;
    }
    out->paints[out->n++] = PatternPaint{pattern, box};
}

// Painting with a pattern where the pass cannot tell the place (text, an
// image mask, a form that may fill with it): anywhere.
void note_patterns_anywhere(fz_context* ctx) {
    note_pattern(ctx, t_pass->fill_pattern, fz_infinite_rect);
    note_pattern(ctx, t_pass->stroke_pattern, fz_infinite_rect);
}

template <int K>
void paint(fz_context* ctx, pdf_processor* proc) {
    PathPass& s = *t_pass;
    if (s.has_box) {
        // A fill stays inside the path's box; a stroke's width is not followed.
        if (K == P_f || K == P_F || K == P_fstar || K == P_B || K == P_Bstar || K == P_b || K == P_bstar)
            note_pattern(ctx, s.fill_pattern, s.box);
        if (K == P_S || K == P_s || K == P_B || K == P_Bstar || K == P_b || K == P_bstar)
            note_pattern(ctx, s.stroke_pattern, fz_infinite_rect);
    }
    if (covered(s)) {
        forget(s);
        ++s.dropped;
        return;
    }
    replay(ctx, proc);
    s.paints[K](ctx, proc);
}

void op_m(fz_context* ctx, pdf_processor*, float x, float y) { record(ctx, OP_M, x, y); }
void op_l(fz_context* ctx, pdf_processor*, float x, float y) { record(ctx, OP_L, x, y); }
void op_c(fz_context* ctx, pdf_processor*, float a, float b, float c, float d, float e, float f) {
    record(ctx, OP_C, a, b, c, d, e, f);
}
void op_v(fz_context* ctx, pdf_processor*, float a, float b, float c, float d) { record(ctx, OP_V, a, b, c, d); }
void op_y(fz_context* ctx, pdf_processor*, float a, float b, float c, float d) { record(ctx, OP_Y, a, b, c, d); }
void op_h(fz_context* ctx, pdf_processor*) { record(ctx, OP_H); }
void op_re(fz_context* ctx, pdf_processor*, float x, float y, float w, float h) { record(ctx, OP_RE, x, y, w, h); }
void op_W(fz_context*, pdf_processor*) { t_pass->clip = t_pass->W; }
void op_Wstar(fz_context*, pdf_processor*) { t_pass->clip = t_pass->Wstar; }

// Operators other than painting ones should not come inside a path; where
// they do, the path is written first so that the order stays.
void op_q(fz_context* ctx, pdf_processor* proc) {
    PathPass& s = *t_pass;
    if (s.n) replay(ctx, proc);
    if (s.depth < MAX_DEPTH) s.stack[s.depth++] = {s.ctm, s.fill_pattern, s.stroke_pattern};
    else ++s.lost;
    s.q(ctx, proc);
}

void op_Q(fz_context* ctx, pdf_processor* proc) {
    PathPass& s = *t_pass;
    if (s.n) replay(ctx, proc);
    if (s.lost) --s.lost;
    else if (s.depth) {
        const PathPass::Saved& saved = s.stack[--s.depth];
        s.ctm = saved.ctm;
        s.fill_pattern = saved.fill_pattern;
        s.stroke_pattern = saved.stroke_pattern;
    }
    s.Q(ctx, proc);
}

void op_cm(fz_context* ctx, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    PathPass& s = *t_pass;
    if (s.n) replay(ctx, proc);
    s.ctm = fz_concat(fz_make_matrix(a, b, c, d, e, f), s.ctm);
    s.cm(ctx, proc, a, b, c, d, e, f);
}

void op_Do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* res) {
    PathPass& s = *t_pass;
    if (s.n) replay(ctx, proc);
    if (s.forms_n < MAX_FORMS) {
        s.forms[s.forms_n] = form;
        s.form_ctm[s.forms_n] = s.ctm;
        ++s.forms_n;
    }
    note_patterns_anywhere(ctx);
    s.Do_form(ctx, proc, name, form, res);
}

// The colour operators only say which pattern, if any, paints from now on.
void op_sc_pattern(fz_context* ctx, pdf_processor* proc, const char* name, pdf_pattern* pat, int n, float* color) {
    t_pass->fill_pattern = pat ? pat->contents : nullptr;
    t_pass->sc_pattern(ctx, proc, name, pat, n, color);
}
void op_SC_pattern(fz_context* ctx, pdf_processor* proc, const char* name, pdf_pattern* pat, int n, float* color) {
    t_pass->stroke_pattern = pat ? pat->contents : nullptr;
    t_pass->SC_pattern(ctx, proc, name, pat, n, color);
}
void op_cs(fz_context* ctx, pdf_processor* proc, const char* name, fz_colorspace* cs) {
    t_pass->fill_pattern = nullptr;
    t_pass->cs(ctx, proc, name, cs);
}
void op_CS(fz_context* ctx, pdf_processor* proc, const char* name, fz_colorspace* cs) {
    t_pass->stroke_pattern = nullptr;
    t_pass->CS(ctx, proc, name, cs);
}
void op_sc_color(fz_context* ctx, pdf_processor* proc, int n, float* color) {
    t_pass->fill_pattern = nullptr;
    t_pass->sc_color(ctx, proc, n, color);
}
void op_SC_color(fz_context* ctx, pdf_processor* proc, int n, float* color) {
    t_pass->stroke_pattern = nullptr;
    t_pass->SC_color(ctx, proc, n, color);
}
void op_g(fz_context* ctx, pdf_processor* proc, float g) {
    t_pass->fill_pattern = nullptr;
    t_pass->g(ctx, proc, g);
}
void op_G(fz_context* ctx, pdf_processor* proc, float g) {
    t_pass->stroke_pattern = nullptr;
    t_pass->G(ctx, proc, g);
}
void op_rg(fz_context* ctx, pdf_processor* proc, float r, float g, float b) {
    t_pass->fill_pattern = nullptr;
    t_pass->rg(ctx, proc, r, g, b);
}
void op_RG(fz_context* ctx, pdf_processor* proc, float r, float g, float b) {
    t_pass->stroke_pattern = nullptr;
    t_pass->RG(ctx, proc, r, g, b);
}
void op_k(fz_context* ctx, pdf_processor* proc, float c, float m, float y, float k) {
    t_pass->fill_pattern = nullptr;
    t_pass->k(ctx, proc, c, m, y, k);
}
void op_K(fz_context* ctx, pdf_processor* proc, float c, float m, float y, float k) {
    t_pass->stroke_pattern = nullptr;
    t_pass->K(ctx, proc, c, m, y, k);
}

// Text and image masks paint in the fill (text also in the stroke) colour.
void op_Tj(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    note_patterns_anywhere(ctx);
    t_pass->Tj(ctx, proc, str, len);
}
void op_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj* array) {
    note_patterns_anywhere(ctx);
    t_pass->TJ(ctx, proc, array);
}
void op_squote(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    note_patterns_anywhere(ctx);
    t_pass->squote(ctx, proc, str, len);
}
void op_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char* str, size_t len) {
    note_patterns_anywhere(ctx);
    t_pass->dquote(ctx, proc, aw, ac, str, len);
}
void op_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* cs) {
    note_patterns_anywhere(ctx);
    t_pass->BI(ctx, proc, image, cs);
}
void op_Do_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image) {
    note_patterns_anywhere(ctx);
    t_pass->Do_image(ctx, proc, name, image);
}

// Runs `stm` (a stream or an array of them) through the pass and returns its
// content without the covered paths, or null when none was covered. Fills
// `s.forms` with the forms it draws. C calls only.
fz_buffer* without_covered_paths(fz_context* ctx, pdf_document* pdf, pdf_obj* stm, pdf_obj* res, PathPass& s) {
    fz_buffer* out = fz_new_buffer(ctx, 4096);
    pdf_processor* proc = nullptr;
    fz_var(proc);
    fz_try(ctx) {
        proc = pdf_new_buffer_processor(ctx, out, 0);
        s.q = proc->op_q, s.Q = proc->op_Q, s.cm = proc->op_cm;
        s.m = proc->op_m, s.l = proc->op_l, s.c = proc->op_c, s.v = proc->op_v, s.y = proc->op_y;
        s.h = proc->op_h, s.re = proc->op_re, s.W = proc->op_W, s.Wstar = proc->op_Wstar;
        s.Do_form = proc->op_Do_form;
        s.sc_pattern = proc->op_sc_pattern, s.SC_pattern = proc->op_SC_pattern;
        s.cs = proc->op_cs, s.CS = proc->op_CS, s.sc_color = proc->op_sc_color, s.SC_color = proc->op_SC_color;
        s.g = proc->op_g, s.G = proc->op_G, s.rg = proc->op_rg, s.RG = proc->op_RG, s.k = proc->op_k, s.K = proc->op_K;
        s.Tj = proc->op_Tj, s.TJ = proc->op_TJ, s.squote = proc->op_squote, s.dquote = proc->op_dquote;
        s.BI = proc->op_BI, s.Do_image = proc->op_Do_image;
        Op0* const targets[PAINT_COUNT] = {&proc->op_S, &proc->op_s,    &proc->op_F, &proc->op_f,     &proc->op_fstar,
                                         &proc->op_B, &proc->op_Bstar, &proc->op_b, &proc->op_bstar, &proc->op_n};
        const Op0 ours[PAINT_COUNT] = {paint<P_S>, paint<P_s>,     paint<P_F>, paint<P_f>,     paint<P_fstar>,
                                       paint<P_B>, paint<P_Bstar>, paint<P_b>, paint<P_bstar>, paint<P_n>};
        for (int k = 0; k < PAINT_COUNT; ++k) {
            s.paints[k] = *targets[k];
            *targets[k] = ours[k];
        }
        proc->op_q = op_q, proc->op_Q = op_Q, proc->op_cm = op_cm;
        proc->op_m = op_m, proc->op_l = op_l, proc->op_c = op_c, proc->op_v = op_v, proc->op_y = op_y;
        proc->op_h = op_h, proc->op_re = op_re, proc->op_W = op_W, proc->op_Wstar = op_Wstar;
        proc->op_Do_form = op_Do_form;
        proc->op_sc_pattern = op_sc_pattern, proc->op_SC_pattern = op_SC_pattern;
        proc->op_cs = op_cs, proc->op_CS = op_CS, proc->op_sc_color = op_sc_color, proc->op_SC_color = op_SC_color;
        proc->op_g = op_g, proc->op_G = op_G, proc->op_rg = op_rg, proc->op_RG = op_RG;
        proc->op_k = op_k, proc->op_K = op_K;
        proc->op_Tj = op_Tj, proc->op_TJ = op_TJ, proc->op_squote = op_squote, proc->op_dquote = op_dquote;
        proc->op_BI = op_BI, proc->op_Do_image = op_Do_image;
        t_pass = &s;
        pdf_process_contents(ctx, proc, pdf, res, stm, nullptr);
        if (s.n) replay(ctx, proc);  // a path never painted
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        t_pass = nullptr;
        pdf_drop_processor(ctx, proc);
        fz_free(ctx, s.steps);
        s.steps = nullptr;
        s.n = s.cap = 0;
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, out);
        fz_rethrow(ctx);
    }
    if (s.dropped == 0) {
        fz_drop_buffer(ctx, out);
        return nullptr;
    }
    return out;
}

}  // namespace

namespace {

// Writes `stm` again without its covered paths, when it had any. C calls only.
void rewrite(fz_context* ctx, pdf_document* pdf, pdf_obj* holder, pdf_obj* stm, pdf_obj* res, PathPass& s) {
    fz_buffer* out = without_covered_paths(ctx, pdf, stm, res, s);
    if (!out) return;
    fz_try(ctx) {
        if (holder) {
            // A page's contents may be an array: one new stream in its place.
            pdf_obj* ref = pdf_add_stream(ctx, pdf, out, nullptr, 0);
            pdf_dict_put_drop(ctx, holder, PDF_NAME(Contents), ref);
        } else {
            pdf_update_stream(ctx, pdf, stm, out, 0);
        }
    }
    fz_always(ctx) { fz_drop_buffer(ctx, out); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace

void free_page_walk(fz_context* ctx, PageWalk& walk) {
    fz_free(ctx, walk.contents);
    fz_free(ctx, walk.painted.paints);
    walk = PageWalk{};
}

void drop_covered_line_art(fz_context* ctx, pdf_document* pdf, pdf_obj* page, const fz_rect* areas, int count,
                           fz_matrix page_ctm, PageWalk* walk) {
    if (count == 0) return;
    struct Drawing {
        pdf_obj* form;
        pdf_obj* res;
        fz_matrix to_display;  // the form's user space -> display space
    };
    Drawing* drawn = static_cast<Drawing*>(fz_calloc(ctx, MAX_FORMS, sizeof(Drawing)));
    int drawn_n = 0;
    PathPass* s = static_cast<PathPass*>(fz_calloc(ctx, 1, sizeof(PathPass)));
    auto start = [&](int n, fz_matrix to_display) {
        memset(static_cast<void*>(s), 0, sizeof(PathPass));
        s->areas = areas;
        s->count = n;
        s->to_display = to_display;
        s->ctm = fz_identity;
        s->painted = &walk->painted;
    };
    // The forms the pass just met, in the places it drew them.
    auto note_forms = [&](pdf_obj* res, fz_matrix to_display) {
        for (int k = 0; k < s->forms_n && drawn_n < MAX_FORMS; ++k) {
            pdf_obj* form = s->forms[k];
            pdf_obj* own = pdf_dict_get(ctx, form, PDF_NAME(Resources));
            drawn[drawn_n++] = {form, own ? own : res,
                                fz_concat(pdf_dict_get_matrix(ctx, form, PDF_NAME(Matrix)),
                                          fz_concat(s->form_ctm[k], to_display))};
        }
    };
    fz_try(ctx) {
        // The page's contents are its own: the filter wrote them.
        pdf_obj* res = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
        walk->contents = static_cast<WalkedContent*>(fz_calloc(ctx, MAX_FORMS + 1, sizeof(WalkedContent)));
        walk->contents[walk->contents_n++] = {res, page_ctm};
        start(count, page_ctm);
        rewrite(ctx, pdf, page, pdf_dict_get(ctx, page, PDF_NAME(Contents)), res, *s);
        note_forms(res, page_ctm);
        // Forms inside forms, found by passes that change nothing.
        for (int k = 0; k < drawn_n; ++k) {
            if (!pdf_is_stream(ctx, drawn[k].form)) continue;
            start(0, drawn[k].to_display);
            rewrite(ctx, pdf, nullptr, drawn[k].form, drawn[k].res, *s);
            note_forms(drawn[k].res, drawn[k].to_display);
        }
        // Each form the page draws once (the filter gave the page copies of
        // its own), in the place of that drawing. A form drawn twice is left
        // alone: a path covered where one drawing lies may show where the
        // other does.
        for (int k = 0; k < drawn_n; ++k) {
            int drawings = 0;
            for (int j = 0; j < drawn_n; ++j) drawings += pdf_objcmp(ctx, drawn[j].form, drawn[k].form) == 0;
            if (drawings != 1 || !pdf_is_stream(ctx, drawn[k].form)) continue;
            walk->contents[walk->contents_n++] = {drawn[k].res, drawn[k].to_display};
            start(count, drawn[k].to_display);
            rewrite(ctx, pdf, nullptr, drawn[k].form, drawn[k].res, *s);
        }
    }
    fz_always(ctx) {
        fz_free(ctx, s);
        fz_free(ctx, drawn);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

}  // namespace core::pdf_detail
