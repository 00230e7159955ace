#pragma once
// Private to the PDF engine's .cpp files: reading and changing PDF objects
// one guarded MuPDF call at a time, for code that walks a document's object
// graph in C++ (sanitising, checking a written file). Every method turns a
// MuPDF error into PdfError, thrown after the MuPDF frame is left, unless it
// says otherwise.

#include "core/pdf_internal.h"

#include <QByteArray>
#include <QString>
#include <set>
#include <utility>
#include <vector>

namespace core::pdf_detail {

class PdfObjects {
public:
    PdfObjects(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}

    // What kind() returns.
    static constexpr int NONE = 0, DICT = 1, ARRAY = 2, STRING = 3, NAME = 4, OTHER = 5;
    int kind(pdf_obj* obj) const;

    pdf_obj* get(pdf_obj* dict, const char* key) const;
    // The value of `key` in `start` or its nearest /Parent holding it.
    pdf_obj* inherited(pdf_obj* start, const char* key) const;
    int array_len(pdf_obj* array) const;  // 0 for anything but an array
    int dict_len(pdf_obj* dict) const;    // 0 for anything but a dictionary
    pdf_obj* at(pdf_obj* array, int i) const;
    pdf_obj* value_at(pdf_obj* dict, int i) const;
    QByteArray key_at(pdf_obj* dict, int i) const;  // as a name
    // Key (as a name) and value of the i-th entry of a dictionary.
    std::pair<QString, pdf_obj*> entry(pdf_obj* dict, int i) const;

    QString name(pdf_obj* obj) const;
    QString text(pdf_obj* obj) const;      // a text string, decoded
    QByteArray bytes(pdf_obj* obj) const;  // the bytes of a string or the characters of a name
    int to_int(pdf_obj* obj) const;
    int num(pdf_obj* obj) const;           // object number of a reference, 0 for a direct object
    bool is_stream(pdf_obj* obj) const;
    // The decoded bytes of a stream, or nothing when they cannot be read
    // (never throws).
    QByteArray stream(pdf_obj* obj) const;
    // The text a form XObject shows, as MuPDF's extraction reads it, or
    // nothing when it cannot be run (never throws).
    QString form_text(pdf_obj* form) const;
    // Leaves a stream with no data and no resources.
    void empty_stream(pdf_obj* obj) const;
    // Makes an image a single white grey pixel.
    void blank_image(pdf_obj* obj) const;

    void del(pdf_obj* dict, const char* key) const;
    void put(pdf_obj* dict, const char* key, pdf_obj* value) const;
    void put_bool(pdf_obj* dict, const char* key, int value) const;
    void put_int(pdf_obj* dict, const char* key, int value) const;
    void put_name(pdf_obj* dict, const char* key, const char* value) const;
    // Puts a new string (`name` false) or name under `key`.
    void put_text(pdf_obj* dict, const char* key, const QByteArray& value, bool name) const;
    void remove_at(pdf_obj* array, int i) const;
    // Replaces `dict`'s /`key` with a new name tree holding `entries` (key
    // bytes and value), which must be sorted by key.
    void put_name_tree(pdf_obj* dict, const char* key, const std::vector<std::pair<QByteArray, pdf_obj*>>& entries) const;

    pdf_obj* trailer() const;
    pdf_obj* root() const;
    int xref_len() const;
    // A new reference to object `num` (drop it with drop()); null when the
    // object is free or broken (never throws).
    pdf_obj* load(int num) const;
    void drop(pdf_obj* obj) const;

    int page_count() const;
    pdf_obj* page(int i) const;
    int page_of(pdf_obj* page_obj) const;  // -1 when unknown (never throws)
    // An annotation's rectangle in display space.
    fz_rect annot_rect(pdf_obj* page, pdf_obj* annot) const;

    // Guards against reference cycles while walking trees: true when the
    // object was marked already.
    bool mark(pdf_obj* obj) const;
    void unmark(pdf_obj* obj) const;  // never throws

private:
    fz_context* ctx_;
    pdf_document* doc_;
};

// Drops a loaded object at scope exit.
struct LoadedObject {
    const PdfObjects& objects;
    pdf_obj* obj;
    ~LoadedObject() { objects.drop(obj); }
};

// Every look stream of an annotation: each entry of its /AP is a stream or
// a dictionary of states, each state a stream.
std::vector<pdf_obj*> look_streams(const PdfObjects& o, pdf_obj* annot);

// Object numbers of what a page or an annotation look of a page can draw:
// the pages' contents and looks, and through their resources forms, images,
// patterns, Type3 glyph procedures and the groups of soft masks.
std::set<int> drawable_objects(const PdfObjects& o);

}  // namespace core::pdf_detail
