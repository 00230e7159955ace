#include "core/pdf_sanitize.h"

#include "core/pdf_engine.h"
#include "core/pdf_internal.h"
#include "core/pdf_objects.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace core {

using namespace pdf_detail;

int SanitizeReport::total() const {
    return annotations + form_values + outline_entries + links + destinations + structure_texts + scripts +
           embedded_files + thumbnails + piece_info + signatures + other_texts;
}

// Runs of ASCII white space (what "\\s" matches without Unicode properties)
// become one blank; trimmed() also drops Unicode blanks at both ends. Text
// that is not valid UTF-16 keeps its inner blanks, as the pattern engine
// refuses such a subject. Called for every word of every page, so by hand.
QString normalized_for_match(const QString& text) {
    const QString folded = text.toCaseFolded();
    if (!folded.isValidUtf16()) return folded.trimmed();
    QString out;
    out.reserve(folded.size());
    bool blank = false;
    for (const QChar c : folded) {
        const char16_t u = c.unicode();
        if (u == u' ' || (u >= 0x09 && u <= 0x0D)) {
            if (!blank) out += QLatin1Char(' ');
            blank = true;
        } else {
            out += c;
            blank = false;
        }
    }
    return out.trimmed();
}

namespace {

// Action types that run code or another program, or send data away.
const std::set<QString>& code_actions() {
    static const std::set<QString> kinds = {QStringLiteral("JavaScript"), QStringLiteral("Launch"),
                                            QStringLiteral("SubmitForm"), QStringLiteral("ImportData"),
                                            QStringLiteral("Rendition"), QStringLiteral("RichMediaExecute")};
    return kinds;
}

class Sanitizer {
public:
    Sanitizer(const PdfObjects& mu, const std::vector<Finding>& findings) : mu_(mu) {
        for (const Finding& f : findings) {
            if (!f.accepted) continue;
            const QString needle = normalized_for_match(f.text);
            if (needle.size() >= 3) needles_.insert(needle);
            for (const RectT& r : f.rects)
                areas_[f.page].push_back(fz_make_rect(std::min(r.x0, r.x1), std::min(r.y0, r.y1),
                                                      std::max(r.x0, r.x1), std::max(r.y0, r.y1)));
        }
    }

    SanitizeReport run() {
        pdf_obj* root = mu_.root();
        document_level(root);
        form_fields(root);
        const int pages = mu_.page_count();
        for (int i = 0; i < pages; ++i) page_level(i);
        if (pdf_obj* outlines = mu_.get(root, "Outlines"); mu_.kind(outlines) == 1) {
            prune_outline(outlines, 0);
            recount(outlines, 0);
        }
        if (pdf_obj* tree = mu_.get(root, "StructTreeRoot"); mu_.kind(tree) == 1) structure(tree, 0);
        destination_names(root);
        associated_files();
        if (!needles_.empty()) {
            layer_configurations(root);
            private_catalogue_data(root);
            every_object();
        }
        return report_;
    }

private:
    bool matches(const QString& text) const {
        if (text.isEmpty() || needles_.empty()) return false;
        const QString hay = normalized_for_match(text);
        for (const QString& n : needles_)
            if (hay.contains(n)) return true;
        return false;
    }
    bool matches_obj(pdf_obj* obj) const {
        const int k = mu_.kind(obj);
        if (k == 3) return matches(mu_.text(obj));
        if (k == 2) {
            const int n = mu_.array_len(obj);
            for (int i = 0; i < n; ++i)
                if (matches_obj(mu_.at(obj, i))) return true;
        }
        return false;
    }

    // True when the action (or one chained after it) runs code.
    bool runs_code(pdf_obj* action, int depth = 0) const {
        if (depth > 16) return true;
        const int k = mu_.kind(action);
        if (k == 2) {
            const int n = mu_.array_len(action);
            for (int i = 0; i < n; ++i)
                if (runs_code(mu_.at(action, i), depth + 1)) return true;
            return false;
        }
        if (k != 1) return false;
        if (code_actions().count(mu_.name(mu_.get(action, "S")))) return true;
        return runs_code(mu_.get(action, "Next"), depth + 1);
    }
    bool uri_matches(pdf_obj* action) const {
        if (mu_.kind(action) != 1) return false;
        return matches(mu_.text(mu_.get(action, "URI"))) || matches(mu_.text(mu_.get(action, "F")));
    }

