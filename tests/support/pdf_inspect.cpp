/*
 * Reads a finished PDF back through MuPDF for tests. Each public function builds its own Ctx and
 * does its MuPDF work inside fz_try blocks, whose catch only records the message in an Err. It
 * then drops every MuPDF object and only afterwards calls check, so a failure becomes a
 * std::runtime_error once cleanup is done. page_lines walks the structured text. page_images and
 * page_trace run the page through a device via run_page. to_unicode parses the bfchar sections of
 * font ToUnicode streams, and whole_file_text dumps every object in number order.
 */
#include "support/pdf_inspect.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace inspect {

namespace {

// Swallows MuPDF's warning and error printing so tests that read broken files stay quiet; the
// caught message is still read by record.
void quiet(void*, const char*) {}

// One MuPDF context per call; throws before anything else runs if none can be made, and registers
// the document handlers fz_open_document needs to recognise the file.
struct Ctx {
    fz_context* ctx;
    Ctx() : ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
        if (!ctx) throw std::runtime_error("inspect: no MuPDF context");
        fz_set_warning_callback(ctx, quiet, nullptr);
        fz_set_error_callback(ctx, quiet, nullptr);
        fz_register_document_handlers(ctx);
    }
    ~Ctx() { fz_drop_context(ctx); }
};

// Carries a failure out of an fz_catch block into C++; the message sits in a fixed buffer so
// nothing with a destructor is built inside MuPDF's try/catch.
struct Err {
    int failed = 0;
    char msg[256] = {0};
};

void record(fz_context* ctx, Err* e) {
    e->failed = 1;
    // Copies at most 255 bytes, and the zero-initialised last byte keeps msg terminated even when
    // the message is longer.
    std::strncpy(e->msg, fz_caught_message(ctx), sizeof(e->msg) - 1);
}

// Called only after all MuPDF objects of the call are dropped, so throwing here leaves none
// behind.
void check(const Err& e, const char* what) {
    if (e.failed) throw std::runtime_error(std::string("inspect: ") + what + ": " + e.msg);
}

core::RectT rect_of(fz_rect r) { return {r.x0, r.y0, r.x1, r.y1}; }

// Captures the images a page draws; C only, runs inside MuPDF.
constexpr int MAX_IMAGES = 16;
// fz_device must come first so the device pointer MuPDF passes to callbacks can be cast back to
// the whole struct; up to MAX_IMAGES images are kept and later ones on the page are ignored.
struct ImageDevice {
    fz_device super;
    int count;
    fz_pixmap* pix[MAX_IMAGES];
    fz_matrix ctm[MAX_IMAGES];
};

// fill_image hook: decodes the image to a pixmap at its own size and converts it to RGB without
// alpha unless it already is. It then stores the result together with the placement matrix. The
// first pixmap is dropped in fz_always whether conversion succeeds or throws, and errors are
// rethrown into fz_run_page.
void capture_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float, fz_color_params) {
    ImageDevice* d = reinterpret_cast<ImageDevice*>(dev);
    if (d->count >= MAX_IMAGES) return;
    fz_pixmap* pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
    fz_pixmap* rgb = nullptr;
    fz_try(ctx) {
        if (fz_pixmap_colorspace(ctx, pix) != fz_device_rgb(ctx) || fz_pixmap_alpha(ctx, pix))
            rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), nullptr, nullptr, fz_default_color_params, 0);
        else
            rgb = fz_keep_pixmap(ctx, pix);
    }
    fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    // The device now owns this pixmap; page_images drops each one after copying it.
    d->pix[d->count] = rgb;
    d->ctm[d->count] = ctm;
    d->count++;
}

// Returns the decoded stream bytes; on failure it records the message in e and returns an empty
// string, so to_unicode still drops its remaining objects before check throws.
std::string read_stream_text(fz_context* ctx, pdf_obj* stream, Err* e) {
    fz_buffer* buf = nullptr;
    fz_var(buf);
    fz_try(ctx) { buf = pdf_load_stream(ctx, stream); }
    fz_catch(ctx) { record(ctx, e); }
    if (!buf) return {};
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx, buf, &data);
    std::string s(reinterpret_cast<const char*>(data), n);
    fz_drop_buffer(ctx, buf);
    return s;
}

// Each group of four hex digits becomes one UTF-16 unit, e.g. "00410042" gives "AB"; trailing
// digits that do not fill a group are dropped.
QString utf16_hex(const QString& hex) {
    std::u16string units;
    for (qsizetype i = 0; i + 4 <= hex.size(); i += 4) units.push_back(char16_t(hex.mid(i, 4).toUInt(nullptr, 16)));
    return QString::fromStdU16String(units);
}

}  // namespace

