/*
 * Writes filled rectangles, lines and text onto an existing page of the open PDF. Fonts come from
 * a cache in the document's Impl keyed by file path: measuring_font may fall back to Helvetica,
 * while writing_font never does. A PageWriter collects content operators in ops_ through fill,
 * line and text_box, in the page's shown coordinates (rotation and crop applied, y growing
 * downward), and embeds each font it draws with once, through use_font. commit then merges the
 * drawn glyphs into each font's ToUnicode map, adds the fonts to the page's resources and wraps
 * the old content with the new drawing; it clears what it wrote, so drawing and committing can
 * repeat.
 */
#include "core/pdf_page_writer.h"

#include "core/fonts.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace core::pdf_detail {

namespace {

// Marks a ToUnicode map written by us, so later writes can extend it.
constexpr const char* TO_UNICODE_MARK = "%Kwerdal written characters";

// The encoded path is the cache key shared by measuring_font and writing_font, so a font file
// loaded by either is reused by both.
std::string font_key(const QString& path) { return QFile::encodeName(path).toStdString(); }
// A Helvetica substitute is cached under this prefixed key, apart from the plain key, so
// writing_font, which looks up only the plain key, never receives the substitute.
std::string fallback_key(const std::string& key) { return "\x01helv\x01" + key; }

// Returns null and fills err when the file cannot be loaded; callers put the returned font into
// impl.fonts and hold it there.
fz_font* load_font_file(fz_context* ctx, const char* path, MuError* err) {
    fz_font* font = nullptr;
    fz_var(font);
    fz_try(ctx) { font = fz_new_font_from_file(ctx, nullptr, path, 0, 0); }
    fz_catch(ctx) { mu_record(ctx, err); }
    return font;
}

// MuPDF embeds a font file uncompressed and the save deflates it at the
// default level: for a whole font (hundreds of kilobytes), a good part of the
// time a short document takes to save. The fastest level packs a font file
// nearly as well (a few per cent larger). A font file already packed (the
// font was embedded before) is left alone. C calls only.
void compress_font_file(fz_context* ctx, pdf_document* pdf, pdf_obj* font) {
    // Only the first descendant font is looked at, since the descriptor holding the font file
    // hangs off that descendant.
    pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_obj* descriptor = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
    pdf_obj* keys[] = {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)};
    for (pdf_obj* key : keys) {
        pdf_obj* file = pdf_dict_get(ctx, descriptor, key);
        // A missing entry, a non-stream or a stream that already has a filter is skipped, so a
        // file packed by an earlier embedding is not deflated a second time.
        if (!file || !pdf_is_stream(ctx, file) || pdf_dict_get(ctx, file, PDF_NAME(Filter))) continue;
        fz_buffer* raw = nullptr;
        fz_buffer* packed = nullptr;
        fz_var(raw);
        fz_var(packed);
        fz_try(ctx) {
            raw = pdf_load_raw_stream(ctx, file);
            unsigned char* data = nullptr;
            const size_t len = fz_buffer_storage(ctx, raw, &data);
            // The bound gives a buffer big enough for any input; fz_deflate lowers packed_len to
            // the real size, which then becomes the buffer's length.
            size_t packed_len = fz_deflate_bound(ctx, len);
            packed = fz_new_buffer(ctx, packed_len);
            fz_deflate(ctx, packed->data, &packed_len, data, len, FZ_DEFLATE_BEST_SPEED);
            packed->len = packed_len;
            // The 1 says the new data is already encoded; the FlateDecode filter put next names
            // that encoding for readers.
            pdf_update_stream(ctx, pdf, file, packed, 1);
            pdf_dict_put(ctx, file, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, packed);
            fz_drop_buffer(ctx, raw);
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
}

// What we set: control characters become blanks, everything else stays.
std::u32string printable(const QString& s) {
    std::u32string out;
    for (char32_t c : s.toUcs4()) {
        // C0 controls, DEL and C1 controls (0x7F to 0x9F) become blanks; a tab or newline inside
        // one line is drawn as a space, as lines come already split.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = U' ';
        out.push_back(c);
    }
    return out;
}

struct Glyph {
    int gid = 0;
    // Unscaled by the font size: glyphs_width multiplies by it, so an advance of 0.5 at size 12 is
    // 6 units.
    float advance = 0;  // in ems
    char32_t ch = 0;
};

// Glyph ids and advances of the characters; C calls only inside the frame.
bool encode(fz_context* ctx, fz_font* font, const std::u32string& chars, std::vector<Glyph>& out,
            MuError* err) {
    // The results go into arrays sized before fz_try, so nothing is constructed or resized between
    // the jump points; err may be null, as text_length passes.
    const int n = int(chars.size());
    std::vector<int> gids(size_t(n), 0);
    std::vector<float> adv(size_t(n), 0.0f);
    int* g = gids.data();
    float* a = adv.data();
    const char32_t* c = chars.data();
    MuError local;
    fz_try(ctx) {
        for (int i = 0; i < n; ++i) {
            g[i] = fz_encode_character(ctx, font, int(c[i]));
            a[i] = fz_advance_glyph(ctx, font, g[i], 0);
        }
    }
    fz_catch(ctx) { mu_record(ctx, &local); }
    if (local.failed) {
        if (err) *err = local;
        return false;
    }
    out.clear();
    out.reserve(size_t(n));
    // out is touched only after every character encoded, so on failure the caller's vector is left
    // as it was.
    for (int i = 0; i < n; ++i) out.push_back({g[i], a[i], c[i]});
    return true;
}

// Half-open range: glyphs from index from up to but not including to.
double glyphs_width(const std::vector<Glyph>& glyphs, size_t from, size_t to, double size) {
    double w = 0;
    for (size_t i = from; i < to; ++i) w += glyphs[i].advance;
    return w * size;
}

// A number as PDF content wants it: fixed point, no exponent, no trailing zeros.
std::string num(double v) {
    // Four decimals, then trailing zeros and a bare point removed: 12.5 gives "12.5", 3.0 gives
    // "3", and -0.00001 gives "-0.0000", then "-0", which is returned as "0". A NaN or infinity is
    // written as 0.
    if (!std::isfinite(v)) v = 0;
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%.4f", v);
    if (n < 0 || n >= int(sizeof buf)) return std::string(1, '0');
    while (n > 0 && buf[n - 1] == '0') --n;
    if (n > 0 && buf[n - 1] == '.') --n;
    if (n == 0 || (n == 2 && buf[0] == '-' && buf[1] == '0')) return std::string(1, '0');
    return std::string(buf, size_t(n));
}

std::string rgb(Rgb c) {
    // Each component is clamped to 0..1, the range the rg and RG operators take.
    auto clamp = [](float v) { return std::clamp(double(v), 0.0, 1.0); };
    return num(clamp(c.r)) + " " + num(clamp(c.g)) + " " + num(clamp(c.b));
}

// Swaps corners where needed so width and height are never negative for the re operator.
RectT normalised(RectT r) {
    return {std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1)};
}

// UTF-16BE hex of one character, as ToUnicode maps want it.
std::string utf16_hex(char32_t c) {
    char buf[16];
    // Characters above U+FFFF become a surrogate pair: U+1F600 gives v = 0xF600, high 0xD800 +
    // 0x3D = D83D, low 0xDC00 + 0x200 = DE00, so "D83DDE00". Values past U+10FFFF are cut to their
    // low 16 bits.
    if (c > 0xFFFF && c <= 0x10FFFF) {
        const char32_t v = c - 0x10000;
        std::snprintf(buf, sizeof buf, "%04X%04X", unsigned(0xD800 + (v >> 10)), unsigned(0xDC00 + (v & 0x3FF)));
    } else {
        std::snprintf(buf, sizeof buf, "%04X", unsigned(c & 0xFFFF));
    }
    return buf;
}

// Reads back a map written by to_unicode_text; empty for any other map.
std::map<int, char32_t> parse_to_unicode(const std::string& text) {
    std::map<int, char32_t> out;
    // A map without the mark, such as the one MuPDF made for the font, reads as empty, so
    // update_to_unicode replaces it with a map of only the glyphs drawn here.
    if (text.find(TO_UNICODE_MARK) == std::string::npos) return out;
    size_t pos = text.find("beginbfchar");
    while (pos != std::string::npos) {
        const size_t end = text.find("endbfchar", pos);
        if (end == std::string::npos) break;
        size_t p = pos;
        while (true) {
            // Each entry is two bracketed hex strings, a..b the glyph and c..d the character;
            // scanning stops at this section's endbfchar or at an unmatched bracket.
            const size_t a = text.find('<', p);
            if (a == std::string::npos || a > end) break;
            const size_t b = text.find('>', a);
            const size_t c = text.find('<', b);
            const size_t d = text.find('>', c == std::string::npos ? b : c);
            if (b == std::string::npos || c == std::string::npos || d == std::string::npos || d > end) break;
            const unsigned long gid = std::strtoul(text.substr(a + 1, b - a - 1).c_str(), nullptr, 16);
            const std::string u = text.substr(c + 1, d - c - 1);
            char32_t ch = char32_t(std::strtoul(u.substr(0, 4).c_str(), nullptr, 16));
            // A stored surrogate pair is joined back: "D83DDE00" gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600, the inverse of utf16_hex.
            if (u.size() >= 8 && ch >= 0xD800 && ch < 0xDC00) {
                const char32_t lo = char32_t(std::strtoul(u.substr(4, 4).c_str(), nullptr, 16));
                ch = 0x10000 + ((ch - 0xD800) << 10) + (lo - 0xDC00);
            }
            // emplace keeps the first mapping read for a glyph that appears twice.
            out.emplace(int(gid), ch);
            p = d + 1;
        }
        pos = text.find("beginbfchar", end);
    }
    return out;
}

std::string to_unicode_text(const std::map<int, char32_t>& glyphs) {
    std::string s;
    s += "/CIDInit /ProcSet findresource begin\n";
    s += TO_UNICODE_MARK;
    s += "\n12 dict begin\nbegincmap\n";
    s += "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n";
    s += "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    s += "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    auto it = glyphs.begin();
    while (it != glyphs.end()) {
        // At most 100 entries per section.
        const size_t left = size_t(std::distance(it, glyphs.end()));
        // 250 glyphs give sections of 100, 100 and 50 entries.
        const size_t chunk = std::min<size_t>(100, left);
        s += std::to_string(chunk) + " beginbfchar\n";
        for (size_t k = 0; k < chunk; ++k, ++it) {
            char gid[16];
            // Glyph ids are written as two-byte codes, matching the code space above and the four
            // hex digits text_box writes per glyph.
            std::snprintf(gid, sizeof gid, "<%04X>", unsigned(it->first & 0xFFFF));
            s += gid;
            s += " <" + utf16_hex(it->second) + ">\n";
        }
        s += "endbfchar\n";
    }
    s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return s;
}

// Brings the ToUnicode map of font object `object` up to date with `glyphs`.
void update_to_unicode(fz_context* ctx, pdf_document* pdf, int object,
                       const std::map<int, char32_t>& glyphs) {
    fz_buffer* old = nullptr;
    pdf_obj* current = nullptr;
    MuError err;
    fz_var(old);
    fz_var(current);
    fz_try(ctx) {
        // The old map is read inside the frame; an error is raised only after its text is copied
        // and the buffer dropped, so nothing leaks on that path.
        current = pdf_load_object(ctx, pdf, object);
        pdf_obj* tu = pdf_dict_get(ctx, current, PDF_NAME(ToUnicode));
        if (pdf_is_stream(ctx, tu)) old = pdf_load_stream(ctx, tu);
    }
    fz_always(ctx) { pdf_drop_obj(ctx, current); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    std::string old_text;
    if (old) {
        unsigned char* data = nullptr;
        const size_t n = fz_buffer_storage(ctx, old, &data);
        old_text.assign(reinterpret_cast<const char*>(data), n);
        fz_drop_buffer(ctx, old);
    }
    mu_raise(err);

    std::map<int, char32_t> merged = parse_to_unicode(old_text);
    const bool ours = old_text.find(TO_UNICODE_MARK) != std::string::npos;
    bool grew = false;
    // A glyph already mapped keeps its character; grew records whether any glyph was new.
    for (const auto& [gid, ch] : glyphs) grew |= merged.emplace(gid, ch).second;  // the first mapping stays
    // Only an up-to-date map of our own is left alone; any other map is always rewritten.
    if (ours && !grew) return;

    const std::string text = to_unicode_text(merged);
    const char* data = text.data();
    const size_t len = text.size();
    fz_buffer* buf = nullptr;
    pdf_obj* stream = nullptr;
    pdf_obj* font = nullptr;
    fz_var(buf);
    fz_var(stream);
    fz_var(font);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), len);
        // Each rewrite makes a new stream object and points the font at it; the previous map
        // stream is no longer referenced by the font.
        stream = pdf_add_stream(ctx, pdf, buf, nullptr, 0);
        font = pdf_load_object(ctx, pdf, object);
        pdf_dict_put(ctx, font, PDF_NAME(ToUnicode), stream);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, font);
        pdf_drop_obj(ctx, stream);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
}

}  // namespace