    void document_level(pdf_obj* root) {
        if (pdf_obj* names = mu_.get(root, "Names"); mu_.kind(names) == 1) {
            if (mu_.get(names, "JavaScript")) {
                mu_.del(names, "JavaScript");
                ++report_.scripts;
            }
            if (mu_.get(names, "EmbeddedFiles")) {
                mu_.del(names, "EmbeddedFiles");
                ++report_.embedded_files;
            }
        }
        pdf_obj* open = mu_.get(root, "OpenAction");
        if (runs_code(open)) {
            mu_.del(root, "OpenAction");
            ++report_.scripts;
        } else if (uri_matches(open)) {
            mu_.del(root, "OpenAction");
            ++report_.links;
        }
        if (mu_.get(root, "AA")) {
            mu_.del(root, "AA");
            ++report_.scripts;
        }
        // Signature values always go (below, with the fields); what still
        // points at them or backs them goes too: the certification and usage
        // rights entries keep the signature dictionary alive, and the
        // validation store keeps the signers' certificates (names, and in
        // Polish qualified certificates the PESEL).
        for (const char* key : {"Perms", "DSS"}) {
            if (mu_.get(root, key)) {
                mu_.del(root, key);
                ++report_.signatures;
            }
        }
        for (const char* key : {"PieceInfo", "JT"}) {  // application data; a job ticket names its maker
            if (mu_.get(root, key)) {
                mu_.del(root, key);
                ++report_.piece_info;
            }
        }
        if (pdf_obj* form = mu_.get(root, "AcroForm"); mu_.kind(form) == 1 && mu_.get(form, "XFA")) {
            mu_.del(form, "XFA");  // an XML form carries its own data and scripts
            ++report_.scripts;
        }
    }

    // Clears the value of a field (and the appearance that shows it).
    void clear_value(pdf_obj* field) {
        mu_.del(field, "V");
        mu_.del(field, "DV");
        mu_.del(field, "AP");
        if (pdf_obj* kids = mu_.get(field, "Kids"); mu_.kind(kids) == 2) {
            const int n = mu_.array_len(kids);
            for (int i = 0; i < n; ++i) mu_.del(mu_.at(kids, i), "AP");
        }
        values_changed_ = true;
    }

    void field(pdf_obj* f, int depth) {
        if (depth > 64 || mu_.mark(f)) return;
        const bool signature = mu_.name(mu_.inherited(f, "FT")) == QStringLiteral("Sig");
        if (signature && mu_.get(f, "V")) {
            clear_value(f);
            ++report_.signatures;
        } else if (matches_obj(mu_.get(f, "V")) || matches_obj(mu_.get(f, "DV"))) {
            clear_value(f);
            ++report_.form_values;
        }
        if (mu_.get(f, "AA")) {
            mu_.del(f, "AA");
            ++report_.scripts;
        }
        if (pdf_obj* kids = mu_.get(f, "Kids"); mu_.kind(kids) == 2) {
            const int n = mu_.array_len(kids);
            for (int i = 0; i < n; ++i) field(mu_.at(kids, i), depth + 1);
        }
        mu_.unmark(f);
    }

    void form_fields(pdf_obj* root) {
        pdf_obj* form = mu_.get(root, "AcroForm");
        if (mu_.kind(form) != 1) return;
        if (pdf_obj* fields = mu_.get(form, "Fields"); mu_.kind(fields) == 2) {
            const int n = mu_.array_len(fields);
            for (int i = 0; i < n; ++i) field(mu_.at(fields, i), 0);
        }
        form_ = form;
    }

    // Takes a removed widget out of the field tree, so no value or
    // appearance of it stays in the file.
    void drop_widget(pdf_obj* widget) {
        pdf_obj* holder = mu_.get(widget, "T") ? widget : mu_.get(widget, "Parent");
        if (holder && (mu_.get(holder, "V") || mu_.get(holder, "DV"))) {
            clear_value(holder);
            ++report_.form_values;
        }
        mu_.del(widget, "AP");
        pdf_obj* parent = mu_.get(widget, "Parent");
        pdf_obj* list = parent ? mu_.get(parent, "Kids") : (form_ ? mu_.get(form_, "Fields") : nullptr);
        const int target = mu_.num(widget);
        if (mu_.kind(list) != 2 || target == 0) return;
        for (int i = mu_.array_len(list) - 1; i >= 0; --i)
            if (mu_.num(mu_.at(list, i)) == target) mu_.remove_at(list, i);
    }