// Builds the structured text of one page, then, outside the try, copies each text line with its
// direction, box and per-character boxes into C++ structures.
std::vector<Line> page_lines(const QString& path, int page) {
    Ctx c;
    fz_context* ctx = c.ctx;
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    fz_var(cname);
    fz_document* doc = nullptr;
    fz_stext_page* st = nullptr;
    Err e;
    // fz_var keeps these pointers valid across the setjmp inside fz_try, so the cleanup below sees
    // what was assigned before a throw.
    fz_var(doc);
    fz_var(st);
    fz_try(ctx) {
        doc = fz_open_document(ctx, cname);
        fz_page* p = fz_load_page(ctx, doc, page);
        // Nested try so the page is dropped whether building the text page succeeds or throws; the
        // outer catch records the error.
        fz_try(ctx) { st = fz_new_stext_page_from_page(ctx, p, nullptr); }
        fz_always(ctx) { fz_drop_page(ctx, p); }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
    fz_catch(ctx) { record(ctx, &e); }
    std::vector<Line> out;
    if (st) {
        for (fz_stext_block* b = st->first_block; b; b = b->next) {
            // Image blocks carry no characters and are skipped.
            if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
            for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
                Line line;
                line.dir_x = l->dir.x;
                line.dir_y = l->dir.y;
                line.box = rect_of(l->bbox);
                for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                    // A character's box is the bounding rectangle of its quad, so rotated text
                    // still gets an axis-aligned box.
                    line.chars.push_back({char32_t(ch->c), rect_of(fz_rect_from_quad(ch->quad))});
                    const char32_t cp = char32_t(ch->c);
                    line.text += QString::fromUcs4(&cp, 1);
                }
                out.push_back(std::move(line));
            }
        }
    }
    // MuPDF's drop functions accept null, so these also run when opening failed.
    fz_drop_stext_page(ctx, st);
    fz_drop_document(ctx, doc);
    check(e, "page_lines");
    return out;
}

// Takes a character when the centre of its box lies inside area, edges included; e.g. a box from x
// 10 to 20 has centre 15 and is taken by an area starting at 15. The order follows lines, then
// characters.
QString text_in(const std::vector<Line>& lines, core::RectT area) {
    QString out;
    for (const Line& l : lines)
        for (const Char& ch : l.chars) {
            const float cx = (ch.box.x0 + ch.box.x1) / 2, cy = (ch.box.y0 + ch.box.y1) / 2;
            if (cx >= area.x0 && cx <= area.x1 && cy >= area.y0 && cy <= area.y1)
                out += QString::fromUcs4(&ch.c, 1);
        }
    return out;
}

// Matches within one line's text only, so a phrase that wraps onto the next line is not found.
const Line* find_line(const std::vector<Line>& lines, const QString& needle) {
    for (const Line& l : lines)
        if (l.text.contains(needle)) return &l;
    return nullptr;
}

// Row-major, three bytes per pixel, scaled to 0..1; e.g. (2, 1) in a 4-wide image reads bytes 18
// to 20.
core::Rgb Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) throw std::runtime_error("inspect: pixel outside the image");
    const unsigned char* p = &rgb[size_t(y * w + x) * 3];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
}

// Inverts the placement matrix to take a page point into the unit square, then scales by the pixel
// size. E.g. with ctm {100, 0, 0, 100, 50, 50}, point (100, 75) maps to (0.5, 0.25), which is
// pixel (w/2, h/4). min keeps u = 1 on the last pixel.
core::Rgb Image::at_point(double x, double y) const {
    // Back through the placement: (u, v) in the unit square, row 0 at v = 0.
    const fz_matrix m{ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]};
    const fz_point p = fz_transform_point(fz_make_point(float(x), float(y)), fz_invert_matrix(m));
    return at(std::min(w - 1, int(p.x * float(w))), std::min(h - 1, int(p.y * float(h))));
}

// Opens the file, draws one page through the device and closes the device;
// C calls only inside the try. The caller keeps and drops the device.
void run_page(fz_context* ctx, const QString& path, int page, fz_device* dev, Err* e) {
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    fz_document* doc = nullptr;
    fz_page* p = nullptr;
    fz_var(doc);
    fz_var(p);
    fz_try(ctx) {
        doc = fz_open_document(ctx, cname);
        p = fz_load_page(ctx, doc, page);
        fz_run_page(ctx, p, dev, fz_identity, nullptr);
        // Closing is inside the try, so an error while finishing the device is recorded like any
        // other; dropping it stays with the caller.
        fz_close_device(ctx, dev);
    }
    // Runs on success and failure; pointers still null from a failed open are dropped harmlessly.
    fz_always(ctx) {
        fz_drop_page(ctx, p);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) { record(ctx, e); }
}