// Prefers a font loaded from the file, then an earlier substitute; if the file fails, its error is
// dropped and Helvetica is cached under the fallback key, so the file is not tried again. Raises
// only when even Helvetica cannot be made.
fz_font* measuring_font(PdfDocument::Impl& impl, const QString& path) {
    const std::string key = font_key(path);
    if (auto it = impl.fonts.find(key); it != impl.fonts.end()) return it->second;
    if (auto it = impl.fonts.find(fallback_key(key)); it != impl.fonts.end()) return it->second;
    fz_context* ctx = impl.ctx;
    MuError err;
    if (fz_font* font = load_font_file(ctx, key.c_str(), &err)) {
        impl.fonts.emplace(key, font);
        return font;
    }
    fz_font* helv = nullptr;
    MuError err2;
    fz_var(helv);
    fz_try(ctx) { helv = fz_new_base14_font(ctx, "Helvetica"); }
    fz_catch(ctx) { mu_record(ctx, &err2); }
    mu_raise(err2);
    impl.fonts.emplace(fallback_key(key), helv);
    return helv;
}

// No substitute here: text is written only with the program's own font file, and any load failure
// raises a message telling the user to reinstall.
fz_font* writing_font(PdfDocument::Impl& impl, const QString& path) {
    const std::string key = font_key(path);
    if (auto it = impl.fonts.find(key); it != impl.fonts.end()) return it->second;
    MuError err;
    fz_font* font = load_font_file(impl.ctx, key.c_str(), &err);
    // The fonts ship with the program: a missing or broken one means a broken
    // installation, which the user should be told in words they can act on.
    if (err.failed && !QFileInfo::exists(path))
        raise(QStringLiteral("Brak pliku czcionki programu: %1. Zainstaluj program ponownie.").arg(path));
    if (err.failed)
        raise(QStringLiteral("Nie można wczytać pliku czcionki programu: %1 (%2). Zainstaluj program ponownie.")
                  .arg(path, QString::fromUtf8(err.message)));
    impl.fonts.emplace(key, font);
    return font;
}

