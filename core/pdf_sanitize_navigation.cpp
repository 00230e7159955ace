// The sanitiser's bookmarks and named destinations: bookmarks naming a
// finding go, destination names holding one are replaced everywhere.
#include "core/pdf_sanitize_internal.h"

#include <algorithm>
#include <cstring>

namespace core::sanitize_detail {

using namespace pdf_detail;

// Removes bookmarks naming a finding, with their children.
void Sanitizer::prune_outline(pdf_obj* parent, int depth) {
    if (depth > 64) return;
    pdf_obj* item = mu_.get(parent, "First");
    int guard = 0;
    while (mu_.kind(item) == 1 && guard++ < 100000) {
        const bool met_before = !first_visit(item, outline_seen_);
        pdf_obj* next = mu_.get(item, "Next");
        pdf_obj* action = mu_.get(item, "A");
        if (matches(mu_.text(mu_.get(item, "Title"))) || uri_matches(action)) {
            // Wherever it hangs: an item shared by two parents goes from both.
            unlink(parent, item);
            if (!met_before) ++report_.outline_entries;
        } else if (met_before) {
            break;  // a loop, or an item whose children were seen to already
        } else {
            if (runs_code(action)) {
                mu_.del(item, "A");
                ++report_.scripts;
            }
            prune_outline(item, depth + 1);
        }
        item = next;
    }
}

void Sanitizer::unlink(pdf_obj* parent, pdf_obj* item) {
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
int Sanitizer::recount(pdf_obj* item, int depth) {
    if (depth > 64) return 0;
    int visible = 0;
    int guard = 0;
    for (pdf_obj* child = mu_.get(item, "First"); mu_.kind(child) == 1 && guard++ < 100000;
         child = mu_.get(child, "Next")) {
        if (!first_visit(child, counted_seen_)) break;
        const int below = recount(child, depth + 1);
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

// Named destinations whose name holds a finding's text (LaTeX names
// them after citation keys: author, title word, year) get neutral names,
// the same in the name tree, the old /Dests dictionary and every link or
// bookmark that goes there (every_object), so the links keep working.
void Sanitizer::destination_names(pdf_obj* root) {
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

// The pairs of a name tree's leaves, in order; kids are followed once.
void Sanitizer::collect_names(pdf_obj* node, std::vector<NameEntry>& out, int depth) {
    if (depth > 32 || !first_visit(node, name_nodes_seen_)) return;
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
}

// The name that replaces `old` everywhere; one per old name.
QByteArray Sanitizer::new_name(const QByteArray& old) {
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

// Points /Dest and the /D of go-to actions at the new names. A target
// named after a finding but missing from this file's trees (another
// file's, or a broken link) gets a new name all the same.
void Sanitizer::retarget(pdf_obj* obj, int depth) {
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

}  // namespace core::sanitize_detail
