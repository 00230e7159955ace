/*
 * Builds test PDFs with MuPDF and reads saved ones back, each call in its own context with MuPDF's
 * messages silenced. Each MuPDF call runs inside fz_try; a failure is copied into an Err and
 * turned into std::runtime_error by check() once the block is left. make_pdf first turns PageSpecs
 * into content-stream text, image data and a glyph-to-Unicode map. It then creates the document in
 * one fz_try, sharing one embedded CID font with a ToUnicode CMap built from that map. The readers
 * open the file through Reader and return text, pixels, Info entries or whether /Metadata exists.
 */
#include "support/pdf_fixtures.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace fixtures {

namespace {

void quiet(void*, const char*) {}

// A private MuPDF context per call keeps fixtures independent of the engine
// under test and safe to use from several threads.
struct Ctx {
    fz_context* ctx;
    Ctx() : ctx(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
        if (!ctx) throw std::runtime_error("fixtures: no MuPDF context");
        fz_set_warning_callback(ctx, quiet, nullptr);
        fz_set_error_callback(ctx, quiet, nullptr);
    }
    ~Ctx() { fz_drop_context(ctx); }
};

// Holds a failure caught in fz_catch so that the C++ exception is thrown by check() only after the
// fz_try block has been left.
struct Err {
    int failed = 0;
    char msg[256] = {0};
};

void record(fz_context* ctx, Err* e) {
    e->failed = 1;
    // The message is cut at 255 bytes; the zero-initialised array keeps it terminated.
    std::strncpy(e->msg, fz_caught_message(ctx), sizeof(e->msg) - 1);
}

void check(const Err& e, const char* what) {
    if (e.failed) throw std::runtime_error(std::string("fixtures: ") + what + ": " + e.msg);
}

// The fixture font with its metrics, loaded once per call site.
struct Font {
    Ctx c;
    fz_font* font = nullptr;
    Font() {
        const QByteArray p = QFile::encodeName(font_path());
        const char* cp = p.constData();
        Err e;
        fz_var(font);
        fz_var(cp);
        // Loads font index 0 of the TrueType file, whose path is encoded the way QFile encodes
        // file names.
        fz_try(c.ctx) { font = fz_new_font_from_file(c.ctx, nullptr, cp, 0, 0); }
        fz_catch(c.ctx) { record(c.ctx, &e); }
        check(e, "font");
    }
    ~Font() { fz_drop_font(c.ctx, font); }
    int gid(uint cp) {
        int g = 0;
        Err e;
        fz_var(g);
        fz_try(c.ctx) { g = fz_encode_character(c.ctx, font, int(cp)); }
        fz_catch(c.ctx) { record(c.ctx, &e); }
        check(e, "encode");
        return g;
    }
    // Advance per unit of font size; callers multiply by the point size. Writing mode 0 is
    // horizontal.
    double advance(int g) {
        float a = 0;
        Err e;
        fz_var(a);
        fz_try(c.ctx) { a = fz_advance_glyph(c.ctx, font, g, 0); }
        fz_catch(c.ctx) { record(c.ctx, &e); }
        check(e, "advance");
        return a;
    }
    // Sums glyph advances times size with no kerning, the same sum make_pdf uses to space words; a
    // glyph of advance 0.5 at size 12 adds 6 points.
    double width(const QString& s, double size) {
        double w = 0;
        for (uint cp : s.toUcs4()) w += advance(gid(cp)) * size;
        return w;
    }
};

// Per-image data copied out of PageSpec before the document exists; page selects whose resources
// receive it, and left/right are already bytes.
struct ImagePod {
    float x, y, w, h;  // PDF user space, bottom-left
    unsigned char left[3], right[3];
    int pw, ph;
    int page;
};

struct PagePod {
    float w, h;
    int rotate;
    int has_crop;
    fz_rect crop;  // PDF user space
};

// Maps a 0..1 channel to a byte, rounding to nearest and clamping: 0.5 gives 127.5 + 0.5 = 128.
unsigned char byte_of(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); }