// Width in the units of size; if encoding fails, each character counts half the size, so 10
// characters at 12 give 60.
double text_length(fz_context* ctx, fz_font* font, const QString& s, double size) {
    const std::u32string chars = printable(s);
    std::vector<Glyph> glyphs;
    if (!encode(ctx, font, chars, glyphs, nullptr)) return double(chars.size()) * size * 0.5;
    return glyphs_width(glyphs, 0, glyphs.size(), size);
}

// width_ and height_ are the page as shown: a 595 by 842 page rotated 90 degrees gives 842 wide
// and 595 high. to_pdf_ maps those shown coordinates back to the page's own space and is applied
// by commit's cm.
PageWriter::PageWriter(PdfDocument::Impl& impl, int page_index) : impl_(impl), page_(page_index) {
    impl.check_page(page_index);
    fz_context* ctx = impl.ctx;
    fz_rect box = fz_empty_rect;
    fz_matrix ctm = fz_identity;
    MuError err;
    fz_var(box);
    fz_var(ctm);
    fz_try(ctx) {
        pdf_obj* obj = pdf_lookup_page_obj(ctx, impl.pdf, page_index);
        pdf_page_obj_transform(ctx, obj, &box, &ctm);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    const fz_rect shown = fz_transform_rect(box, ctm);
    width_ = double(shown.x1 - shown.x0);
    height_ = double(shown.y1 - shown.y0);
    to_pdf_ = fz_invert_matrix(ctm);
}

// q and Q keep the fill colour from reaching later operators.
void PageWriter::fill(RectT r, Rgb color) {
    r = normalised(r);
    ops_ += "q " + rgb(color) + " rg " + num(r.x0) + " " + num(r.y0) + " " + num(r.width()) + " " +
            num(r.height()) + " re f Q\n";
}

// Line cap and dash are set on every call rather than taken from whatever state is in force.
void PageWriter::line(PointT a, PointT b, Rgb color, double line_width) {
    ops_ += "q " + rgb(color) + " RG " + num(line_width) + " w 0 J [] 0 d " + num(a.x) + " " + num(a.y) +
            " m " + num(b.x) + " " + num(b.y) + " l S Q\n";
}

// One FontUse per tag in this writer; the font is embedded on the first use only, and only its
// object number is kept, commit making the reference.
PageWriter::FontUse& PageWriter::use_font(const QString& token) {
    const std::string tag = font_tag(token).toStdString();
    if (auto it = fonts_.find(tag); it != fonts_.end()) return it->second;
    fz_font* font = writing_font(impl_, font_path(token));

    fz_context* ctx = impl_.ctx;
    pdf_document* pdf = impl_.pdf;
    const int page = page_;
    const char* base = tag.c_str();
    char name[128] = {0};
    int object = 0;
    MuError err;
    fz_var(object);
    fz_try(ctx) {
        pdf_obj* fobj = pdf_add_cid_font(ctx, pdf, font);
        compress_font_file(ctx, pdf, fobj);
        object = pdf_to_num(ctx, fobj);
        pdf_drop_obj(ctx, fobj);
        pdf_obj* pageobj = pdf_lookup_page_obj(ctx, pdf, page);
        pdf_obj* res = pdf_dict_get_inheritable(ctx, pageobj, PDF_NAME(Resources));
        pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
        // A name the page already gives to another font gets a number.
        for (int k = 1; k < 10000; ++k) {
            if (k == 1)
                fz_snprintf(name, sizeof name, "%s", base);
            else
                fz_snprintf(name, sizeof name, "%s%d", base, k);
            pdf_obj* existing = pdf_dict_gets(ctx, fonts, name);
            if (!existing || pdf_to_num(ctx, existing) == object) break;
        }
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);

    FontUse use;
    use.font = font;
    use.object = object;
    use.name = name;
    return fonts_.emplace(tag, std::move(use)).first->second;
}

// Returns the height left below the text, or the negative overflow, in which case nothing is drawn
// or embedded. With a box 40 high and a pitch of 12, three rows leave 4; four rows return -8.
double PageWriter::text_box(const TextBox& t) {
    const RectT box = normalised(t.box);
    const double box_w = double(box.width());
    const double box_h = double(box.height());
    const double fs = t.font_size;
    fz_font* font = writing_font(impl_, font_path(t.token));
    fz_context* ctx = impl_.ctx;

    float asc = 0.8f, desc = -0.2f;
    MuError err;
    fz_var(asc);
    fz_var(desc);
    fz_try(ctx) {
        asc = fz_font_ascender(ctx, font);
        desc = fz_font_descender(ctx, font);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    double extent = double(asc) - double(desc);
    // A font reporting no usable extent falls back to an ascent of 0.8 em in a 1 em line.
    if (!(extent > 0.1)) {
        asc = 0.8f;
        extent = 1.0;
    }
    // Line pitch between 1.0 and 1.25 times the size, the ascent scaled alike,
    // so callers that allow 1.3 times the size per line always get their fit.
    const double factor = std::clamp(extent, 1.0, 1.25);
    // With ascender 1.0 and descender -0.5 the extent is 1.5, the factor 1.25, so at size 10 the
    // pitch is 12.5 and the ascent 10 × 1.0 × 1.25 / 1.5 ≈ 8.33.
    const double pitch = fs * factor;
    const double ascent = fs * double(asc) * factor / extent;

    // Encode, then break lines wider than the box between characters.
    std::vector<std::vector<Glyph>> rows;
    for (const QString& line : t.lines) {
        std::vector<Glyph> glyphs;
        if (!encode(ctx, font, printable(line), glyphs, &err)) mu_raise(err);
        // A line that fits, or has at most one glyph, is kept whole; an empty line still takes a
        // row of height but draws nothing.
        if (glyphs.size() <= 1 || glyphs_width(glyphs, 0, glyphs.size(), fs) <= box_w + 0.01) {
            rows.push_back(std::move(glyphs));
            continue;
        }
        std::vector<Glyph> row;
        double w = 0;
        for (const Glyph& g : glyphs) {
            const double gw = double(g.advance) * fs;
            // Breaks fall between characters, not words, and each row gets at least one glyph even
            // if that glyph alone is wider than the box.
            if (!row.empty() && w + gw > box_w + 0.01) {
                rows.push_back(std::move(row));
                row.clear();
                w = 0;
            }
            row.push_back(g);
            w += gw;
        }
        rows.push_back(std::move(row));
    }

    // Computed before anything is embedded or written, so an overflowing box leaves the page and
    // fonts untouched.
    const double left = box_h - pitch * double(rows.size());
    if (left < -0.001) return left;
    if (rows.empty()) return box_h;

    FontUse& use = use_font(t.token);
    // Rendering mode, character and word spacing, horizontal scale and rise are reset explicitly,
    // so only fill colour and size decide the look.
    std::string ops = "BT /" + use.name + " " + num(fs) + " Tf 0 Tr 0 Tc 0 Tw 100 Tz 0 Ts " + rgb(t.color) + " rg\n";
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::vector<Glyph>& row = rows[k];
        if (row.empty()) continue;
        const double w = glyphs_width(row, 0, row.size(), fs);
        const double x = t.centred ? double(box.x0) + (box_w - w) / 2 : double(box.x0);
        // Rows go downward from the box top; the first baseline sits the scaled ascent below it.
        const double y = double(box.y0) + ascent + pitch * double(k);
        // The flipped text matrix keeps glyphs upright in these y-down coordinates.
        ops += "1 0 0 -1 " + num(x) + " " + num(y) + " Tm <";
        char hex[8];
        for (const Glyph& g : row) {
            std::snprintf(hex, sizeof hex, "%04x", unsigned(g.gid & 0xFFFF));
            ops += hex;
            // Records the character for the ToUnicode map; the first character seen for a glyph
            // stays.
            use.glyphs.emplace(g.gid, g.ch);
        }
        ops += "> Tj\n";
    }
    ops += "ET\n";
    ops_ += ops;
    return std::max(0.0, left);
}

// Does nothing when no operators were collected; otherwise the fonts' maps are brought up to date
// before the page content changes.
void PageWriter::commit() {
    if (ops_.empty()) return;
    fz_context* ctx = impl_.ctx;
    pdf_document* pdf = impl_.pdf;
    for (const auto& [tag, use] : fonts_) update_to_unicode(ctx, pdf, use.object, use.glyphs);

    const fz_matrix m = to_pdf_;
    // The leading Q closes the q put in front of the old content, so nothing
    // the old content left in the graphics state reaches what we draw.
    const std::string content = "Q\nq " + num(m.a) + " " + num(m.b) + " " + num(m.c) + " " + num(m.d) + " " +
                                num(m.e) + " " + num(m.f) + " cm\n" + ops_ + "Q\n";
    // Names and object numbers are copied into plain arrays before the frame, so only C calls run
    // inside it.
    std::vector<const char*> names;
    std::vector<int> objects;
    for (const auto& [tag, use] : fonts_) {
        names.push_back(use.name.c_str());
        objects.push_back(use.object);
    }
    const char* const* name_list = names.data();
    const int* object_list = objects.data();
    const int font_count = int(names.size());
    const char* data = content.data();
    const size_t len = content.size();
    const int page = page_;

    fz_buffer* open_buf = nullptr;
    fz_buffer* body_buf = nullptr;
    pdf_obj* open_ref = nullptr;
    pdf_obj* body_ref = nullptr;
    pdf_obj* list = nullptr;
    MuError err;
    fz_var(open_buf);
    fz_var(body_buf);
    fz_var(open_ref);
    fz_var(body_ref);
    fz_var(list);
    fz_try(ctx) {
        pdf_obj* pageobj = pdf_lookup_page_obj(ctx, pdf, page);
        pdf_obj* res = pdf_dict_get(ctx, pageobj, PDF_NAME(Resources));
        // A page without its own Resources gets a copy of the inherited ones, or a new dictionary,
        // so adding fonts does not change resources other pages share.
        if (!res) {
            pdf_obj* inherited = pdf_resolve_indirect(ctx, pdf_dict_get_inheritable(ctx, pageobj, PDF_NAME(Resources)));
            res = pdf_is_dict(ctx, inherited) ? pdf_copy_dict(ctx, inherited) : pdf_new_dict(ctx, pdf, 2);
            pdf_dict_put_drop(ctx, pageobj, PDF_NAME(Resources), res);
        }
        pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts)) fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), font_count);
        // A name already present is left alone; use_font picked it either free or bound to this
        // font.
        for (int k = 0; k < font_count; ++k)
            if (!pdf_dict_gets(ctx, fonts, name_list[k]))
                pdf_dict_puts_drop(ctx, fonts, name_list[k], pdf_new_indirect(ctx, pdf, object_list[k], 0));

        open_buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("q\n"), 2);
        body_buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data), len);
        open_ref = pdf_add_stream(ctx, pdf, open_buf, nullptr, 0);
        body_ref = pdf_add_stream(ctx, pdf, body_buf, nullptr, 0);
        // Contents become the new "q" stream, the old content, then the drawing: the old content
        // runs inside q, and the drawing's leading Q restores the state before our cm.
        pdf_obj* old = pdf_dict_get(ctx, pageobj, PDF_NAME(Contents));
        list = pdf_new_array(ctx, pdf, 4);
        pdf_array_push(ctx, list, open_ref);
        if (pdf_is_array(ctx, old)) {
            const int n = pdf_array_len(ctx, old);
            for (int k = 0; k < n; ++k) pdf_array_push(ctx, list, pdf_array_get(ctx, old, k));
        } else if (old) {
            pdf_array_push(ctx, list, old);
        }
        pdf_array_push(ctx, list, body_ref);
        pdf_dict_put(ctx, pageobj, PDF_NAME(Contents), list);
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, list);
        pdf_drop_obj(ctx, body_ref);
        pdf_drop_obj(ctx, open_ref);
        fz_drop_buffer(ctx, body_buf);
        fz_drop_buffer(ctx, open_buf);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    // Reached only when the page holds the new content; clearing means a later commit adds just
    // the new drawing and wraps the contents once more.
    ops_.clear();
    for (auto& [tag, use] : fonts_) use.glyphs.clear();
}

}  // namespace core::pdf_detail
