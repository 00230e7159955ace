/*
 * Wraps single MuPDF object operations for C++ callers. Each one runs inside fz_try, copies any
 * error in fz_catch, and then raises it as PdfError. The exceptions are stream, form_text, load,
 * page_of and unmark, which swallow the error and return empty, null or -1. All methods share the
 * context and document given at construction. drawable_objects builds on these wrappers: it walks
 * every page's contents, resources and annotation looks and collects the object numbers of
 * everything they can draw.
 */
#include "core/pdf_objects.h"

#include <cstring>

namespace core::pdf_detail {

// A null pointer and a PDF null object both count as NONE. The other kinds are tested in this
// order, and anything unmatched, such as a number or a boolean, is OTHER.
int PdfObjects::kind(pdf_obj* obj) const {
    int k = NONE;
    MuError err;
    // k is assigned inside fz_try and read after the frame, so fz_var keeps a longjmp from leaving
    // a stale register copy of it.
    fz_var(k);
    fz_try(ctx_) {
        if (!obj || pdf_is_null(ctx_, obj)) k = NONE;
        else if (pdf_is_dict(ctx_, obj)) k = DICT;
        else if (pdf_is_array(ctx_, obj)) k = ARRAY;
        else if (pdf_is_string(ctx_, obj)) k = STRING;
        else if (pdf_is_name(ctx_, obj)) k = NAME;
        else k = OTHER;
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return k;
}

pdf_obj* PdfObjects::get(pdf_obj* dict, const char* key) const {
    pdf_obj* r = nullptr;
    MuError err;
    fz_var(r);
    fz_try(ctx_) { r = pdf_dict_gets(ctx_, dict, key); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

// Walks up the /Parent chain and returns the first holder's value, or null when no ancestor has
// the key. For example, a page without /Resources whose parent Pages node has them is answered at
// depth 1. The bound of 32 levels ends a /Parent cycle instead of looping forever.
pdf_obj* PdfObjects::inherited(pdf_obj* start, const char* key) const {
    pdf_obj* r = nullptr;
    pdf_obj* dict = start;
    MuError err;
    fz_var(r);
    fz_var(dict);
    fz_try(ctx_) {
        for (int depth = 0; dict && depth < 32 && !r; ++depth) {
            r = pdf_dict_gets(ctx_, dict, key);
            dict = pdf_dict_get(ctx_, dict, PDF_NAME(Parent));
        }
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

int PdfObjects::array_len(pdf_obj* array) const {
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx_) { n = pdf_array_len(ctx_, array); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return n;
}

int PdfObjects::dict_len(pdf_obj* dict) const {
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx_) { n = pdf_dict_len(ctx_, dict); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return n;
}

pdf_obj* PdfObjects::at(pdf_obj* array, int i) const {
    pdf_obj* r = nullptr;
    MuError err;
    fz_var(r);
    fz_try(ctx_) { r = pdf_array_get(ctx_, array, i); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

pdf_obj* PdfObjects::value_at(pdf_obj* dict, int i) const {
    pdf_obj* r = nullptr;
    MuError err;
    fz_var(r);
    fz_try(ctx_) { r = pdf_dict_get_val(ctx_, dict, i); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

// The fallback gives empty bytes when MuPDF returns no name for the key.
QByteArray PdfObjects::key_at(pdf_obj* dict, int i) const {
    const char* s = nullptr;
    MuError err;
    fz_var(s);
    fz_try(ctx_) { s = pdf_to_name(ctx_, pdf_dict_get_key(ctx_, dict, i)); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return QByteArray(s ? s : "");
}

std::pair<QString, pdf_obj*> PdfObjects::entry(pdf_obj* dict, int i) const {
    const char* key = nullptr;
    pdf_obj* value = nullptr;
    MuError err;
    fz_var(key);
    fz_var(value);
    fz_try(ctx_) {
        key = pdf_to_name(ctx_, pdf_dict_get_key(ctx_, dict, i));
        value = pdf_dict_get_val(ctx_, dict, i);
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    // Latin-1 maps each byte of the name to one character, so no byte of the key is lost or
    // rejected as bad UTF-8.
    return {QString::fromLatin1(key ? key : ""), value};
}

QString PdfObjects::name(pdf_obj* obj) const {
    const char* s = nullptr;
    MuError err;
    fz_var(s);
    fz_try(ctx_) { s = pdf_to_name(ctx_, obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return QString::fromLatin1(s ? s : "");
}

// pdf_to_text_string decodes the PDF text string to UTF-8, which is why the result is read with
// fromUtf8.
QString PdfObjects::text(pdf_obj* obj) const {
    const char* s = nullptr;
    MuError err;
    fz_var(s);
    fz_try(ctx_) { s = pdf_to_text_string(ctx_, obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return QString::fromUtf8(s ? s : "");
}

// A string is read with its stored length, so bytes after an embedded zero are kept. A name is
// zero-terminated, so strlen gives its length. Any other kind of object yields empty bytes.
QByteArray PdfObjects::bytes(pdf_obj* obj) const {
    const char* s = nullptr;
    size_t n = 0;
    MuError err;
    fz_var(s);
    fz_var(n);
    fz_try(ctx_) {
        if (pdf_is_string(ctx_, obj)) {
            s = pdf_to_str_buf(ctx_, obj);
            n = pdf_to_str_len(ctx_, obj);
        } else if (pdf_is_name(ctx_, obj)) {
            s = pdf_to_name(ctx_, obj);
            n = strlen(s);
        }
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return QByteArray(s ? s : "", qsizetype(n));
}

int PdfObjects::to_int(pdf_obj* obj) const {
    int v = 0;
    MuError err;
    fz_var(v);
    fz_try(ctx_) { v = pdf_to_int(ctx_, obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return v;
}

int PdfObjects::num(pdf_obj* obj) const {
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx_) { n = pdf_is_indirect(ctx_, obj) ? pdf_to_num(ctx_, obj) : 0; }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return n;
}

bool PdfObjects::is_stream(pdf_obj* obj) const {
    int s = 0;
    MuError err;
    fz_var(s);
    fz_try(ctx_) { s = pdf_is_stream(ctx_, obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return s != 0;
}

// Never raises: a failed load returns empty bytes. The buffer's storage is copied into the
// QByteArray before the buffer is dropped.
QByteArray PdfObjects::stream(pdf_obj* obj) const {
    fz_buffer* buf = nullptr;
    MuError err;
    fz_var(buf);
    fz_try(ctx_) { buf = pdf_load_stream(ctx_, obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    if (err.failed || !buf) return {};
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx_, buf, &data);
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(n));
    fz_drop_buffer(ctx_, buf);
    return out;
}

// Runs the form's own content stream with its own /Resources and the identity matrix into a
// structured-text page sized by its /BBox. The processor and the device are closed before the text
// is taken from the page.
QString PdfObjects::form_text(pdf_obj* form) const {
    fz_stext_page* st = nullptr;
    fz_device* dev = nullptr;
    pdf_processor* proc = nullptr;
    fz_buffer* text = nullptr;
    MuError err;
    fz_var(st);
    fz_var(dev);
    fz_var(proc);
    fz_var(text);
    fz_try(ctx_) {
        st = fz_new_stext_page(ctx_, pdf_dict_get_rect(ctx_, form, PDF_NAME(BBox)));
        const fz_stext_options opts{};
        dev = fz_new_stext_device(ctx_, st, &opts);
        proc = pdf_new_run_processor(ctx_, dev, fz_identity, nullptr, nullptr, nullptr, nullptr);
        pdf_process_contents(ctx_, proc, doc_, pdf_dict_get(ctx_, form, PDF_NAME(Resources)), form, nullptr);
        pdf_close_processor(ctx_, proc);
        fz_close_device(ctx_, dev);
        text = fz_new_buffer_from_stext_page(ctx_, st);
    }
    // Runs on success and on failure alike. Drops are done in reverse order of creation: the
    // processor feeds the device, and the device writes into the page. The text buffer lives
    // outside this block and is dropped only after its bytes are copied.
    fz_always(ctx_) {
        pdf_drop_processor(ctx_, proc);
        fz_drop_device(ctx_, dev);
        fz_drop_stext_page(ctx_, st);
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    if (err.failed || !text) {
        fz_drop_buffer(ctx_, text);
        return {};
    }
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx_, text, &data);
    const QString out = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(n));
    fz_drop_buffer(ctx_, text);
    return out;
}

// The new buffer has a capacity of 1 byte and a length of 0, so the stream is written with no
// data. The last argument, 0, marks that data as not compressed.
void PdfObjects::empty_stream(pdf_obj* obj) const {
    fz_buffer* none = nullptr;
    MuError err;
    fz_var(none);
    fz_try(ctx_) {
        none = fz_new_buffer(ctx_, 1);
        pdf_update_stream(ctx_, doc_, obj, none, 0);
        // With /Resources gone, the emptied stream no longer references fonts, images or forms.
        pdf_dict_del(ctx_, obj, PDF_NAME(Resources));
    }
    fz_always(ctx_) { fz_drop_buffer(ctx_, none); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

// Removes every key that could reinterpret the new pixel or draw another image with it: decode
// ranges, masks, alternates and intent.
void PdfObjects::blank_image(pdf_obj* obj) const {
    fz_buffer* pixel = nullptr;
    MuError err;
    fz_var(pixel);
    fz_try(ctx_) {
        for (const char* key : {"Decode", "SMask", "Mask", "ImageMask", "Alternates", "SMaskInData", "Intent"})
            pdf_dict_dels(ctx_, obj, key);
        pdf_dict_put_int(ctx_, obj, PDF_NAME(Width), 1);
        pdf_dict_put_int(ctx_, obj, PDF_NAME(Height), 1);
        pdf_dict_put_int(ctx_, obj, PDF_NAME(BitsPerComponent), 8);
        pdf_dict_put(ctx_, obj, PDF_NAME(ColorSpace), PDF_NAME(DeviceGray));
        // In DeviceGray with 8 bits per component, the byte 0xff is full white.
        pixel = fz_new_buffer_from_copied_data(ctx_, reinterpret_cast<const unsigned char*>("\xff"), 1);
        pdf_update_stream(ctx_, doc_, obj, pixel, 0);
    }
    fz_always(ctx_) { fz_drop_buffer(ctx_, pixel); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

void PdfObjects::del(pdf_obj* dict, const char* key) const {
    MuError err;
    fz_try(ctx_) { pdf_dict_dels(ctx_, dict, key); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

// Uses pdf_dict_puts rather than the _drop form, so the caller keeps its own reference to value.
void PdfObjects::put(pdf_obj* dict, const char* key, pdf_obj* value) const {
    MuError err;
    fz_try(ctx_) { pdf_dict_puts(ctx_, dict, key, value); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

void PdfObjects::put_bool(pdf_obj* dict, const char* key, int value) const {
    MuError err;
    fz_try(ctx_) { pdf_dict_puts_drop(ctx_, dict, key, value ? PDF_TRUE : PDF_FALSE); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

// pdf_dict_puts_drop hands the new object to the dictionary, so no reference is left for this
// method to drop.
void PdfObjects::put_int(pdf_obj* dict, const char* key, int value) const {
    MuError err;
    fz_try(ctx_) { pdf_dict_puts_drop(ctx_, dict, key, pdf_new_int(ctx_, value)); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

void PdfObjects::put_name(pdf_obj* dict, const char* key, const char* value) const {
    MuError err;
    fz_try(ctx_) { pdf_dict_puts_drop(ctx_, dict, key, pdf_new_name(ctx_, value)); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

// A name is built from the zero-terminated data, so it ends at the first zero byte. A string uses
// value.size(), so it keeps every byte.
void PdfObjects::put_text(pdf_obj* dict, const char* key, const QByteArray& value, bool name) const {
    const char* data = value.constData();
    const size_t n = size_t(value.size());
    MuError err;
    fz_try(ctx_) {
        pdf_obj* v = name ? pdf_new_name(ctx_, data) : pdf_new_string(ctx_, data, n);
        pdf_dict_puts_drop(ctx_, dict, key, v);
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

void PdfObjects::remove_at(pdf_obj* array, int i) const {
    MuError err;
    fz_try(ctx_) { pdf_array_delete(ctx_, array, i); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

// Builds a flat name tree with one /Names array of alternating key string and value, and no /Kids.
// For example, entries (a, x) and (b, y) give the array [(a) x (b) y]. The array is sized for 2n
// items.
void PdfObjects::put_name_tree(pdf_obj* dict, const char* key,
                               const std::vector<std::pair<QByteArray, pdf_obj*>>& entries) const {
    const std::pair<QByteArray, pdf_obj*>* list = entries.data();
    const size_t n = entries.size();
    pdf_obj* tree = nullptr;
    pdf_obj* array = nullptr;
    MuError err;
    fz_var(tree);
    fz_var(array);
    fz_try(ctx_) {
        array = pdf_new_array(ctx_, doc_, int(2 * n));
        for (size_t i = 0; i < n; ++i) {
            pdf_array_push_string(ctx_, array, list[i].first.constData(), size_t(list[i].first.size()));
            pdf_array_push(ctx_, array, list[i].second);
        }
        // The tree is added as a new indirect object, so dict holds a reference to it rather than
        // a copy.
        tree = pdf_add_new_dict(ctx_, doc_, 1);
        pdf_dict_put(ctx_, tree, PDF_NAME(Names), array);
        pdf_dict_puts(ctx_, dict, key, tree);
    }
    // Drops only this method's own references. The tree keeps the array, and the document and dict
    // keep the tree.
    fz_always(ctx_) {
        pdf_drop_obj(ctx_, array);
        pdf_drop_obj(ctx_, tree);
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
}

pdf_obj* PdfObjects::trailer() const {
    pdf_obj* r = nullptr;
    MuError err;
    fz_var(r);
    fz_try(ctx_) { r = pdf_trailer(ctx_, doc_); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

pdf_obj* PdfObjects::root() const {
    pdf_obj* r = nullptr;
    MuError err;
    fz_var(r);
    fz_try(ctx_) { r = pdf_dict_get(ctx_, pdf_trailer(ctx_, doc_), PDF_NAME(Root)); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

int PdfObjects::xref_len() const {
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx_) { n = pdf_xref_len(ctx_, doc_); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return n;
}

// Never raises and records no error. A free or broken object number resolves to nothing, and its
// reference is then dropped so that null is returned.
pdf_obj* PdfObjects::load(int num) const {
    pdf_obj* r = nullptr;
    fz_var(r);
    fz_try(ctx_) {
        r = pdf_new_indirect(ctx_, doc_, num, 0);
        if (!pdf_resolve_indirect(ctx_, r)) {
            pdf_drop_obj(ctx_, r);
            r = nullptr;
        }
    }
    fz_catch(ctx_) {
        pdf_drop_obj(ctx_, r);
        r = nullptr;
    }
    return r;
}

void PdfObjects::drop(pdf_obj* obj) const { pdf_drop_obj(ctx_, obj); }

int PdfObjects::page_count() const {
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx_) { n = pdf_count_pages(ctx_, doc_); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return n;
}

pdf_obj* PdfObjects::page(int i) const {
    pdf_obj* r = nullptr;
    MuError err;
    fz_var(r);
    fz_try(ctx_) { r = pdf_lookup_page_obj(ctx_, doc_, i); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

int PdfObjects::page_of(pdf_obj* page_obj) const {
    int n = -1;
    MuError err;
    fz_var(n);
    // Any MuPDF error is reported as -1 rather than thrown.
    fz_try(ctx_) { n = pdf_lookup_page_number(ctx_, doc_, page_obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    return err.failed ? -1 : n;
}

// The page's transform maps PDF user space into display space, which is why the annotation's /Rect
// is transformed by it. The page box it also returns is not used.
fz_rect PdfObjects::annot_rect(pdf_obj* page, pdf_obj* annot) const {
    fz_rect r = fz_empty_rect;
    MuError err;
    fz_var(r);
    fz_try(ctx_) {
        fz_rect box;
        fz_matrix ctm;
        pdf_page_obj_transform(ctx_, page, &box, &ctm);
        r = fz_transform_rect(pdf_dict_get_rect(ctx_, annot, PDF_NAME(Rect)), ctm);
    }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return r;
}

// Returns the mark the object had before this call. A walker can therefore skip an object on true.
// The mark stays set until unmark clears it.
bool PdfObjects::mark(pdf_obj* obj) const {
    int was = 0;
    MuError err;
    fz_var(was);
    fz_try(ctx_) { was = pdf_mark_obj(ctx_, obj); }
    fz_catch(ctx_) { mu_record(ctx_, &err); }
    mu_raise(err);
    return was != 0;
}

// Any error is swallowed, so this method can run in cleanup paths.
void PdfObjects::unmark(pdf_obj* obj) const {
    fz_try(ctx_) { pdf_unmark_obj(ctx_, obj); }
    fz_catch(ctx_) {}
}

namespace {

// Collects object numbers reachable through a resource dictionary. The depth bound of 32 stops
// deep or cyclic nesting through direct objects.
void drawable(const PdfObjects& o, pdf_obj* res, std::set<int>& drawn, int depth) {
    if (depth > 32 || o.kind(res) != PdfObjects::DICT) return;
    for (const char* category : {"XObject", "Pattern", "Font", "ExtGState"}) {
        pdf_obj* dict = o.get(res, category);
        for (int i = 0, n = o.dict_len(dict); i < n; ++i) {
            pdf_obj* v = o.value_at(dict, i);
            // An object number seen before is skipped, so shared resources are walked once and
            // cycles through references end. Direct objects have number 0 and are always followed.
            if (const int num = o.num(v); num && !drawn.insert(num).second) continue;
            // For an ExtGState, only a soft mask's transparency group /G is followed, together
            // with that group's own resources.
            if (category[0] == 'E') {
                pdf_obj* group = o.get(o.get(v, "SMask"), "G");
                if (o.num(group)) drawn.insert(o.num(group));
                drawable(o, o.get(group, "Resources"), drawn, depth + 1);
                continue;
            }
            // For a font, the glyph procedures under /CharProcs are collected.
            if (category[0] == 'F') {
                pdf_obj* procs = o.get(v, "CharProcs");
                for (int k = 0, m = o.dict_len(procs); k < m; ++k) drawn.insert(o.num(o.value_at(procs, k)));
            }
            // An image's soft mask and stencil mask are drawn with it.
            for (const char* mask : {"SMask", "Mask"})
                if (const int num = o.num(o.get(v, mask))) drawn.insert(num);
            // Forms, patterns and Type3 fonts carry their own /Resources, which are walked one
            // level deeper.
            drawable(o, o.get(v, "Resources"), drawn, depth + 1);
        }
    }
}

}  // namespace

// An /AP entry such as the normal, rollover or down look is either a stream itself or a dictionary
// of states whose values are streams. Without /AP, dict_len returns 0 and the result is empty.
std::vector<pdf_obj*> look_streams(const PdfObjects& o, pdf_obj* annot) {
    std::vector<pdf_obj*> streams;
    pdf_obj* ap = o.get(annot, "AP");
    for (int s = 0, looks = o.dict_len(ap); s < looks; ++s) {
        pdf_obj* look = o.value_at(ap, s);
        if (o.is_stream(look)) {
            streams.push_back(look);
            continue;
        }
        for (int t = 0, states = o.dict_len(look); t < states; ++t)
            if (o.is_stream(o.value_at(look, t))) streams.push_back(o.value_at(look, t));
    }
    return streams;
}

// /Contents may be one stream or an array of streams. Both the array's own number and each
// element's number are recorded. On a single stream, array_len is 0 and only its own number is
// added.
std::set<int> drawable_objects(const PdfObjects& o) {
    std::set<int> drawn;
    for (int i = 0, pages = o.page_count(); i < pages; ++i) {
        pdf_obj* page = o.page(i);
        pdf_obj* contents = o.get(page, "Contents");
        drawn.insert(o.num(contents));
        for (int k = 0, n = o.array_len(contents); k < n; ++k) drawn.insert(o.num(o.at(contents, k)));
        // Resources may be inherited from a parent Pages node, so they are looked up through
        // inherited rather than get.
        drawable(o, o.inherited(page, "Resources"), drawn, 0);
        pdf_obj* annots = o.get(page, "Annots");
        for (int k = 0, n = o.array_len(annots); k < n; ++k)
            for (pdf_obj* stm : look_streams(o, o.at(annots, k))) {
                drawn.insert(o.num(stm));
                // Each look stream's resources are walked starting again from depth 0.
                drawable(o, o.get(stm, "Resources"), drawn, 0);
            }
    }
    return drawn;
}

}  // namespace core::pdf_detail