// Writes a ToUnicode CMap with one bfchar entry per glyph id, four hex digits mapped to the
// character's UTF-16 units; a code point above U+FFFF becomes a surrogate pair.
std::string cmap_of(const std::map<int, uint>& to_unicode) {
    std::string s =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = to_unicode.begin();
    while (it != to_unicode.end()) {
        std::string block;
        int n = 0;
        // At most 100 entries per bfchar block, the CMap limit; 230 glyphs give blocks of 100, 100
        // and 30, in glyph-id order because the map is sorted.
        for (; it != to_unicode.end() && n < 100; ++it, ++n) {
            char buf[64];
            const std::u16string u = QString::fromUcs4(reinterpret_cast<const char32_t*>(&it->second), 1)
                                         .toStdU16String();
            std::snprintf(buf, sizeof buf, "<%04X> <", it->first);
            block += buf;
            for (char16_t ch : u) {
                std::snprintf(buf, sizeof buf, "%04X", unsigned(ch));
                block += buf;
            }
            block += ">\n";
        }
        s += std::to_string(n) + " beginbfchar\n" + block + "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return s;
}

// Flips a top-left rectangle into PDF user space: y 100 to 300 on an 842-point page becomes 542 to
// 742.
fz_rect to_user(const core::RectT& r, double page_h) {
    return fz_make_rect(r.x0, float(page_h - r.y1), r.x1, float(page_h - r.y0));
}

}  // namespace

QString font_path() { return QStringLiteral(KW_SOURCE_DIR "/resources/fonts/LiberationSans-Regular.ttf"); }

// Opens the font afresh on every call, so offsets computed with it match where make_pdf places
// words.
double text_width(const QString& text, double size) {
    Font f;
    return f.width(text, size);
}

// Top is baseline minus ascender times size, bottom is baseline minus descender times size; with
// ascender 0.9, descender -0.2, size 12 and baseline 100 the box spans y 89.2 to 102.4.
core::RectT word_box(const QString& word, double x, double baseline, double size) {
    Font f;
    float asc = 0, desc = 0;
    Err e;
    fz_var(asc);
    fz_var(desc);
    fz_try(f.c.ctx) {
        asc = fz_font_ascender(f.c.ctx, f.font);
        desc = fz_font_descender(f.c.ctx, f.font);
    }
    fz_catch(f.c.ctx) { record(f.c.ctx, &e); }
    check(e, "metrics");
    return {float(x), float(baseline - asc * size), float(x + f.width(word, size)),
            float(baseline - desc * size)};
}

// Line k sits at first_baseline + k * leading; with the defaults the third line is at 100 + 2 * 20
// = 140.
PageSpec lines_page(const QStringList& lines, double x, double first_baseline, double size,
                    double leading) {
    PageSpec p;
    for (int k = 0; k < lines.size(); ++k) p.text.push_back({lines[k], x, first_baseline + k * leading, size});
    return p;
}