// Installs capture_image as the fill_image hook of a derived device and runs the page through it.
// It then copies each captured pixmap into an Image row by row, honouring the stride and taking
// the first three components of each pixel. where is the unit square mapped through the placement,
// the page rectangle the image fills.
std::vector<Image> page_images(const QString& path, int page) {
    Ctx c;
    fz_context* ctx = c.ctx;
    ImageDevice* dev = nullptr;
    Err e;
    fz_var(dev);
    fz_try(ctx) {
        // The derived device is allocated zero-filled, so count starts at 0 and unused hooks stay
        // empty.
        dev = fz_new_derived_device(ctx, ImageDevice);
        dev->super.fill_image = capture_image;
    }
    fz_catch(ctx) { record(ctx, &e); }
    if (dev) run_page(ctx, path, page, &dev->super, &e);
    std::vector<Image> out;
    if (dev) {
        for (int k = 0; k < dev->count; ++k) {
            fz_pixmap* pix = dev->pix[k];
            Image img;
            img.w = fz_pixmap_width(ctx, pix);
            img.h = fz_pixmap_height(ctx, pix);
            const int n = fz_pixmap_components(ctx, pix);
            const ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
            const unsigned char* s = fz_pixmap_samples(ctx, pix);
            img.rgb.resize(size_t(img.w) * size_t(img.h) * 3);
            for (int y = 0; y < img.h; ++y)
                for (int x = 0; x < img.w; ++x)
                    for (int ch = 0; ch < 3; ++ch)
                        img.rgb[size_t(y * img.w + x) * 3 + size_t(ch)] = s[y * stride + x * n + ch];
            const fz_matrix m = dev->ctm[k];
            img.where = rect_of(fz_transform_rect(fz_unit_rect, m));
            const float parts[6] = {m.a, m.b, m.c, m.d, m.e, m.f};
            std::copy(parts, parts + 6, img.ctm);
            out.push_back(std::move(img));
            // Each captured pixmap is dropped once copied; the device itself is dropped after the
            // loop.
            fz_drop_pixmap(ctx, pix);
        }
        fz_drop_device(ctx, &dev->super);
    }
    check(e, "page_images");
    return out;
}

// Inside the try it collects the ToUnicode streams of page fonts whose resource names start with
// prefix, up to MAX_FONTS, keeping a reference to each so it outlives the try. Parsing then
// happens in C++: within each beginbfchar section every pair adds code -> text. emplace never
// overwrites, so when two fonts map the same code the earlier one wins.
std::map<int, QString> to_unicode(const QString& path, int page, const QString& prefix) {
    Ctx c;
    fz_context* ctx = c.ctx;
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    fz_var(cname);
    const QByteArray pre = prefix.toUtf8();
    const char* cpre = pre.constData();
    fz_var(cpre);
    const size_t prelen = size_t(pre.size());
    pdf_document* doc = nullptr;
    constexpr int MAX_FONTS = 32;
    pdf_obj* maps[MAX_FONTS] = {nullptr};
    int count = 0;
    Err e;
    fz_var(doc);
    fz_var(count);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, cname);
        pdf_obj* pageobj = pdf_lookup_page_obj(ctx, doc, page);
        // Resources may come from a parent page-tree node, hence the inheritable lookup; a page
        // without a Font dictionary yields no entries.
        pdf_obj* fonts = pdf_dict_getp(ctx, pdf_dict_get_inheritable(ctx, pageobj, PDF_NAME(Resources)), "Font");
        const int n = pdf_dict_len(ctx, fonts);
        for (int k = 0; k < n && count < MAX_FONTS; ++k) {
            const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, fonts, k));
            // strncmp limited to the prefix length tests only the start of the resource name.
            if (std::strncmp(key, cpre, prelen) != 0) continue;
            pdf_obj* tu = pdf_dict_get(ctx, pdf_dict_get_val(ctx, fonts, k), PDF_NAME(ToUnicode));
            if (tu) maps[count++] = pdf_keep_obj(ctx, tu);
        }
    }
    fz_catch(ctx) { record(ctx, &e); }
    std::map<int, QString> out;
    // Two hex groups with optional white space between; e.g. "<01> <0041>" maps code 1 to "A".
    static const QRegularExpression bfchar(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
    for (int k = 0; k < count; ++k) {
        const std::string text = read_stream_text(ctx, maps[k], &e);
        pdf_drop_obj(ctx, maps[k]);
        const QString s = QString::fromLatin1(text.data(), qsizetype(text.size()));
        qsizetype pos = 0;
        while ((pos = s.indexOf(QStringLiteral("beginbfchar"), pos)) >= 0) {
            const qsizetype end = s.indexOf(QStringLiteral("endbfchar"), pos);
            const QString section = s.mid(pos, end - pos);
            for (auto m = bfchar.globalMatch(section); m.hasNext();) {
                const auto hit = m.next();
                out.emplace(hit.captured(1).toInt(nullptr, 16), utf16_hex(hit.captured(2)));
            }
            pos = end;
        }
    }
    pdf_drop_document(ctx, doc);
    check(e, "to_unicode");
    return out;
}