    // Forms a page draws keep their maker's private data: pdfTeX copies the
    // Info dictionary (author, title) and the file name of every PDF it
    // includes as a figure into /PTEX.* keys, and /PieceInfo holds
    // application data.
    void form_private_data(pdf_obj* res, int depth) {
        pdf_obj* xobjects = mu_.get(res, "XObject");
        if (depth > 32 || mu_.kind(xobjects) != 1) return;
        const int n = mu_.dict_len(xobjects);
        for (int k = 0; k < n; ++k) {
            pdf_obj* x = mu_.value_at(xobjects, k);
            if (mu_.kind(x) != 1 || mu_.name(mu_.get(x, "Subtype")) != QStringLiteral("Form")) continue;
            if (const int num = mu_.num(x); num > 0 && !forms_seen_.insert(num).second) continue;
            std::vector<QByteArray> keys;
            for (int i = mu_.dict_len(x) - 1; i >= 0; --i)
                if (const QByteArray key = mu_.key_at(x, i); key.startsWith("PTEX.") || key == "PieceInfo")
                    keys.push_back(key);
            for (const QByteArray& key : keys) {
                mu_.del(x, key.constData());
                ++report_.piece_info;
            }
            form_private_data(mu_.get(x, "Resources"), depth + 1);
        }
    }

    bool over_area(int page, const fz_rect& r) const {
        auto it = areas_.find(page);
        if (it == areas_.end()) return false;
        for (const fz_rect& a : it->second)
            if (rects_overlap(a, r)) return true;
        return false;
    }

    void page_level(int i) {
        pdf_obj* page = mu_.page(i);
        if (mu_.get(page, "AA")) {
            mu_.del(page, "AA");
            ++report_.scripts;
        }
        if (mu_.get(page, "Thumb")) {
            mu_.del(page, "Thumb");
            ++report_.thumbnails;
        }
        if (mu_.get(page, "PieceInfo")) {
            mu_.del(page, "PieceInfo");
            ++report_.piece_info;
        }
        form_private_data(mu_.inherited(page, "Resources"), 0);
        pdf_obj* annots = mu_.get(page, "Annots");
        if (mu_.kind(annots) != 2) return;

        std::set<int> removed;  // object numbers of removed annotations
        for (int k = mu_.array_len(annots) - 1; k >= 0; --k) {
            pdf_obj* a = mu_.at(annots, k);
            if (mu_.kind(a) != 1) continue;
            const QString subtype = mu_.name(mu_.get(a, "Subtype"));
            int* counter = nullptr;
            if (subtype == QStringLiteral("FileAttachment"))
                counter = &report_.embedded_files;
            else if (subtype == QStringLiteral("Link") && uri_matches(mu_.get(a, "A")))
                counter = &report_.links;
            else if (subtype != QStringLiteral("Popup") &&
                     (over_area(i, mu_.annot_rect(page, a)) || matches(mu_.text(mu_.get(a, "Contents"))) ||
                      matches(mu_.text(mu_.get(a, "T"))) || matches(mu_.text(mu_.get(a, "RC"))) ||
                      matches(mu_.text(mu_.get(a, "Subj")))))
                counter = &report_.annotations;
            if (counter) {
                ++*counter;
                removed.insert(mu_.num(a));
                if (pdf_obj* popup = mu_.get(a, "Popup")) removed.insert(mu_.num(popup));
                if (subtype == QStringLiteral("Widget")) drop_widget(a);
                mu_.remove_at(annots, k);
                continue;
            }
            if (subtype == QStringLiteral("Widget")) {
                // A field the form's list does not reach still shows its value.
                pdf_obj* top = a;
                for (int d = 0; d < 64 && mu_.kind(mu_.get(top, "Parent")) == 1; ++d) top = mu_.get(top, "Parent");
                field(top, 0);
            }
            if (runs_code(mu_.get(a, "A"))) {
                mu_.del(a, "A");
                ++report_.scripts;
            }
            if (mu_.get(a, "AA")) {
                mu_.del(a, "AA");
                ++report_.scripts;
            }
        }
        // Pop-ups of removed annotations go with them.
        removed.erase(0);
        for (int k = mu_.array_len(annots) - 1; k >= 0 && !removed.empty(); --k) {
            pdf_obj* a = mu_.at(annots, k);
            if (removed.count(mu_.num(a)) || removed.count(mu_.num(mu_.get(a, "Parent")))) mu_.remove_at(annots, k);
        }
        if (values_changed_ && form_) mu_.put_bool(form_, "NeedAppearances", 1);
    }