QByteArray make_pdf(const std::vector<PageSpec>& pages, const DocOptions& options) {
    Font f;
    fz_context* ctx = f.c.ctx;
    std::map<int, uint> to_unicode;
    std::vector<std::string> contents;
    std::vector<PagePod> page_pods;
    std::vector<ImagePod> images;
    // Words are separated by the blank glyph's advance, though no blank glyph is ever written.
    const double blank = f.advance(f.gid(' '));
    for (size_t pi = 0; pi < pages.size(); ++pi) {
        const PageSpec& p = pages[pi];
        std::string c;
        char buf[256];
        for (size_t ii = 0; ii < p.images.size(); ++ii) {
            const ImageSpec& im = p.images[ii];
            // The cm matrix stretches the unit image square over the rect; its bottom edge is page
            // height minus rect.y1, e.g. 842 - 600 = 242 for the default rect.
            std::snprintf(buf, sizeof buf, "q %g 0 0 %g %g %g cm /Im%zu Do Q\n", double(im.rect.width()),
                          double(im.rect.height()), double(im.rect.x0), p.height - im.rect.y1, ii);
            c += buf;
            images.push_back({im.rect.x0, float(p.height - im.rect.y1), im.rect.width(), im.rect.height(),
                              {byte_of(im.left.r), byte_of(im.left.g), byte_of(im.left.b)},
                              {byte_of(im.right.r), byte_of(im.right.g), byte_of(im.right.b)},
                              im.pixels_w, im.pixels_h, int(pi)});
        }
        for (const TextRun& run : p.text) {
            double x = run.x;
            // Each word becomes its own text object at an absolute position, so repeated blanks
            // collapse to one gap and leading blanks vanish.
            for (const QString& word : run.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                std::string hex;
                double w = 0;
                for (uint cp : word.toUcs4()) {
                    const int g = f.gid(cp);
                    // emplace keeps the first code point seen for a glyph, so two characters
                    // sharing a glyph both extract as the first.
                    to_unicode.emplace(g, cp);
                    std::snprintf(buf, sizeof buf, "%04X", g);
                    hex += buf;
                    w += f.advance(g) * run.size;
                }
                // y is flipped for Tm: a baseline of 100 on an 842-point page is drawn at y 742.
                std::snprintf(buf, sizeof buf, "BT /F1 %g Tf 1 0 0 1 %g %g Tm <", run.size, x,
                              p.height - run.baseline);
                c += buf + hex + "> Tj ET\n";
                // A 30-point-wide word at x 72 puts the next word at 102 plus the blank advance
                // times the size.
                x += w + blank * run.size;
            }
        }
        contents.push_back(c);
        // fz_empty_rect only fills the field; it is replaced when a crop is given and otherwise
        // ignored because has_crop is 0.
        PagePod pod{float(p.width), float(p.height), p.rotate, p.crop.has_value(), fz_empty_rect};
        if (p.crop) pod.crop = to_user(*p.crop, p.height);
        page_pods.push_back(pod);
    }
    // Built after every page has been laid out, so one map covers every glyph of the shared font.
    const std::string cmap = cmap_of(to_unicode);
    std::vector<std::pair<std::string, std::string>> info;
    for (auto it = options.info.begin(); it != options.info.end(); ++it)
        info.emplace_back(it.key().toStdString(), it.value().toStdString());
    const QByteArray xmp = options.xmp;
    // Either password switches on AES-256; a password longer than its option buffer is cut at the
    // buffer size minus one.
    pdf_write_options opts = pdf_default_write_options;
    if (!options.user_password.isEmpty() || !options.owner_password.isEmpty()) {
        opts.do_encrypt = PDF_ENCRYPT_AES_256;
        opts.permissions = -4;
        std::strncpy(opts.upwd_utf8, options.user_password.toStdString().c_str(), sizeof(opts.upwd_utf8) - 1);
        std::strncpy(opts.opwd_utf8, options.owner_password.toStdString().c_str(), sizeof(opts.opwd_utf8) - 1);
    }

    // Everything starts null and is marked fz_var so that fz_always can drop whatever exists when
    // an error jumps out.
    pdf_document* doc = nullptr;
    fz_buffer* out_buf = nullptr;
    fz_output* out = nullptr;
    pdf_obj* res = nullptr;
    fz_buffer* cbuf = nullptr;
    fz_pixmap* pix = nullptr;
    fz_image* img = nullptr;
    pdf_obj* font = nullptr;
    Err e;
    fz_var(font);
    fz_var(doc);
    fz_var(out_buf);
    fz_var(out);
    fz_var(res);
    fz_var(cbuf);
    fz_var(pix);
    fz_var(img);
    fz_try(ctx) {
        doc = pdf_create_document(ctx);
        font = pdf_add_cid_font(ctx, doc, f.font);
        fz_buffer* cm = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)cmap.data(), cmap.size());
        pdf_obj* tu = nullptr;
        fz_var(tu);
        // Nested so the CMap buffer is dropped even if adding the stream fails; the error is
        // rethrown to the outer catch.
        fz_try(ctx) { tu = pdf_add_stream(ctx, doc, cm, nullptr, 0); }
        fz_always(ctx) { fz_drop_buffer(ctx, cm); }
        fz_catch(ctx) { fz_rethrow(ctx); }
        pdf_dict_put_drop(ctx, font, PDF_NAME(ToUnicode), tu);
        for (size_t pi = 0; pi < page_pods.size(); ++pi) {
            const PagePod& pp = page_pods[pi];
            // Kept in the outer variable so a failure mid-page still drops it in fz_always; it is
            // released and nulled at the end of each page.
            res = pdf_new_dict(ctx, doc, 2);
            pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
            pdf_dict_puts(ctx, fonts, "F1", font);
            pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 2);
            int k = 0;
            for (size_t ii = 0; ii < images.size(); ++ii) {
                const ImagePod& im = images[ii];
                // All pages' images share one vector; this page's are numbered Im0, Im1, ... in
                // the same order its content stream uses them.
                if (im.page != int(pi)) continue;
                pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), im.pw, im.ph, nullptr, 0);
                unsigned char* s = fz_pixmap_samples(ctx, pix);
                const int stride = fz_pixmap_stride(ctx, pix);
                // Columns below pw / 2 take left, the rest right: with pw 64 that is 0..31 and
                // 32..63; with 65, the extra column goes right.
                for (int y = 0; y < im.ph; ++y)
                    for (int x = 0; x < im.pw; ++x)
                        std::memcpy(s + y * stride + x * 3, x < im.pw / 2 ? im.left : im.right, 3);
                img = fz_new_image_from_pixmap(ctx, pix, nullptr);
                char name[32];
                std::snprintf(name, sizeof name, "Im%d", k++);
                pdf_dict_puts_drop(ctx, xobj, name, pdf_add_image(ctx, doc, img));
                fz_drop_image(ctx, img);
                img = nullptr;
                fz_drop_pixmap(ctx, pix);
                pix = nullptr;
            }
            cbuf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)contents[pi].data(),
                                                  contents[pi].size());
            // The new page object is appended to the page tree by pdf_insert_page at -1, then the
            // local reference is dropped.
            pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, pp.w, pp.h), pp.rotate, res, cbuf);
            if (pp.has_crop) pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), pp.crop);
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
            pdf_drop_obj(ctx, res);
            res = nullptr;
            fz_drop_buffer(ctx, cbuf);
            cbuf = nullptr;
        }
        // Entries are written as text strings into a new /Info in the trailer; with none, no Info
        // dictionary is added here.
        if (!info.empty()) {
            pdf_obj* d = pdf_add_new_dict(ctx, doc, 8);
            pdf_dict_put_drop(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info), d);
            for (size_t k = 0; k < info.size(); ++k)
                pdf_dict_puts_drop(ctx, d, info[k].first.c_str(), pdf_new_text_string(ctx, info[k].second.c_str()));
        }
        // Attached to the catalogue as a Metadata/XML stream, the key has_xmp checks.
        if (xmp.size() > 0) {
            fz_buffer* xb = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)xmp.constData(), size_t(xmp.size()));
            pdf_obj* dict = nullptr;
            fz_var(dict);
            fz_try(ctx) {
                dict = pdf_new_dict(ctx, doc, 2);
                pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(Metadata));
                pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(XML));
                pdf_obj* st = pdf_add_stream(ctx, doc, xb, dict, 0);
                pdf_dict_put_drop(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(Metadata), st);
            }
            fz_always(ctx) {
                pdf_drop_obj(ctx, dict);
                fz_drop_buffer(ctx, xb);
            }
            fz_catch(ctx) { fz_rethrow(ctx); }
        }
        out_buf = fz_new_buffer(ctx, 16384);
        out = fz_new_output_with_buffer(ctx, out_buf);
        pdf_write_document(ctx, doc, out, &opts);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) {
        fz_drop_output(ctx, out);
        fz_drop_image(ctx, img);
        fz_drop_pixmap(ctx, pix);
        fz_drop_buffer(ctx, cbuf);
        pdf_drop_obj(ctx, res);
        pdf_drop_obj(ctx, font);
        pdf_drop_document(ctx, doc);
    }
    // Bytes are copied out only on success and before the output buffer is dropped; check() then
    // throws with the recorded message.
    fz_catch(ctx) { record(ctx, &e); }
    QByteArray bytes;
    if (!e.failed) {
        unsigned char* data = nullptr;
        const size_t n = fz_buffer_storage(ctx, out_buf, &data);
        bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(n));
    }
    fz_drop_buffer(ctx, out_buf);
    check(e, "make_pdf");
    return bytes;
}

