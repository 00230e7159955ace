#pragma once
// Private to the sanitiser (pdf_sanitize*.cpp): one walk over a document
// that removes what can carry personal data outside the page contents.

#include "core/pdf_sanitize.h"

#include "core/pdf_objects.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <set>
#include <vector>

namespace core::sanitize_detail {

class Sanitizer {
public:
    // pdf_sanitize.cpp: the walk and matching a finding's text.
    Sanitizer(const pdf_detail::PdfObjects& mu, const std::vector<Finding>& findings);

    SanitizeReport run();

private:
    bool matches(const QString& text) const;
    bool matches_obj(pdf_obj* obj) const;

    // pdf_sanitize_actions.cpp: actions, form fields, annotations and page data.
    bool runs_code(pdf_obj* action, int depth = 0) const;
    bool uri_matches(pdf_obj* action) const;
    void document_level(pdf_obj* root);
    void clear_value(pdf_obj* field);
    void field(pdf_obj* f, int depth);
    void form_fields(pdf_obj* root);
    bool unshown_values(pdf_obj* f, const std::set<int>& annotations, int depth);
    // True the first time `obj` (an indirect object) is met by the walk
    // keeping `seen`; direct objects are always new.
    bool first_visit(pdf_obj* obj, std::set<int>& seen) const;
    void drop_widget(pdf_obj* widget);
    void form_private_data(pdf_obj* res, int depth);
    bool over_area(int page, const fz_rect& r) const;
    void page_level(int i);

    // pdf_sanitize_navigation.cpp: bookmarks, named destinations and the links to them.
    void prune_outline(pdf_obj* parent, int depth);
    void unlink(pdf_obj* parent, pdf_obj* item);
    int recount(pdf_obj* item, int depth);
    void destination_names(pdf_obj* root);

    struct NameEntry {
        QByteArray key;  // as stored
        QString text;    // as text, for matching
        pdf_obj* value;
    };

    void collect_names(pdf_obj* node, std::vector<NameEntry>& out, int depth);
    QByteArray new_name(const QByteArray& old);
    void retarget(pdf_obj* obj, int depth);

    // pdf_sanitize_catalogue.cpp: structure texts, associated files, layers,
    // the catalogue's private data, page labels, streams no page draws and
    // the pass over every object.
    void structure(pdf_obj* node, int depth);
    void associated_files();
    void every_object();
    void layer(pdf_obj* group);
    void layer_configurations(pdf_obj* root);
    void layer_labels(pdf_obj* order, int depth);
    bool any_string_matches(pdf_obj* obj, int depth) const;
    void private_catalogue_data(pdf_obj* root);
    bool reaches_match(pdf_obj* obj, std::set<int>& seen, int depth) const;
    void page_labels(pdf_obj* node, int depth);
    bool private_stream(pdf_obj* obj) const;
    void undrawn_streams();

    const pdf_detail::PdfObjects& mu_;
    std::set<QString> needles_;
    std::map<int, std::vector<fz_rect>> areas_;
    pdf_obj* form_ = nullptr;
    std::set<int> forms_seen_;  // object numbers of forms already cleaned
    // Object numbers each tree walk has been through. A damaged or hostile
    // file may share one node among many parents (or loop): every node is
    // seen once, or the walk would grow with the number of paths, which
    // doubles with every level.
    std::set<int> outline_seen_, counted_seen_, fields_seen_, structure_seen_, name_nodes_seen_, label_nodes_seen_;
    std::map<int, bool> field_shown_;
    bool values_changed_ = false;
    std::map<QByteArray, QByteArray> renamed_;  // destination names: old -> new
    std::set<QByteArray> taken_;                // every destination name in use
    int names_made_ = 0;
    int layers_renamed_ = 0;
    SanitizeReport report_;
};

}  // namespace core::sanitize_detail
