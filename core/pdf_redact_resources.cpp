// Cleaning of resources after redaction: the originals a redacted page no
// longer draws leave the file even when other pages, the page tree or
// annotation looks still list them, and pages keep only what they draw.
#include "core/pdf_redact_internal.h"

#include <algorithm>
#include <map>

namespace core::pdf_detail {

namespace {

// Object numbers of the images, forms and tiling patterns a resource
// dictionary lists, through the resources of the forms and patterns among
// them.
void list_xobjects(const PdfObjects& o, pdf_obj* res, std::set<int>& out, int depth) {
    pdf_obj* xobjects = o.get(res, "XObject");
    const int n = o.dict_len(xobjects);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = o.value_at(xobjects, i);
        const int num = o.num(x);
        if (num <= 0 || !out.insert(num).second) continue;
        if (depth < 32 && o.name(o.get(x, "Subtype")) == QStringLiteral("Form"))
            list_xobjects(o, o.get(x, "Resources"), out, depth + 1);
    }
    pdf_obj* patterns = o.get(res, "Pattern");
    const int m = o.dict_len(patterns);
    for (int i = 0; i < m; ++i) {
        pdf_obj* p = o.value_at(patterns, i);
        const int num = o.num(p);
        if (num <= 0 || !o.is_stream(p) || !out.insert(num).second) continue;
        if (depth < 32) list_xobjects(o, o.get(p, "Resources"), out, depth + 1);
    }
}

// Rewrites the looks of the annotations of page i whose object numbers
// `nums` (sorted) holds, keeping only the resources they use, the way a
// page's content is rewritten for redaction.
void shrink_appearance_resources(PdfDocument::Impl& impl, int page_i, const std::vector<int>& nums) {
    PageGuard page{impl.ctx, impl.load_page(page_i)};
    fz_context* ctx = impl.ctx;
    pdf_document* pdf = impl.pdf;
    fz_page* fzpage = page.page;
    const int* first = nums.data();
    const int* last = first + nums.size();
    MuError err;
    fz_buffer* own = nullptr;
    fz_var(own);
    fz_try(ctx) {
        pdf_filter_options filter;
        memset(&filter, 0, sizeof filter);
        filter.recurse = 1;
        filter.sanitize = 1;
        for (pdf_annot* a = pdf_first_annot(ctx, pdf_page_from_fz_page(ctx, fzpage)); a; a = pdf_next_annot(ctx, a)) {
            pdf_obj* obj = pdf_annot_obj(ctx, a);
            if (!std::binary_search(first, last, pdf_to_num(ctx, obj))) continue;
            pdf_obj* ap = pdf_dict_get(ctx, obj, PDF_NAME(AP));
            for (int k = 0, n = pdf_dict_len(ctx, ap); k < n; ++k) {
                pdf_obj* stm = pdf_dict_get_val(ctx, ap, k);
                if (!pdf_is_stream(ctx, stm)) continue;
                own = with_text_origins(ctx, pdf, stm, pdf_dict_get(ctx, stm, PDF_NAME(Resources)));
                pdf_update_stream(ctx, pdf, stm, own, 0);
                fz_drop_buffer(ctx, own);
                own = nullptr;
            }
            pdf_filter_annot_contents(ctx, pdf, a, &filter);
        }
    }
    fz_always(ctx) { fz_drop_buffer(ctx, own); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
}

// The names a content stream mentions (/Name tokens, #xx escapes decoded).
// A plain scan of the bytes that skips strings and comments; what it gets
// wrong only makes a page look as if it left something undrawn.
std::set<QByteArray> names_in(const QByteArray& content) {
    std::set<QByteArray> names;
    const auto* p = reinterpret_cast<const unsigned char*>(content.constData());
    const size_t n = size_t(content.size());
    auto hex = [](unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '%') {
            i = after_comment(p, n, i);
        } else if (c == '(') {
            i = after_string(p, n, i);
        } else if (c == '<' && i + 1 < n && p[i + 1] != '<') {
            while (i < n && p[i] != '>') ++i;
            ++i;
        } else if (c == '/') {
            QByteArray name;
            for (++i; i < n && !is_pdf_space(p[i]) && !is_pdf_delimiter(p[i]); ++i) {
                if (p[i] == '#' && i + 2 < n && std::isxdigit(p[i + 1]) && std::isxdigit(p[i + 2])) {
                    name.append(char(hex(p[i + 1]) << 4 | hex(p[i + 2])));
                    i += 2;
                } else {
                    name.append(char(p[i]));
                }
            }
            names.insert(name);
        } else {
            ++i;
        }
    }
    return names;
}

// Whether page i lists an image or form its content never names: what an
// edit left behind (the drawing deleted, the resource kept). No page shows
// it, yet it kept what it held in the file, also text found and removed
// elsewhere.
bool lists_undrawn_xobject(const PdfObjects& o, int page_i) {
    pdf_obj* page = o.page(page_i);
    pdf_obj* xobjects = o.get(o.inherited(page, "Resources"), "XObject");
    const int n = o.dict_len(xobjects);
    if (n == 0) return false;
    pdf_obj* contents = o.get(page, "Contents");
    QByteArray content;
    if (o.kind(contents) == PdfObjects::ARRAY) {
        for (int k = 0, m = o.array_len(contents); k < m; ++k) content += o.stream(o.at(contents, k)) + '\n';
    } else if (o.is_stream(contents)) {
        content = o.stream(contents);
    }
    // A look without resources of its own draws with the page's.
    pdf_obj* annots = o.get(page, "Annots");
    for (int k = 0, m = o.array_len(annots); k < m; ++k)
        for (pdf_obj* stm : look_streams(o, o.at(annots, k)))
            if (!o.get(stm, "Resources")) content += '\n' + o.stream(stm);
    const std::set<QByteArray> named = names_in(content);
    for (int k = 0; k < n; ++k)
        if (!named.count(o.key_at(xobjects, k))) return true;
    return false;
}

// Whether a structure element's kid is a reference to marked content in a
// replaced form (/Stm) or to a replaced object (/Obj).
bool names_replaced(const PdfObjects& o, pdf_obj* kid, const std::set<int>& replaced) {
    if (o.kind(kid) != PdfObjects::DICT) return false;
    return replaced.count(o.num(o.get(kid, "Stm"))) || replaced.count(o.num(o.get(kid, "Obj")));
}

// The structure tree names the marked content of a form by the form itself
// (/Stm), and a picture by its object (/Obj), so the original of a form the
// redacted page now draws a copy of, or of a blanked picture, stayed in the
// file through it, with what the copy lost. Such references go; the copy
// keeps its marked content. An element naming a blanked picture loses its
// replacement texts too, as they describe what the picture showed.
void drop_structure_references(const PdfObjects& o, const std::set<int>& replaced) {
    auto forget = [&](pdf_obj* node, pdf_obj* kid) {
        if (o.name(o.get(o.get(kid, "Obj"), "Subtype")) == QStringLiteral("Image"))
            for (const char* key : {"ActualText", "Alt", "E"}) o.del(node, key);
    };
    std::vector<pdf_obj*> todo{o.get(o.root(), "StructTreeRoot")};
    std::set<int> seen;
    while (!todo.empty() && seen.size() < 1000000) {
        pdf_obj* node = todo.back();
        todo.pop_back();
        if (o.kind(node) != PdfObjects::DICT) continue;
        if (const int num = o.num(node); num && !seen.insert(num).second) continue;
        pdf_obj* kids = o.get(node, "K");
        if (names_replaced(o, kids, replaced)) {
            forget(node, kids);
            o.del(node, "K");
        } else if (o.kind(kids) == PdfObjects::ARRAY) {
            for (int i = o.array_len(kids) - 1; i >= 0; --i) {
                pdf_obj* kid = o.at(kids, i);
                if (names_replaced(o, kid, replaced)) {
                    forget(node, kid);
                    o.remove_at(kids, i);
                } else {
                    todo.push_back(kid);
                }
            }
        } else {
            todo.push_back(kids);
        }
    }
}

// An original the redacted page replaced may still be named where no page
// draws it: an application's private data, the form fields' default
// resources, another picture's alternates. It would keep there what the
// page's copy lost, so one no page or annotation look can draw any more
// keeps nothing: a form or pattern is emptied, a picture becomes a single
// white pixel.
void blank_undrawn_originals(const PdfObjects& o, const std::set<int>& replaced) {
    const std::set<int> drawn = drawable_objects(o);
    for (int num : replaced) {
        if (drawn.count(num)) continue;
        pdf_obj* obj = o.load(num);
        if (!obj) continue;
        const LoadedObject drop{o, obj};
        if (!o.is_stream(obj)) continue;
        if (o.name(o.get(obj, "Subtype")) == QStringLiteral("Image")) o.blank_image(obj);
        else o.empty_stream(obj);
    }
}

}  // namespace