void write_pdf(const QString& path, const std::vector<PageSpec>& pages, const DocOptions& options) {
    const QByteArray bytes = make_pdf(pages, options);
    QFile f(path);
    // A short write counts as failure too.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("fixtures: cannot write " + path.toStdString());
}

namespace {

// An open document for the readers below.
struct Reader {
    Ctx c;
    pdf_document* doc = nullptr;
    explicit Reader(const QString& path) {
        const QByteArray p = QFile::encodeName(path);
        const char* cp = p.constData();
        Err e;
        fz_var(doc);
        fz_var(cp);
        fz_try(c.ctx) { doc = pdf_open_document(c.ctx, cp); }
        fz_catch(c.ctx) { record(c.ctx, &e); }
        check(e, "open");
    }
    // The document is dropped in the body, before the member Ctx destroys its context.
    ~Reader() { pdf_drop_document(c.ctx, doc); }
    int count() {
        int n = 0;
        Err e;
        fz_var(n);
        fz_try(c.ctx) { n = pdf_count_pages(c.ctx, doc); }
        fz_catch(c.ctx) { record(c.ctx, &e); }
        check(e, "count");
        return n;
    }
    // Extracts through MuPDF's structured text; page and stext page are dropped in fz_always while
    // the buffer survives long enough to be copied.
    QString text(int i) {
        fz_page* page = nullptr;
        fz_stext_page* st = nullptr;
        fz_buffer* buf = nullptr;
        QByteArray utf8;
        Err e;
        fz_var(page);
        fz_var(st);
        fz_var(buf);
        fz_try(c.ctx) {
            page = fz_load_page(c.ctx, &doc->super, i);
            st = fz_new_stext_page_from_page(c.ctx, page, nullptr);
            buf = fz_new_buffer_from_stext_page(c.ctx, st);
        }
        fz_always(c.ctx) {
            fz_drop_stext_page(c.ctx, st);
            fz_drop_page(c.ctx, page);
        }
        fz_catch(c.ctx) { record(c.ctx, &e); }
        // buf is non-null only when extraction finished, and it is freed before check() throws.
        if (buf) {
            unsigned char* data = nullptr;
            const size_t n = fz_buffer_storage(c.ctx, buf, &data);
            utf8 = QByteArray(reinterpret_cast<const char*>(data), qsizetype(n));
            fz_drop_buffer(c.ctx, buf);
        }
        check(e, "text");
        return QString::fromUtf8(utf8);
    }
};

}  // namespace

