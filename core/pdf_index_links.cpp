// Words of link targets the page does not show. A link reading "napisz do
// nas" may lead to mailto:jan.kowalski@…, a web address may carry a PESEL
// in its query: the target stays in the file and any reader opens it. Also
// the splitting into words that the index's blocks of notes share.
#include "core/pdf_internal.h"
#include "core/pdf_objects.h"

#include <QRegularExpression>
#include <QUrl>

namespace core::pdf_detail {

bool is_blank(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool append_text_block(const std::u32string& text, RectT rect, int block, std::vector<RawWord>& words) {
    RawWord w;
    w.block = block;
    w.rect = rect;
    bool any = false;
    for (char32_t c : text) {
        const bool line_end = c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
        if (line_end || is_blank(c)) {
            if (!w.text.empty()) {
                words.push_back(w);
                w.text.clear();
                ++w.word;
                any = true;
            }
            if (line_end && w.word > 0) {
                ++w.line;
                w.word = 0;
            }
            continue;
        }
        w.text.push_back(c);
    }
    if (!w.text.empty()) {
        words.push_back(w);
        any = true;
    }
    return any;
}

QString decoded_uri(const QByteArray& uri) { return QUrl::fromPercentEncoding(uri); }

namespace {

// The part of an address that carries a person's data: all of a mail,
// phone or message address; of any other, the query and fragment and the
// path segments holding an '@' or a run of six digits or more (a number, an
// e-mail). The rest of a web address names pages and files, often after
// people a page only writes about, which would bar the whole link for nothing.
QString personal_part(QString uri) {
    for (const QLatin1String scheme : {QLatin1String("mailto:"), QLatin1String("tel:"), QLatin1String("sms:"),
                                       QLatin1String("callto:")})
        if (uri.startsWith(scheme, Qt::CaseInsensitive)) return uri.mid(scheme.size());
    const qsizetype query = uri.indexOf(u'?') >= 0 ? uri.indexOf(u'?') : uri.indexOf(u'#');
    QString out = query >= 0 ? uri.mid(query + 1) : QString();
    static const QRegularExpression carries(QStringLiteral("@|\\d{6}"));
    for (const QString& segment : uri.left(query >= 0 ? query : uri.size()).split(u'/', Qt::SkipEmptyParts))
        if (segment.contains(carries)) out += u' ' + segment;
    return out;
}

// What a link (or a button) leads to as its reader gets it: the personal
// part of the address decoded, with the query's separators made blanks, so
// that an address or a number stands as a word of its own; a remote
// document's file name; and a link's description (other annotations'
// notes are read with the notes).
std::u32string link_text(const PdfObjects& o, pdf_obj* annot, bool link) {
    QString out;
    pdf_obj* action = o.get(annot, "A");
    if (o.kind(action) == PdfObjects::DICT) {
        const QString kind = o.name(o.get(action, "S"));
        if (kind == u"URI") {
            QString uri = personal_part(decoded_uri(o.bytes(o.get(action, "URI"))));
            for (const QChar sep : {u'?', u'&', u'=', u',', u'#'}) uri.replace(sep, u' ');
            out += uri;
        } else if (kind == u"GoToR" || kind == u"GoToE") {
            pdf_obj* file = o.get(action, "F");
            out += o.kind(file) == PdfObjects::DICT ? o.text(o.get(file, "UF")) + u' ' + o.text(o.get(file, "F"))
                                                    : o.text(file);
        }
    }
    if (link) out += u'\n' + o.text(o.get(annot, "Contents"));
    return out.toStdU32String();
}

// Letters of the text without blanks, folded, for "is it on the page already".
std::u32string folded_letters(const std::u32string& text) {
    std::u32string out;
    for (char32_t c : text)
        if (!is_blank(c)) out.push_back(char32_t(QChar::toCaseFolded(c)));
    return out;
}

}  // namespace

// Every annotation may lead somewhere (a form's button can write an e-mail
// too). Words of a target that the page shows already (an e-mail written
// out and linked, as word processors do) are left out: they are found where
// they are drawn, and the link goes with that finding. The rest becomes a
// block after the page's words, every word on the link's rectangle.
void append_link_words(const PdfObjects& o, int i, std::vector<RawWord>& words) {
    pdf_obj* page = o.page(i);
    pdf_obj* annots = o.get(page, "Annots");
    const int n = o.array_len(annots);
    if (n == 0) return;
    std::u32string shown;
    for (const RawWord& w : words) shown += folded_letters(w.text);
    int block = -1;
    for (const RawWord& w : words) block = std::max(block, w.block);
    ++block;
    for (int k = 0; k < n; ++k) {
        pdf_obj* a = o.at(annots, k);
        if (o.kind(a) != PdfObjects::DICT) continue;
        const QString subtype = o.name(o.get(a, "Subtype"));
        if (subtype == u"Popup") continue;
        const fz_rect r = o.annot_rect(page, a);
        std::vector<RawWord> own;
        if (!append_text_block(link_text(o, a, subtype == u"Link"), {r.x0, r.y0, r.x1, r.y1}, block, own)) continue;
        bool any = false;
        for (RawWord& w : own)
            if (shown.find(folded_letters(w.text)) == std::u32string::npos) {
                words.push_back(std::move(w));
                any = true;
            }
        if (any) ++block;
    }
}

}  // namespace core::pdf_detail
