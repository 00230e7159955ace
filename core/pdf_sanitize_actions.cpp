// The sanitiser's actions that run code, form fields and signatures,
// annotations over the areas, and what pages and the forms they draw keep
// of their makers' data.
#include "core/pdf_sanitize_internal.h"

#include <algorithm>

namespace core::sanitize_detail {

using namespace pdf_detail;

namespace {

// Action types that run code or another program, or send data away.
const std::set<QString>& code_actions() {
    static const std::set<QString> kinds = {QStringLiteral("JavaScript"), QStringLiteral("Launch"),
                                            QStringLiteral("SubmitForm"), QStringLiteral("ImportData"),
                                            QStringLiteral("Rendition"), QStringLiteral("RichMediaExecute")};
    return kinds;
}

}  // namespace

// True when the action (or one chained after it) runs code.
bool Sanitizer::runs_code(pdf_obj* action, int depth) const {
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

// The address is matched as a browser shows it too: detection reads it
// decoded ("jan%2Ekowalski%40…" is jan.kowalski@…).
bool Sanitizer::uri_matches(pdf_obj* action) const {
    if (mu_.kind(action) != 1) return false;
    pdf_obj* uri = mu_.get(action, "URI");
    pdf_obj* file = mu_.get(action, "F");
    return matches(mu_.text(uri)) || matches(decoded_uri(mu_.bytes(uri))) || matches(mu_.text(file)) ||
           (mu_.kind(file) == 1 && (matches(mu_.text(mu_.get(file, "UF"))) || matches(mu_.text(mu_.get(file, "F")))));
}

void Sanitizer::document_level(pdf_obj* root) {
    if (pdf_obj* names = mu_.get(root, "Names"); mu_.kind(names) == 1) {
        if (mu_.get(names, "JavaScript")) {
            mu_.del(names, "JavaScript");
            ++report_.scripts;
        }
        if (mu_.get(names, "EmbeddedFiles")) {
            mu_.del(names, "EmbeddedFiles");
            ++report_.embedded_files;
        }
        // Template pages are pages no viewer shows until a script copies
        // them into the document; with the scripts gone they are of no use,
        // and what they hold was never searched.
        if (mu_.get(names, "Templates")) {
            mu_.del(names, "Templates");
            ++report_.scripts;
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
namespace {

// A field's value that is a text string, or a text stream (long values, and
// the rich-text copy /RV, may be either).
QString value_text(const PdfObjects& o, pdf_obj* field, const char* key) {
    pdf_obj* v = o.get(field, key);
    if (!o.is_stream(v)) return o.text(v);
    const QByteArray bytes = o.stream(v);
    if (bytes.startsWith("\xFE\xFF")) {
        QString s;
        for (qsizetype k = 2; k + 1 < bytes.size(); k += 2) s += QChar(char16_t(uchar(bytes[k]) << 8 | uchar(bytes[k + 1])));
        return s;
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

void Sanitizer::clear_value(pdf_obj* field) {
    mu_.del(field, "V");
    mu_.del(field, "DV");
    mu_.del(field, "RV");  // the rich-text copy of the value
    mu_.del(field, "AP");
    if (pdf_obj* kids = mu_.get(field, "Kids"); mu_.kind(kids) == 2) {
        const int n = mu_.array_len(kids);
        for (int i = 0; i < n; ++i) mu_.del(mu_.at(kids, i), "AP");
    }
    values_changed_ = true;
}

void Sanitizer::field(pdf_obj* f, int depth) {
    if (depth > 64 || !first_visit(f, fields_seen_)) return;
    const bool signature = mu_.name(mu_.inherited(f, "FT")) == QStringLiteral("Sig");
    if (signature && mu_.get(f, "V")) {
        clear_value(f);
        ++report_.signatures;
    } else if (matches_obj(mu_.get(f, "V")) || matches_obj(mu_.get(f, "DV")) || matches(value_text(mu_, f, "V")) ||
               matches(value_text(mu_, f, "DV")) || matches(value_text(mu_, f, "RV"))) {
        clear_value(f);
        ++report_.form_values;
    }
    // The options of a list naming a finding go (a list of employees or
    // patients offers each by name); the indices chosen no longer fit them.
    if (pdf_obj* options = mu_.get(f, "Opt"); mu_.kind(options) == 2) {
        bool pruned = false;
        for (int i = mu_.array_len(options) - 1; i >= 0; --i)
            if (matches_obj(mu_.at(options, i))) {
                mu_.remove_at(options, i);
                ++report_.form_values;
                pruned = true;
            }
        if (pruned) {
            mu_.del(f, "I");
            values_changed_ = true;
        }
    }
    if (mu_.get(f, "AA")) {
        mu_.del(f, "AA");
        ++report_.scripts;
    }
    if (pdf_obj* kids = mu_.get(f, "Kids"); mu_.kind(kids) == 2) {
        const int n = mu_.array_len(kids);
        for (int i = 0; i < n; ++i) field(mu_.at(kids, i), depth + 1);
    }
}

void Sanitizer::form_fields(pdf_obj* root) {
    pdf_obj* form = mu_.get(root, "AcroForm");
    if (mu_.kind(form) != 1) return;
    if (pdf_obj* fields = mu_.get(form, "Fields"); mu_.kind(fields) == 2) {
        const int n = mu_.array_len(fields);
        for (int i = 0; i < n; ++i) field(mu_.at(fields, i), 0);
        std::set<int> annotations;
        const int pages = mu_.page_count();
        for (int p = 0; p < pages; ++p)
            if (pdf_obj* annots = mu_.get(mu_.page(p), "Annots"); mu_.kind(annots) == 2)
                for (int k = mu_.array_len(annots) - 1; k >= 0; --k) annotations.insert(mu_.num(mu_.at(annots, k)));
        for (int i = 0; i < n; ++i) unshown_values(mu_.at(fields, i), annotations, 0);
    }
    form_ = form;
}

// A field with no widget on any page shows its value nowhere, so no search
// of the pages can find what it holds, yet form tools read it out. With the
// scripts gone nothing uses it either: its value goes, whatever it is.
// Returns whether the field (or one of its kids) has a widget on a page.
bool Sanitizer::unshown_values(pdf_obj* f, const std::set<int>& annotations, int depth) {
    if (depth > 64) return true;
    const int num = mu_.num(f);
    if (num > 0) {
        // Met before: its answer. Met on the way down (a loop): shown, so
        // nothing above it is cleared on a guess.
        if (const auto known = field_shown_.find(num); known != field_shown_.end()) return known->second;
        field_shown_[num] = true;
    }
    bool shown = annotations.count(num) > 0;
    if (pdf_obj* kids = mu_.get(f, "Kids"); mu_.kind(kids) == 2) {
        const int n = mu_.array_len(kids);
        for (int i = 0; i < n; ++i) shown = unshown_values(mu_.at(kids, i), annotations, depth + 1) || shown;
    }
    if (!shown && (mu_.get(f, "V") || mu_.get(f, "DV") || mu_.get(f, "RV"))) {
        clear_value(f);
        ++report_.form_values;
    }
    if (num > 0) field_shown_[num] = shown;
    return shown;
}

// Takes a removed widget out of the field tree, so no value or
// appearance of it stays in the file.
void Sanitizer::drop_widget(pdf_obj* widget) {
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
void Sanitizer::form_private_data(pdf_obj* res, int depth) {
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

bool Sanitizer::over_area(int page, const fz_rect& r) const {
    auto it = areas_.find(page);
    if (it == areas_.end()) return false;
    for (const fz_rect& a : it->second)
        if (rects_overlap(a, r)) return true;
    return false;
}

void Sanitizer::page_level(int i) {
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

}  // namespace core::sanitize_detail
