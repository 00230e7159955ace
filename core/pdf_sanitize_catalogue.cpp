// The sanitiser's passes over the document's other parts: structure texts,
// associated files, layers, the catalogue's private data, and every object
// of the file.
#include "core/pdf_sanitize_internal.h"

namespace core::sanitize_detail {

using namespace pdf_detail;

void Sanitizer::structure(pdf_obj* node, int depth) {
    if (depth > 256 || !first_visit(node, structure_seen_)) return;
    for (const char* key : {"Alt", "ActualText", "E", "T"}) {  // /T: the element's title
        if (matches(mu_.text(mu_.get(node, key)))) {
            mu_.del(node, key);
            ++report_.structure_texts;
        }
    }
    pdf_obj* kids = mu_.get(node, "K");
    const int k = mu_.kind(kids);
    if (k == 1) {
        structure(kids, depth + 1);
    } else if (k == 2) {
        const int n = mu_.array_len(kids);
        for (int i = 0; i < n; ++i)
            if (pdf_obj* kid = mu_.at(kids, i); mu_.kind(kid) == 1) structure(kid, depth + 1);
    }
}

// Files associated with the document, a page or any other part (/AF:
// the XML of an e-invoice, the source of a chart) are attachments like
// those of the embedded-files tree, with the parties' names, addresses
// and numbers inside: they go whatever they hold.
void Sanitizer::associated_files() {
    const int n = mu_.xref_len();
    for (int num = 1; num < n; ++num) {
        pdf_obj* obj = mu_.load(num);
        if (!obj) continue;
        const LoadedObject drop{mu_, obj};
        if (mu_.kind(obj) == 1 && mu_.get(obj, "AF")) {
            mu_.del(obj, "AF");
            ++report_.embedded_files;
        }
    }
}

// Every object of the file: font glyph lists naming a finding, and the
// links and bookmarks to renamed destinations.
void Sanitizer::every_object() {
    const int n = mu_.xref_len();
    for (int num = 1; num < n; ++num) {
        pdf_obj* obj = mu_.load(num);
        if (!obj) continue;
        const LoadedObject drop{mu_, obj};
        // A font descriptor (pdfTeX leaves out its /Type) may list the
        // font's glyph names in /CharSet, which is optional; a name like
        // "numbersign" holds the text of many a wrongly found word.
        if (mu_.kind(obj) == 1 && mu_.get(obj, "FontName") && matches(mu_.text(mu_.get(obj, "CharSet")))) {
            mu_.del(obj, "CharSet");
            ++report_.other_texts;
        }
        if (mu_.kind(obj) == 1 && mu_.name(mu_.get(obj, "Type")) == QStringLiteral("OCG")) layer(obj);
        retarget(obj, 0);
    }
}

// A layer (optional content group) is often named after its author or
// its subject. The name is required and shown in viewers' layer lists,
// so a matching one is replaced; usage data (creator, language) is
// optional and goes whole.
void Sanitizer::layer(pdf_obj* group) {
    if (matches(mu_.text(mu_.get(group, "Name")))) {
        mu_.put_text(group, "Name", "Warstwa " + QByteArray::number(++layers_renamed_), false);
        ++report_.other_texts;
    }
    if (pdf_obj* usage = mu_.get(group, "Usage"); mu_.kind(usage) == 1 && any_string_matches(usage, 0)) {
        mu_.del(group, "Usage");
        ++report_.other_texts;
    }
}

// The catalogue's layer configurations: their names and creators are
// optional.
void Sanitizer::layer_configurations(pdf_obj* root) {
    pdf_obj* props = mu_.get(root, "OCProperties");
    if (mu_.kind(props) != 1) return;
    std::vector<pdf_obj*> configs;
    if (pdf_obj* d = mu_.get(props, "D"); mu_.kind(d) == 1) configs.push_back(d);
    if (pdf_obj* list = mu_.get(props, "Configs"); mu_.kind(list) == 2)
        for (int i = 0; i < mu_.array_len(list); ++i)
            if (pdf_obj* c = mu_.at(list, i); mu_.kind(c) == 1) configs.push_back(c);
    for (pdf_obj* c : configs) {
        for (const char* key : {"Name", "Creator"})
            if (matches(mu_.text(mu_.get(c, key)))) {
                mu_.del(c, key);
                ++report_.other_texts;
            }
        layer_labels(mu_.get(c, "Order"), 0);
    }
}

// A string in the layer order labels the nested groups after it; the
// label is optional, the groups stay.
void Sanitizer::layer_labels(pdf_obj* order, int depth) {
    if (depth > 16 || mu_.kind(order) != 2) return;
    for (int i = mu_.array_len(order) - 1; i >= 0; --i) {
        pdf_obj* item = mu_.at(order, i);
        if (mu_.kind(item) == 3 && matches(mu_.text(item))) {
            mu_.remove_at(order, i);
            ++report_.other_texts;
        } else if (!mu_.num(item)) {
            layer_labels(item, depth + 1);
        }
    }
}

bool Sanitizer::any_string_matches(pdf_obj* obj, int depth) const {
    const int k = mu_.kind(obj);
    if (k == 3) return matches(mu_.text(obj));
    if (depth > 8 || (k != 1 && k != 2) || (depth > 0 && mu_.num(obj))) return false;
    const int n = k == 1 ? mu_.dict_len(obj) : mu_.array_len(obj);
    for (int i = 0; i < n; ++i)
        if (any_string_matches(k == 1 ? mu_.value_at(obj, i) : mu_.at(obj, i), depth + 1)) return true;
    return false;
}

// Catalogue entries the standard does not define are some application's
// private data (an e-signing service keeps its signers and dates there).
// No viewer shows them, so one that holds a finding's text goes whole.
void Sanitizer::private_catalogue_data(pdf_obj* root) {
    static const std::set<QByteArray> standard = {
        "Type", "Version", "Extensions", "Pages", "PageLabels", "Names", "Dests", "ViewerPreferences",
        "PageLayout", "PageMode", "Outlines", "Threads", "OpenAction", "AA", "URI", "AcroForm", "Metadata",
        "StructTreeRoot", "MarkInfo", "Lang", "SpiderInfo", "OutputIntents", "PieceInfo", "OCProperties",
        "Perms", "Legal", "Requirements", "Collection", "NeedsRendering", "DSS", "AF", "DPartRoot"};
    std::vector<QByteArray> doomed;
    const int n = mu_.dict_len(root);
    for (int i = 0; i < n; ++i) {
        const QByteArray key = mu_.key_at(root, i);
        std::set<int> seen;
        if (!standard.count(key) && reaches_match(mu_.value_at(root, i), seen, 0)) doomed.push_back(key);
    }
    for (const QByteArray& key : doomed) {
        mu_.del(root, key.constData());
        ++report_.piece_info;
    }
}

// Like any_string_matches(), but through references too (each object once).
bool Sanitizer::reaches_match(pdf_obj* obj, std::set<int>& seen, int depth) const {
    const int k = mu_.kind(obj);
    if (k == 3) return matches(mu_.text(obj));
    if (depth > 32 || (k != 1 && k != 2)) return false;
    if (const int num = mu_.num(obj); num && !seen.insert(num).second) return false;
    const int n = k == 1 ? mu_.dict_len(obj) : mu_.array_len(obj);
    for (int i = 0; i < n; ++i)
        if (reaches_match(k == 1 ? mu_.value_at(obj, i) : mu_.at(obj, i), seen, depth + 1)) return true;
    return false;
}

// Page labels: a viewer shows a label's prefix (/P) in place of the page
// number, and a document may be labelled after its subject. A prefix naming
// a finding goes; the numbering style and start stay.
void Sanitizer::page_labels(pdf_obj* node, int depth) {
    if (depth > 32 || mu_.kind(node) != 1 || !first_visit(node, label_nodes_seen_)) return;
    pdf_obj* nums = mu_.get(node, "Nums");
    for (int i = 1, n = mu_.array_len(nums); i < n; i += 2) {
        pdf_obj* label = mu_.at(nums, i);
        if (mu_.kind(label) == 1 && matches(mu_.text(mu_.get(label, "P")))) {
            mu_.del(label, "P");
            ++report_.other_texts;
        }
    }
    pdf_obj* kids = mu_.get(node, "Kids");
    for (int i = 0, n = mu_.array_len(kids); i < n; ++i) page_labels(mu_.at(kids, i), depth + 1);
}

// Whether a stream is an application's data rather than anything a viewer
// reads: a stream of no kind a page draws or a font, image, colour space,
// function, shading or the file's structure uses.
bool Sanitizer::private_stream(pdf_obj* obj) const {
    static const std::set<QString> known_types = {
        QStringLiteral("XObject"), QStringLiteral("Pattern"),  QStringLiteral("Metadata"), QStringLiteral("EmbeddedFile"),
        QStringLiteral("ObjStm"),  QStringLiteral("XRef"),     QStringLiteral("CMap"),     QStringLiteral("Font")};
    if (known_types.count(mu_.name(mu_.get(obj, "Type"))) || !mu_.name(mu_.get(obj, "Subtype")).isEmpty()) return false;
    for (const char* key : {"Length1", "Length2", "Length3", "N", "PatternType", "FunctionType", "ShadingType", "JS"})
        if (mu_.get(obj, key)) return false;
    return true;
}

// Streams no page or annotation look draws: forms kept in an application's
// private data, a tree of named looks or the form fields' default
// resources, and applications' own data streams under any key of the
// catalogue, a page, an annotation or an image. No search of the pages
// reads them, nor does the check of the written file, yet any tool lists
// what they hold. One holding a finding's text is emptied; nothing shows it.
void Sanitizer::undrawn_streams() {
    const std::set<int> drawn = drawable_objects(mu_);
    const int n = mu_.xref_len();
    for (int num = 1; num < n; ++num) {
        if (drawn.count(num)) continue;
        pdf_obj* obj = mu_.load(num);
        if (!obj) continue;
        const LoadedObject drop{mu_, obj};
        if (!mu_.is_stream(obj)) continue;
        bool holds = false;
        if (mu_.name(mu_.get(obj, "Subtype")) == QStringLiteral("Form")) {
            holds = matches(mu_.form_text(obj));
        } else if (private_stream(obj)) {
            const QByteArray bytes = mu_.stream(obj);
            holds = matches(QString::fromUtf8(bytes)) || matches(QString::fromLatin1(bytes));
        }
        if (holds) {
            mu_.empty_stream(obj);
            ++report_.other_texts;
        }
    }
}

}  // namespace core::sanitize_detail