int page_count(const QString& path) { return Reader(path).count(); }

QString extract_page_text(const QString& path, int page) { return Reader(path).text(page); }

QString extract_text(const QString& path) {
    Reader r(path);
    QString all;
    // Pages are joined in order with nothing added between them.
    for (int i = 0, n = r.count(); i < n; ++i) all += r.text(i);
    return all;
}

QStringList extract_words(const QString& path) {
    // Static so the pattern is compiled once; splitting on whitespace runs drops MuPDF's line
    // breaks.
    static const QRegularExpression ws(QStringLiteral("\\s+"));
    return extract_text(path).split(ws, Qt::SkipEmptyParts);
}

QImage render_page(const QString& path, int page, double zoom) {
    Reader r(path);
    fz_context* ctx = r.c.ctx;
    fz_page* pg = nullptr;
    fz_pixmap* pix = nullptr;
    Err e;
    fz_var(pg);
    fz_var(pix);
    fz_try(ctx) {
        pg = fz_load_page(ctx, &r.doc->super, page);
        // Zoom scales both axes, so an A4 page at zoom 2 gives about 1190 by 1684 pixels; the
        // pixmap is RGB with no alpha, matching Format_RGB888.
        pix = fz_new_pixmap_from_page(ctx, pg, fz_scale(float(zoom), float(zoom)), fz_device_rgb(ctx), 0);
    }
    fz_always(ctx) { fz_drop_page(ctx, pg); }
    fz_catch(ctx) { record(ctx, &e); }
    check(e, "render");
    const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    const int stride = fz_pixmap_stride(ctx, pix);
    const unsigned char* s = fz_pixmap_samples(ctx, pix);
    QImage img(w, h, QImage::Format_RGB888);
    // Row by row, because the pixmap stride and QImage's padded scan lines can both exceed width *
    // 3.
    for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), s + y * stride, size_t(w) * 3);
    fz_drop_pixmap(ctx, pix);
    return img;
}

QMap<QString, QString> info_entries(const QString& path) {
    Reader r(path);
    fz_context* ctx = r.c.ctx;
    std::vector<std::pair<std::string, std::string>> kv;
    int n = 0;
    pdf_obj* info = nullptr;
    Err e;
    fz_var(n);
    fz_var(info);
    fz_try(ctx) {
        // A missing /Info gives a null object of length 0, and so an empty map.
        info = pdf_dict_get(ctx, pdf_trailer(ctx, r.doc), PDF_NAME(Info));
        n = pdf_dict_len(ctx, info);
    }
    fz_catch(ctx) { record(ctx, &e); }
    check(e, "info");
    for (int k = 0; k < n; ++k) {
        const char* key = nullptr;
        const char* val = nullptr;
        fz_var(key);
        fz_var(val);
        fz_var(k);
        fz_try(ctx) {
            // pdf_to_text_string yields UTF-8, which is copied into std::string once the entry has
            // been read.
            key = pdf_to_name(ctx, pdf_dict_get_key(ctx, info, k));
            val = pdf_to_text_string(ctx, pdf_dict_get_val(ctx, info, k));
        }
        fz_catch(ctx) { record(ctx, &e); }
        check(e, "info entry");
        kv.emplace_back(key ? key : "", val ? val : "");
    }
    QMap<QString, QString> out;
    for (auto& [k, v] : kv) out.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return out;
}

bool has_xmp(const QString& path) {
    Reader r(path);
    fz_context* ctx = r.c.ctx;
    int present = 0;
    Err e;
    fz_var(present);
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, r.doc), PDF_NAME(Root));
        // Only the presence of /Metadata in the catalogue counts, not what it holds.
        present = pdf_dict_get(ctx, root, PDF_NAME(Metadata)) != nullptr;
    }
    fz_catch(ctx) { record(ctx, &e); }
    check(e, "xmp");
    return present != 0;
}

}  // namespace fixtures