    // Removes bookmarks naming a finding, with their children.
    void prune_outline(pdf_obj* parent, int depth) {
        if (depth > 64) return;
        pdf_obj* item = mu_.get(parent, "First");
        int guard = 0;
        while (mu_.kind(item) == 1 && guard++ < 100000) {
            if (mu_.mark(item)) break;  // a cycle
            pdf_obj* next = mu_.get(item, "Next");
            pdf_obj* action = mu_.get(item, "A");
            if (matches(mu_.text(mu_.get(item, "Title"))) || uri_matches(action)) {
                unlink(parent, item);
                ++report_.outline_entries;
            } else {
                if (runs_code(action)) {
                    mu_.del(item, "A");
                    ++report_.scripts;
                }
                prune_outline(item, depth + 1);
            }
            mu_.unmark(item);
            item = next;
        }
    }

    void unlink(pdf_obj* parent, pdf_obj* item) {
        pdf_obj* prev = mu_.get(item, "Prev");
        pdf_obj* next = mu_.get(item, "Next");
        if (prev)
            next ? mu_.put(prev, "Next", next) : mu_.del(prev, "Next");
        else
            next ? mu_.put(parent, "First", next) : mu_.del(parent, "First");
        if (next)
            prev ? mu_.put(next, "Prev", prev) : mu_.del(next, "Prev");
        else
            prev ? mu_.put(parent, "Last", prev) : mu_.del(parent, "Last");
    }

    // Rewrites /Count after removals: visible descendants when open,
    // negative when the item was closed.
    int recount(pdf_obj* item, int depth) {
        if (depth > 64) return 0;
        int visible = 0;
        int guard = 0;
        for (pdf_obj* child = mu_.get(item, "First"); mu_.kind(child) == 1 && guard++ < 100000;
             child = mu_.get(child, "Next")) {
            if (mu_.mark(child)) break;
            const int below = recount(child, depth + 1);
            mu_.unmark(child);
            visible += 1 + std::max(0, below);
        }
        if (visible == 0) {
            mu_.del(item, "Count");
            mu_.del(item, "First");
            mu_.del(item, "Last");
            return 0;
        }
        const bool closed = depth > 0 && mu_.to_int(mu_.get(item, "Count")) < 0;
        const int value = closed ? -visible : visible;
        mu_.put_int(item, "Count", value);
        return value;
    }