namespace {

// One object as text, and its stream decoded, appended to `acc`; nothing
// for a free or broken entry. C only.
void append_object(fz_context* ctx, pdf_document* doc, int num, fz_buffer* acc) {
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, doc, num);
        size_t len = 0;
        // Given no buffer, pdf_sprint_obj allocates the text itself and reports its length in len,
        // which is what gets appended.
        char* text = pdf_sprint_obj(ctx, nullptr, 0, &len, obj, 1, 0);
        fz_append_data(ctx, acc, text, len);
        fz_free(ctx, text);
        if (pdf_obj_num_is_stream(ctx, doc, num)) {
            fz_buffer* data = pdf_load_stream_number(ctx, doc, num);
            fz_append_buffer(ctx, acc, data);
            fz_drop_buffer(ctx, data);
        }
        fz_append_byte(ctx, acc, '\n');
    }
    fz_always(ctx) { pdf_drop_obj(ctx, obj); }
    // An object that fails to load or decode is skipped and the dump moves on to the next number.
    fz_catch(ctx) {}
}

}  // namespace

// Starts at 1 because entry 0 of the table is the free-list head; objects are appended in number
// order into one buffer that starts at 65536 bytes and grows as needed.
std::string whole_file_text(const QString& path) {
    Ctx c;
    fz_context* ctx = c.ctx;
    const QByteArray name = QFile::encodeName(path);
    pdf_document* doc = nullptr;
    fz_buffer* acc = nullptr;
    Err e;
    fz_var(doc);
    fz_var(acc);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, name.constData());
        acc = fz_new_buffer(ctx, 1 << 16);
    }
    fz_catch(ctx) { record(ctx, &e); }
    std::string all;
    if (!e.failed) {
        for (int num = 1, n = pdf_xref_len(ctx, doc); num < n; ++num) append_object(ctx, doc, num, acc);
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, acc, &data);
        all.assign(reinterpret_cast<const char*>(data), len);
    }
    fz_drop_buffer(ctx, acc);
    pdf_drop_document(ctx, doc);
    check(e, "whole_file_text");
    return all;
}

// Points a trace device at an in-memory output and runs the page through it. It then closes the
// output so everything written reaches buf before the copy. Teardown drops the device, output and
// buffer in reverse order of creation.
std::string page_trace(const QString& path, int page) {
    Ctx c;
    fz_context* ctx = c.ctx;
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    fz_device* dev = nullptr;
    Err e;
    fz_var(buf);
    fz_var(out);
    fz_var(dev);
    fz_try(ctx) {
        buf = fz_new_buffer(ctx, 4096);
        out = fz_new_output_with_buffer(ctx, buf);
        dev = fz_new_trace_device(ctx, out);
    }
    fz_catch(ctx) { record(ctx, &e); }
    std::string trace;
    if (dev) run_page(ctx, path, page, dev, &e);
    if (!e.failed) {
        // Closing must come before reading buf, since fz_output may still hold written bytes until
        // it is closed.
        fz_try(ctx) { fz_close_output(ctx, out); }
        fz_catch(ctx) { record(ctx, &e); }
    }
    if (!e.failed) {
        unsigned char* data = nullptr;
        const size_t len = fz_buffer_storage(ctx, buf, &data);
        trace.assign(reinterpret_cast<const char*>(data), len);
    }
    fz_drop_device(ctx, dev);
    fz_drop_output(ctx, out);
    fz_drop_buffer(ctx, buf);
    check(e, "page_trace");
    return trace;
}

}  // namespace inspect
