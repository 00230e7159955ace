// The texts the check looks for and how a string is matched against them.
#include "core/pdf_verify_internal.h"

namespace core::verify_detail {

using namespace pdf_detail;

// Maps U+00AD to a plain hyphen and U+037E to a semicolon before the shared normalization, so both
// spellings of a word fold to the same key.
QString fold_word(QString w) {
    w.replace(QChar(0x00AD), QLatin1Char('-'));
    w.replace(QChar(0x037E), QLatin1Char(';'));
    return normalized_for_match(w);
}

// Orders each pair of corners, so a rect given as (10,5)-(2,8) becomes (2,5)-(10,8) whichever way
// round the RectT holds them.
fz_rect to_fz(const RectT& r) {
    return fz_make_rect(std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1));
}

namespace {

// The label a bar carries, as the redaction draws it.
QString bar_label(const Finding& f, const RedactionStyle& style) {
    // Precedence: a non-empty custom label wins; otherwise there is no label unless the finding's
    // mode, or failing that the style's, is "label"; then the pseudonym if enabled and set, else
    // the style's text.
    if (f.custom_label && !f.custom_label->isEmpty()) return *f.custom_label;
    if (f.custom_mode.value_or(style.mode) != QStringLiteral("label")) return {};
    if (style.use_pseudonym && !f.label.isEmpty()) return f.label;
    return style.label_text;
}

// Runs of blanks yield no empty tokens, and the set drops repeated words.
std::set<QString> tokens_of(const QString& text) {
    std::set<QString> out;
    QString cur;
    for (char32_t c : text.toStdU32String()) {
        if (is_blank(c)) {
            if (!cur.isEmpty()) out.insert(fold_word(cur));
            cur.clear();
        } else {
            cur += QString::fromStdU32String(std::u32string(1, c));
        }
    }
    if (!cur.isEmpty()) out.insert(fold_word(cur));
    return out;
}

}  // namespace

// One flag per pair hash in a 65536-entry table; text shorter than two characters marks none, and
// page_text skips needles whose pairs are absent.
PairSet pairs_of(const QString& text) {
    PairSet set(0x10000, false);
    for (qsizetype k = 1; k < text.size(); ++k) set[pair_hash(text[k - 1], text[k])] = true;
    return set;
}

Checker::Checker(PdfDocument::Impl& impl, const std::vector<Finding>& findings, const VerifyOptions& options,
                 std::optional<Channel> forced)
    : impl_(impl), o_(impl.ctx, impl.pdf), forced_(forced) {
    std::map<QString, Category> seen;
    for (const Finding& f : findings) {
        // Rectangles of findings not accepted are kept per page, so page_text can ignore matches
        // over them.
        if (!f.accepted) {
            for (const RectT& r : f.rects) kept_[f.page].push_back(to_fz(r));
            continue;
        }
        for (const RectT& r : f.rects) areas_[f.page].push_back({to_fz(r), f.category});
        const QString label = bar_label(f, options.style);
        if (!label.isEmpty()) {
            // A long label may be broken inside a word: any piece of it counts.
            std::u32string joined;
            for (char32_t c : label.toStdU32String())
                if (!is_blank(c)) joined.push_back(c);
            labels_[f.page].insert(fold_word(QString::fromStdU32String(joined)));
        }
        const QString n = normalized_for_match(f.text);
        // Folded texts under three characters are not searched; for a repeated text, the first
        // finding's category is the one kept.
        if (n.size() >= 3 && seen.emplace(n, f.category).second) needles_.emplace_back(n, f.category);
    }
    if (options.footer.enabled) footer_ = tokens_of(options.footer.text);
}

// Every needle the text holds reports a hit.
void Checker::check(const QString& text, int page, Channel ch) {
    if (text.isEmpty() || needles_.empty()) return;
    const QString hay = normalized_for_match(text);
    for (const Needle& n : needles_)
        if (hay.contains(n.text)) hit(page, n.category, ch);
}

void Checker::check_bytes(const QByteArray& bytes, int page, Channel ch) {
    if (bytes.isEmpty() || needles_.empty()) return;
    // A FE FF mark means big-endian UTF-16 and FF FE little-endian: FE FF 00 41 reads as "A". An
    // odd last byte is dropped.
    if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE")) {
        const bool be = bytes.startsWith("\xFE\xFF");
        QString s;
        for (qsizetype k = 2; k + 1 < bytes.size(); k += 2) {
            const auto a = uchar(bytes[k]), b = uchar(bytes[k + 1]);
            s += QChar(be ? char16_t(a << 8 | b) : char16_t(b << 8 | a));
        }
        check(s, page, ch);
        return;
    }
    // Bytes without either mark are read as UTF-8.
    check(QString::fromUtf8(bytes), page, ch);
}

}  // namespace core::verify_detail