    void structure(pdf_obj* node, int depth) {
        if (depth > 256 || mu_.mark(node)) return;
        for (const char* key : {"Alt", "ActualText", "E"}) {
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
        mu_.unmark(node);
    }

    // Named destinations whose name holds a finding's text (LaTeX names
    // them after citation keys: author, title word, year) get neutral names,
    // the same in the name tree, the old /Dests dictionary and every link or
    // bookmark that goes there (every_object), so the links keep working.
    void destination_names(pdf_obj* root) {
        std::vector<NameEntry> entries;  // of the name tree
        pdf_obj* names = mu_.get(root, "Names");
        pdf_obj* tree = mu_.kind(names) == 1 ? mu_.get(names, "Dests") : nullptr;
        if (mu_.kind(tree) == 1) collect_names(tree, entries, 0);
        pdf_obj* old_dests = mu_.get(root, "Dests");
        std::vector<QByteArray> old_keys;
        if (mu_.kind(old_dests) == 1)
            for (int i = mu_.dict_len(old_dests) - 1; i >= 0; --i) old_keys.push_back(mu_.key_at(old_dests, i));
        for (const NameEntry& e : entries) taken_.insert(e.key);
        taken_.insert(old_keys.begin(), old_keys.end());

        bool tree_changed = false;
        for (NameEntry& e : entries) {
            if (!matches(e.text)) continue;
            e.key = new_name(e.key);
            tree_changed = true;
        }
        if (tree_changed) {
            std::vector<std::pair<QByteArray, pdf_obj*>> sorted;
            for (const NameEntry& e : entries) sorted.emplace_back(e.key, e.value);
            std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            mu_.put_name_tree(names, "Dests", sorted);
        }
        for (const QByteArray& key : old_keys) {
            if (!matches(QString::fromUtf8(key))) continue;
            pdf_obj* value = mu_.get(old_dests, key.constData());
            mu_.put(old_dests, new_name(key).constData(), value);
            mu_.del(old_dests, key.constData());
        }
    }

    struct NameEntry {
        QByteArray key;  // as stored
        QString text;    // as text, for matching
        pdf_obj* value;
    };

    // The pairs of a name tree's leaves, in order; kids are followed once.
    void collect_names(pdf_obj* node, std::vector<NameEntry>& out, int depth) {
        if (depth > 32 || mu_.mark(node)) return;
        if (pdf_obj* pairs = mu_.get(node, "Names"); mu_.kind(pairs) == 2) {
            const int n = mu_.array_len(pairs);
            for (int i = 0; i + 1 < n; i += 2)
                if (pdf_obj* key = mu_.at(pairs, i); mu_.kind(key) == 3)
                    out.push_back({mu_.bytes(key), mu_.text(key), mu_.at(pairs, i + 1)});
        }
        if (pdf_obj* kids = mu_.get(node, "Kids"); mu_.kind(kids) == 2) {
            const int n = mu_.array_len(kids);
            for (int i = 0; i < n; ++i)
                if (pdf_obj* kid = mu_.at(kids, i); mu_.kind(kid) == 1) collect_names(kid, out, depth + 1);
        }
        mu_.unmark(node);
    }

    // The name that replaces `old` everywhere; one per old name.
    QByteArray new_name(const QByteArray& old) {
        auto it = renamed_.find(old);
        if (it != renamed_.end()) return it->second;
        QByteArray fresh;
        do {
            fresh = "dest." + QByteArray::number(++names_made_);
        } while (taken_.count(fresh));
        taken_.insert(fresh);
        renamed_.emplace(old, fresh);
        ++report_.destinations;
        return fresh;
    }

    // Files associated with the document, a page or any other part (/AF:
    // the XML of an e-invoice, the source of a chart) are attachments like
    // those of the embedded-files tree, with the parties' names, addresses
    // and numbers inside: they go whatever they hold.
    void associated_files() {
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
    void every_object() {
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
    void layer(pdf_obj* group) {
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
    void layer_configurations(pdf_obj* root) {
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
    void layer_labels(pdf_obj* order, int depth) {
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

    bool any_string_matches(pdf_obj* obj, int depth) const {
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
    void private_catalogue_data(pdf_obj* root) {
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
    bool reaches_match(pdf_obj* obj, std::set<int>& seen, int depth) const {
        const int k = mu_.kind(obj);
        if (k == 3) return matches(mu_.text(obj));
        if (depth > 32 || (k != 1 && k != 2)) return false;
        if (const int num = mu_.num(obj); num && !seen.insert(num).second) return false;
        const int n = k == 1 ? mu_.dict_len(obj) : mu_.array_len(obj);
        for (int i = 0; i < n; ++i)
            if (reaches_match(k == 1 ? mu_.value_at(obj, i) : mu_.at(obj, i), seen, depth + 1)) return true;
        return false;
    }

    // Points /Dest and the /D of go-to actions at the new names. A target
    // named after a finding but missing from this file's trees (another
    // file's, or a broken link) gets a new name all the same.
    void retarget(pdf_obj* obj, int depth) {
        const int k = mu_.kind(obj);
        if (depth > 32 || (k != 1 && k != 2)) return;
        if (k == 1) {
            const bool go_to = mu_.name(mu_.get(obj, "S")).startsWith(QStringLiteral("GoTo"));
            for (const char* key : {"Dest", "D"}) {
                if (!go_to && strcmp(key, "D") == 0) continue;  // /D of anything else is no destination
                pdf_obj* target = mu_.get(obj, key);
                const int tk = mu_.kind(target);
                if (tk != 3 && tk != 4) continue;
                const QByteArray old = mu_.bytes(target);
                if (!renamed_.count(old) && !matches(mu_.text(target)) && !matches(QString::fromUtf8(old))) continue;
                mu_.put_text(obj, key, new_name(old), tk == 4);
            }
        }
        const int n = k == 1 ? mu_.dict_len(obj) : mu_.array_len(obj);
        for (int i = 0; i < n; ++i) {
            pdf_obj* v = k == 1 ? mu_.value_at(obj, i) : mu_.at(obj, i);
            if (!mu_.num(v)) retarget(v, depth + 1);
        }
    }

    const PdfObjects& mu_;
    std::set<QString> needles_;
    std::map<int, std::vector<fz_rect>> areas_;
    pdf_obj* form_ = nullptr;
    std::set<int> forms_seen_;  // object numbers of forms already cleaned
    bool values_changed_ = false;
    std::map<QByteArray, QByteArray> renamed_;  // destination names: old -> new
    std::set<QByteArray> taken_;                // every destination name in use
    int names_made_ = 0;
    int layers_renamed_ = 0;
    SanitizeReport report_;
};

}  // namespace

SanitizeReport sanitize_document(PdfDocument& doc, const std::vector<Finding>& findings) {
    PdfDocument::Impl* impl = doc.impl();
    if (!impl || !impl->pdf) raise(QStringLiteral("Dokument jest zamknięty."));
    const PdfObjects mu(impl->ctx, impl->pdf);
    return Sanitizer(mu, findings).run();
}

}  // namespace core
