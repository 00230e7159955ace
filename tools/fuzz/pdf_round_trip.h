#pragma once
// One save of an arbitrary PDF as a user would make it, shared by the fuzz
// target and the regression test that replays what it found: open, index the
// first pages, black out every other word and a box over half of page 1,
// footer, clean metadata, save, then open the output and index it again.
// A file the engine refuses (PdfError) is a fine outcome; a crash, a
// sanitizer report, a refusal without words or an output that does not open
// with the same page count is not.

#include "core/models.h"
#include "core/pdf_engine.h"
#include "core/pdf_verify.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

namespace kwfuzz {

// Pages indexed and redacted per file; the rest are only saved.
inline constexpr int ROUND_TRIP_PAGES = 4;
inline constexpr int ROUND_TRIP_WORDS_PER_PAGE = 30;

struct RoundTrip {
    QString fault;       // empty when the round trip held; otherwise what went wrong
    bool saved = false;  // an output was written and read back
};

inline RoundTrip pdf_round_trip(const QString& input, const QString& work_dir, bool pseudonyms = false) {
    const QString out = QDir(work_dir).filePath(QStringLiteral("out.pdf"));
    QFile::remove(out);
    int pages = 0;
    try {
        core::PdfDocument doc(input);
        pages = doc.page_count();
        std::vector<core::Finding> findings;
        for (int i = 0; i < std::min(pages, ROUND_TRIP_PAGES); ++i) {
            if (i == 0) {
                const auto [w, h] = doc.page_size(0);
                findings.emplace_back(core::Category::INNE, QString(), 0,
                                      std::vector<core::RectT>{{0, 0, float(w), float(h / 2)}});
            }
            try {
                const core::PageIndex& index = doc.build_index(i);
                int taken = 0;
                for (size_t k = 0; k < index.words.size() && taken < ROUND_TRIP_WORDS_PER_PAGE; k += 2, ++taken) {
                    const core::WordSpan& w = index.words[k];
                    if (w.start < 0 || w.end > index.text.size() || w.start > w.end)
                        return {QStringLiteral("word %1 of page %2 lies outside the page text").arg(k).arg(i)};
                    findings.emplace_back(core::Category::IMIE_NAZWISKO, index.text.mid(w.start, w.end - w.start), i,
                                          core::PdfDocument::rects_for_range(index, w.start, w.end));
                }
            } catch (const core::PdfError& e) {
                if (e.message().isEmpty()) return {QStringLiteral("page %1 refused without a message").arg(i)};
            }
        }
        core::RedactionStyle style;
        if (pseudonyms) {
            style.mode = QStringLiteral("label");
            style.use_pseudonym = true;
        }
        core::redact_document(doc, findings, style);
        doc.add_footer(core::FooterOptions{});
        doc.clean_metadata();
        doc.save_anonymized(out);
    } catch (const core::PdfError& e) {
        if (e.message().isEmpty()) return {QStringLiteral("refused without a message")};
        return {};
    }

    // What we wrote must open, whole.
    try {
        core::PdfDocument back(out);
        if (back.page_count() != pages)
            return {QStringLiteral("the output has %1 pages, the source %2").arg(back.page_count()).arg(pages)};
        for (int i = 0; i < std::min(pages, ROUND_TRIP_PAGES); ++i) back.build_index(i);
    } catch (const core::PdfError& e) {
        return {QStringLiteral("the output cannot be read back: ") + e.message()};
    }
    QFile::remove(out);
    return {QString(), true};
}

}  // namespace kwfuzz
