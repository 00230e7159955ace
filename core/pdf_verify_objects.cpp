// The check's walk over the file's objects: metadata, bookmarks, the
// structure tree, form fields, annotations and every other object.
#include "core/pdf_verify_internal.h"

namespace core::verify_detail {

using namespace pdf_detail;

// Everything but the words of the pages: metadata, bookmarks, structure,
// form fields, annotations and every object of the file.
void Checker::run_objects() {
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

// Strings of a dictionary or array and of its direct parts (indirect
// parts are objects of their own and are read on their own).
void Checker::strings(pdf_obj* obj, int page, Channel ch, int depth) {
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
void Checker::target(pdf_obj* dest, int page) {
    const int k = o_.kind(dest);
    if (k == PdfObjects::STRING) check(o_.text(dest), page, Channel::LINK);
    else if (k == PdfObjects::NAME) check(o_.name(dest), page, Channel::LINK);
}

void Checker::outline(pdf_obj* parent) {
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

void Checker::structure(pdf_obj* node, int page, int depth) {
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

// A field's value, default value, options and rich-text value (/RV); a
// value may also be a text stream.
void Checker::field_values(pdf_obj* f, int page) {
    for (const char* key : {"V", "DV", "Opt", "RV"}) {
        pdf_obj* v = o_.get(f, key);
        if (o_.is_stream(v)) check_bytes(o_.stream(v), page, Channel::FORM);
        else strings(v, page, Channel::FORM, 0);
    }
}

void Checker::field(pdf_obj* f, int depth) {
    if (depth > 64 || o_.kind(f) != 1) return;
    const int num = o_.num(f);
    if (num && !field_seen_.insert(num).second) return;
    visit(f);
    field_values(f, -1);
    if (pdf_obj* kids = o_.get(f, "Kids"); o_.kind(kids) == 2) {
        const int n = o_.array_len(kids);
        for (int i = 0; i < n; ++i) field(o_.at(kids, i), depth + 1);
    }
}

void Checker::annotations(int i) {
    pdf_obj* annots = o_.get(o_.page(i), "Annots");
    if (o_.kind(annots) != 2) return;
    const int n = o_.array_len(annots);
    for (int k = 0; k < n; ++k) {
        pdf_obj* a = o_.at(annots, k);
        if (o_.kind(a) != 1) continue;
        for (const char* key : {"Contents", "T", "RC", "Subj"})
            check(o_.text(o_.get(a, key)), i, Channel::ANNOTATION);
        field_values(a, i);
        target(o_.get(a, "Dest"), i);
        strings(o_.get(a, "A"), i, Channel::LINK, 0);
        if (o_.name(o_.get(a, "Subtype")) == QStringLiteral("FileAttachment"))
            strings(o_.get(a, "FS"), i, Channel::ATTACHMENT, 0);
        visit(a);
    }
}

// Every object of the file: what the walks above did not read, embedded
// files, XMP and script streams.
void Checker::all_objects() {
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

}  // namespace core::verify_detail
