// Replacement texts of the structure tree for what redaction removed. A
// tagged page names its marked content by number (/MCID), and the
// structure element of that number may say what the content says in
// /ActualText, /Alt or /E, which readers and accessibility tools copy
// instead of the glyphs: a number blacked out by hand stayed there word for
// word, and the description of a covered signature stayed with its name.
// Marked content of the page, or of a form with structure parents of its
// own, whose text or pictures the filter changed loses those texts on its
// element and the elements holding it.
#include "core/pdf_redact_internal.h"

#include <cstdint>

namespace core::pdf_detail {
namespace {

constexpr int MAX_NESTING = 64;  // marked content inside marked content followed so deep

// The fingerprint of each numbered piece of marked content: its shown
// strings and the images it draws (by object, as a blanked image is a new
// one). C data only, filled by one pass at a time on a thread.
struct McidPass {
    pdf_obj* res;
    int key;  // the content's /StructParents
    int open[MAX_NESTING];  // MCIDs of the open sequences, -1 for unnumbered ones
    int depth;
    int lost;  // levels past MAX_NESTING
    McidPrints* prints;
    void (*BDC)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*);
    void (*BMC)(fz_context*, pdf_processor*, const char*);
    void (*EMC)(fz_context*, pdf_processor*);
    void (*Tj)(fz_context*, pdf_processor*, char*, size_t);
    void (*TJ)(fz_context*, pdf_processor*, pdf_obj*);
    void (*squote)(fz_context*, pdf_processor*, char*, size_t);
    void (*dquote)(fz_context*, pdf_processor*, float, float, char*, size_t);
    void (*BI)(fz_context*, pdf_processor*, fz_image*, const char*);
    void (*Do_image)(fz_context*, pdf_processor*, const char*, fz_image*);
};

thread_local McidPass* t_mcid = nullptr;

constexpr uint64_t FNV_BASIS = 14695981039346656037ull;

uint64_t mix(uint64_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Adds to the fingerprint of every numbered sequence now open.
void add(fz_context* ctx, const void* data, size_t n) {
    McidPass& s = *t_mcid;
    for (int k = 0; k < s.depth; ++k) {
        const int mcid = s.open[k];
        if (mcid < 0) continue;
        McidPrints& p = *s.prints;
        int at = 0;
        while (at < p.n && !(p.mcid[at] == mcid && p.key[at] == s.key)) ++at;
        if (at == p.n) {
            if (p.n == p.cap) {
                const int cap = p.cap ? p.cap * 2 : 32;
                p.mcid = static_cast<int*>(fz_realloc(ctx, p.mcid, sizeof(int) * size_t(cap)));
                p.key = static_cast<int*>(fz_realloc(ctx, p.key, sizeof(int) * size_t(cap)));
                p.print = static_cast<uint64_t*>(fz_realloc(ctx, p.print, sizeof(uint64_t) * size_t(cap)));
                p.cap = cap;
            }
            p.mcid[p.n] = mcid;
            p.key[p.n] = s.key;
            p.print[p.n] = FNV_BASIS;
            ++p.n;
        }
        p.print[at] = mix(p.print[at], static_cast<const unsigned char*>(data), n);
    }
}

void open_sequence(int mcid) {
    McidPass& s = *t_mcid;
    if (s.depth < MAX_NESTING) s.open[s.depth++] = mcid;
    else ++s.lost;
}

void op_BDC(fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj* raw, pdf_obj* cooked) {
    pdf_obj* mcid = pdf_dict_get(ctx, cooked, PDF_NAME(MCID));
    open_sequence(pdf_is_int(ctx, mcid) ? pdf_to_int(ctx, mcid) : -1);
    t_mcid->BDC(ctx, proc, tag, raw, cooked);
}

void op_BMC(fz_context* ctx, pdf_processor* proc, const char* tag) {
    open_sequence(-1);
    t_mcid->BMC(ctx, proc, tag);
}

void op_EMC(fz_context* ctx, pdf_processor* proc) {
    McidPass& s = *t_mcid;
    if (s.lost) --s.lost;
    else if (s.depth) --s.depth;
    s.EMC(ctx, proc);
}

void op_Tj(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    add(ctx, str, len);
    t_mcid->Tj(ctx, proc, str, len);
}

void op_squote(fz_context* ctx, pdf_processor* proc, char* str, size_t len) {
    add(ctx, str, len);
    t_mcid->squote(ctx, proc, str, len);
}

void op_dquote(fz_context* ctx, pdf_processor* proc, float aw, float ac, char* str, size_t len) {
    add(ctx, str, len);
    t_mcid->dquote(ctx, proc, aw, ac, str, len);
}

// The strings only: the filter may write the glyphs it keeps with other
// spacing between them.
void op_TJ(fz_context* ctx, pdf_processor* proc, pdf_obj* array) {
    for (int i = 0, n = pdf_array_len(ctx, array); i < n; ++i) {
        pdf_obj* item = pdf_array_get(ctx, array, i);
        if (pdf_is_string(ctx, item)) add(ctx, pdf_to_str_buf(ctx, item), pdf_to_str_len(ctx, item));
    }
    t_mcid->TJ(ctx, proc, array);
}

void op_BI(fz_context* ctx, pdf_processor* proc, fz_image* image, const char* cs) {
    const int size[2] = {image ? image->w : 0, image ? image->h : 0};
    add(ctx, size, sizeof size);
    t_mcid->BI(ctx, proc, image, cs);
}

void op_Do_image(fz_context* ctx, pdf_processor* proc, const char* name, fz_image* image) {
    const int num = pdf_to_num(ctx, pdf_dict_gets(ctx, pdf_dict_get(ctx, t_mcid->res, PDF_NAME(XObject)), name));
    add(ctx, &num, sizeof num);
    t_mcid->Do_image(ctx, proc, name, image);
}


// Prints of one content stream whose MCIDs belong to `key`.
void content_prints(fz_context* ctx, pdf_document* pdf, pdf_obj* contents, pdf_obj* res, int key, McidPrints* out) {
    fz_buffer* sink = fz_new_buffer(ctx, 1024);
    pdf_processor* proc = nullptr;
    McidPass* s = nullptr;
    fz_var(proc);
    fz_var(s);
    fz_try(ctx) {
        s = static_cast<McidPass*>(fz_calloc(ctx, 1, sizeof(McidPass)));
        s->res = res;
        s->key = key;
        s->prints = out;
        proc = pdf_new_buffer_processor(ctx, sink, 0);
        s->BDC = proc->op_BDC, s->BMC = proc->op_BMC, s->EMC = proc->op_EMC;
        s->Tj = proc->op_Tj, s->TJ = proc->op_TJ, s->squote = proc->op_squote, s->dquote = proc->op_dquote;
        s->BI = proc->op_BI, s->Do_image = proc->op_Do_image;
        proc->op_BDC = op_BDC, proc->op_BMC = op_BMC, proc->op_EMC = op_EMC;
        proc->op_Tj = op_Tj, proc->op_TJ = op_TJ, proc->op_squote = op_squote, proc->op_dquote = op_dquote;
        proc->op_BI = op_BI, proc->op_Do_image = op_Do_image;
        t_mcid = s;
        pdf_process_contents(ctx, proc, pdf, res, contents, nullptr);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx) {
        t_mcid = nullptr;
        pdf_drop_processor(ctx, proc);
        fz_free(ctx, s);
        fz_drop_buffer(ctx, sink);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// The forms of `res` (through nested forms) with structure parents of their
// own: their marked content belongs to their key, not the page's.
void form_prints(fz_context* ctx, pdf_document* pdf, pdf_obj* res, int depth, McidPrints* out) {
    pdf_obj* xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    for (int i = 0, n = pdf_dict_len(ctx, xobjects); i < n && depth < 16; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjects, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)) || !pdf_is_stream(ctx, x))
            continue;
        if (pdf_mark_obj(ctx, x)) continue;  // a form drawing itself
        fz_try(ctx) {
            pdf_obj* own = pdf_dict_get(ctx, x, PDF_NAME(Resources));
            pdf_obj* key = pdf_dict_get(ctx, x, PDF_NAME(StructParents));
            if (pdf_is_int(ctx, key)) content_prints(ctx, pdf, x, own ? own : res, pdf_to_int(ctx, key), out);
            form_prints(ctx, pdf, own, depth + 1, out);
        }
        fz_always(ctx) { pdf_unmark_obj(ctx, x); }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
}

}  // namespace

void free_mcid_prints(fz_context* ctx, McidPrints& prints) {
    fz_free(ctx, prints.mcid);
    fz_free(ctx, prints.key);
    fz_free(ctx, prints.print);
    prints = McidPrints{};
}

void mcid_prints(fz_context* ctx, pdf_document* pdf, pdf_obj* page, pdf_obj* contents, pdf_obj* res,
                 McidPrints* out) {
    pdf_obj* key = pdf_dict_get(ctx, page, PDF_NAME(StructParents));
    if (pdf_is_int(ctx, key)) content_prints(ctx, pdf, contents, res, pdf_to_int(ctx, key), out);
    form_prints(ctx, pdf, res, 0, out);
}

void drop_changed_replacement_texts(fz_context* ctx, pdf_document* pdf, const McidPrints& before,
                                    const McidPrints& after) {
    pdf_obj* tree = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/StructTreeRoot");
    if (!pdf_is_dict(ctx, tree)) return;
    for (int i = 0; i < before.n; ++i) {
        const int mcid = before.mcid[i];
        bool same = false;
        for (int k = 0; k < after.n && !same; ++k)
            same = after.mcid[k] == mcid && after.key[k] == before.key[i] && after.print[k] == before.print[i];
        if (same) continue;
        pdf_obj* parents = pdf_lookup_number(ctx, pdf_dict_gets(ctx, tree, "ParentTree"), before.key[i]);
        // The element and those holding it: a parent's text spans its kids'.
        pdf_obj* elem = pdf_array_get(ctx, parents, mcid);
        for (int up = 0; pdf_is_dict(ctx, elem) && up < 64 && pdf_objcmp_resolve(ctx, elem, tree) != 0; ++up) {
            pdf_dict_del(ctx, elem, PDF_NAME(ActualText));
            pdf_dict_del(ctx, elem, PDF_NAME(Alt));
            pdf_dict_del(ctx, elem, PDF_NAME(E));
            elem = pdf_dict_get(ctx, elem, PDF_NAME(P));
        }
    }
}

}  // namespace core::pdf_detail
