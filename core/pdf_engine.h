#pragma once
// PdfDocument: the application's one wrapper around an open PDF file.
// Only the engine's .cpp files include MuPDF; this header shows our types.
// A document belongs to one thread; documents on different threads are independent.

#include "core/models.h"
#include "core/ocr_types.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace core {

// Any MuPDF failure, carrying MuPDF's (or our Polish) message.
class PdfError : public std::runtime_error {
public:
    explicit PdfError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    QString message() const { return message_; }

private:
    QString message_;
};

// The output could not be written (rights, disk space, the folder); the
// document itself was fine.
class PdfWriteError : public PdfError {
public:
    using PdfError::PdfError;
};

struct WordSpan {
    int start = 0;  // code-point offsets into PageIndex::text, half-open
    int end = 0;
    RectT rect;
};

struct PageIndex {
    QString text;
    std::vector<WordSpan> words;
    bool from_ocr = false;
};

struct RenderedPage {
    QByteArray png;
    int width = 0;
    int height = 0;
};

// A page's pixels for display, uncompressed: 4 bytes a pixel in the order
// blue, green, red, 255 (opaque), `stride` bytes a row.
struct RenderedPixels {
    QByteArray bgra;
    int width = 0;
    int height = 0;
    int stride = 0;
};

struct PointT {
    float x = 0, y = 0;
};

class PdfDocument {
public:
    // Opens the file; throws PdfError. A document needing a user password
    // fails here with "Dokument jest chroniony hasłem.".
    explicit PdfDocument(const QString& path);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    void close();  // idempotent, never throws
    bool is_open() const;
    QString path() const { return path_; }
    // Device, inode, size and modification time of the file at path() when
    // it was opened; empty when unknown. Another copy opened from path() is
    // the same document only while the file there still has this identity.
    QByteArray opened_identity() const { return opened_identity_; }
    static QByteArray file_identity(const QString& path);

    int page_count() const;
    std::pair<double, double> page_size(int i) const;  // displayed (rotated) size
    int page_rotation(int i) const;                    // 0, 90, 180 or 270
    bool is_page_scanned(int i);
    bool document_looks_scanned();
    RenderedPage render_png(int i, double zoom = 1.6);
    // The same picture as render_png, without the PNG encoding.
    RenderedPixels render_pixels(int i, double zoom = 1.6);

    // Cached text index of a page, from the text layer or (scanned page with
    // an engine given) from OCR.
    const PageIndex& build_index(int i, OcrRecognizer* ocr = nullptr, bool force = false);
    PageIndex _build_index_text(int i);
    PageIndex _build_index_ocr(int i, OcrRecognizer* ocr);
    // Keeps an index another copy of this file built for page i as its cached one.
    const PageIndex& _keep_index(int i, PageIndex index);
    // Plain text of a page as MuPDF extracts it.
    QString page_text(int i);

    // Geometry and search.
    static std::vector<RectT> rects_for_range(const PageIndex& index, int start, int end);
    std::vector<RectT> search_rects(int i, const QString& needle);
    std::vector<RectT> search_rects_any(int i, const QString& needle, OcrRecognizer* ocr = nullptr);

    // Redaction: removes everything under accepted findings for good.
    void apply_redactions(const std::vector<Finding>& findings, const RedactionStyle& style);

    // Stamps and footer.
    bool add_text(int page_i, RectT rect, const QString& text, double fontsize = 11.0,
                  Rgb color = {0, 0, 0}, const QString& fontname = QStringLiteral("sans:r"),
                  double width = 0.0);
    void add_footer(const FooterOptions& options);
    RectT _content_rect(int page_i, RectT rect) const;
    PointT _content_point(int page_i, float x, float y) const;

    // Metadata and output.
    void clean_metadata(const QString& producer = QStringLiteral("Kwerdal"));
    // Writes through an owner-only ".anon_*.pdf" temporary file and one atomic
    // replace, then closes the document. Throws PdfWriteError when the file
    // cannot be written, PdfError when the document cannot be (a damaged
    // source); on failure nothing at out_path or the source has changed.
    void save_anonymized(const QString& out_path);

    static QString output_path(const QString& src_path, const QString& suffix = QStringLiteral("_jawny"));
    static QString unique_output_path(const QString& src_path, const QString& suffix = QStringLiteral("_jawny"));
    static bool _is_writable(const QString& path);

    struct Impl;  // MuPDF state; defined in the engine's sources only
    Impl* impl() const { return impl_.get(); }

private:
    QString path_;
    QByteArray opened_identity_;
    std::unique_ptr<Impl> impl_;
    std::map<int, PageIndex> index_cache_;
};

}  // namespace core