std::set<int> xobjects_of_page(const PdfObjects& o, int page_i) {
    std::set<int> out;
    list_xobjects(o, o.inherited(o.page(page_i), "Resources"), out, 0);
    return out;
}

// Pages often share one resource dictionary or inherit it from the page
// tree (LibreOffice gives the whole document one). A redacted page gets
// resources of its own, but the shared dictionary still lists the original
// images and forms, so the other pages kept the unblanked image and the
// form's text in the file, though none of them drew it. Such pages, pages
// listing what they never draw, and annotation looks naming a dictionary
// with a replaced original keep only what they use.
void drop_undrawn_resources(PdfDocument::Impl& impl, const std::set<int>& replaced) {
    const PdfObjects o(impl.ctx, impl.pdf);
    std::map<int, bool> shared_lists;  // resource dictionary object -> lists an original
    const int pages = o.page_count();
    for (int i = 0; i < pages; ++i) {
        if (impl.filtered_pages.count(i)) continue;
        bool lists = false;
        if (!replaced.empty()) {
            const int res = o.num(o.inherited(o.page(i), "Resources"));
            auto known = res > 0 ? shared_lists.find(res) : shared_lists.end();
            if (known != shared_lists.end()) {
                lists = known->second;
            } else {
                const std::set<int> listed = xobjects_of_page(o, i);
                lists = std::any_of(listed.begin(), listed.end(), [&](int num) { return replaced.count(num) > 0; });
                if (res > 0) shared_lists.emplace(res, lists);
            }
        }
        if (lists || lists_undrawn_xobject(o, i)) filter_page(impl, i, {}, nullptr);
    }
    if (replaced.empty()) return;
    // Annotation looks may name the same dictionary as their resources.
    for (int i = 0; i < pages; ++i) {
        pdf_obj* annots = o.get(o.page(i), "Annots");
        std::vector<int> nums;
        for (int k = 0, n = o.array_len(annots); k < n; ++k) {
            pdf_obj* ap = o.get(o.at(annots, k), "AP");
            for (int s = 0, m = o.dict_len(ap); s < m; ++s) {
                pdf_obj* look = o.value_at(ap, s);
                if (!o.is_stream(look)) continue;
                std::set<int> listed;
                list_xobjects(o, o.get(look, "Resources"), listed, 0);
                if (std::any_of(listed.begin(), listed.end(), [&](int num) { return replaced.count(num) > 0; })) {
                    nums.push_back(o.num(o.at(annots, k)));
                    break;
                }
            }
        }
        std::sort(nums.begin(), nums.end());
        if (!nums.empty()) shrink_appearance_resources(impl, i, nums);
    }
    drop_structure_references(o, replaced);
    // Every page that inherited such a dictionary has its own now; the page
    // tree's copy alone would keep the originals in the file.
    std::set<int> nodes;
    for (int i = 0; i < pages; ++i) {
        pdf_obj* node = o.get(o.page(i), "Parent");
        for (int depth = 0; o.kind(node) == PdfObjects::DICT && depth < 32; ++depth) {
            if (!nodes.insert(o.num(node)).second) break;
            std::set<int> listed;
            list_xobjects(o, o.get(node, "Resources"), listed, 0);
            if (std::any_of(listed.begin(), listed.end(), [&](int num) { return replaced.count(num) > 0; }))
                o.del(node, "Resources");
            node = o.get(node, "Parent");
        }
    }
    blank_undrawn_originals(o, replaced);
}

}  // namespace core::pdf_detail
