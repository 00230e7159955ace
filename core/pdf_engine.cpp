#include "core/pdf_engine.h"

#include "core/pdf_internal.h"

#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace core::pdf_detail {

namespace {

std::mutex g_locks[FZ_LOCK_MAX];

// MuPDF takes its allocation lock around every allocation and reference
// count change, only for a few instructions each time: a spin lock costs a
// fraction of a mutex there (a tenth of the reading time went to the mutex).
// After a short spin a waiter yields, so a holder that was preempted is not
// starved of its core.
class SpinLock {
public:
    void lock() {
        for (int spins = 0;; ++spins) {
            if (!busy_.exchange(true, std::memory_order_acquire)) return;
            while (busy_.load(std::memory_order_relaxed)) {
                if (spins++ < 100) {
#if defined(__x86_64__) || defined(__i386__)
                    __builtin_ia32_pause();
#endif
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() { busy_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> busy_{false};
};

SpinLock g_alloc_lock;

void lock_fn(void*, int lock) {
    if (lock == FZ_LOCK_ALLOC)
        g_alloc_lock.lock();
    else
        g_locks[lock].lock();
}
void unlock_fn(void*, int lock) {
    if (lock == FZ_LOCK_ALLOC)
        g_alloc_lock.unlock();
    else
        g_locks[lock].unlock();
}

// MuPDF's messages reach the caller through PdfError; printing them as well
// would spill document details onto the terminal.
void quiet(void*, const char*) {}

}  // namespace

fz_context* base_context() {
    static fz_context* base = [] {
        static fz_locks_context locks{nullptr, lock_fn, unlock_fn};
        fz_context* ctx = fz_new_context(bounded_allocator(), &locks, FZ_STORE_DEFAULT);
        if (ctx) {
            fz_set_warning_callback(ctx, quiet, nullptr);
            fz_set_error_callback(ctx, quiet, nullptr);
        }
        return ctx;
    }();
    if (!base) raise(QStringLiteral("Nie można uruchomić biblioteki PDF (brak pamięci)."));
    return base;
}

fz_context* clone_context() {
    fz_context* ctx = fz_clone_context(base_context());
    if (!ctx) raise(QStringLiteral("Nie można uruchomić biblioteki PDF (brak pamięci)."));
    fz_set_warning_callback(ctx, quiet, nullptr);
    fz_set_error_callback(ctx, quiet, nullptr);
    return ctx;
}

void mu_record(fz_context* ctx, MuError* err) {
    const char* msg = fz_caught_message(ctx);
    err->failed = 1;
    if (!msg || !*msg) msg = "MuPDF error";
    std::strncpy(err->message, msg, sizeof(err->message) - 1);
    err->message[sizeof(err->message) - 1] = 0;
}

void mu_raise(const MuError& err) {
    if (err.failed) throw PdfError(QString::fromUtf8(err.message));
}

void raise(const QString& message) { throw PdfError(message); }

}  // namespace core::pdf_detail

namespace core {

using namespace pdf_detail;

PdfDocument::Impl::Impl() : ctx(clone_context()), budget(new_budget(PDF_MEMORY_LIMIT_BYTES)) {
    ctx->alloc.user = budget;  // this document's allocations count against its bound
}

PdfDocument::Impl::~Impl() {
    close_document();
    fz_drop_context(ctx);
    release_budget(budget);
}

void PdfDocument::Impl::close_document() noexcept {
    for (auto& [path, font] : fonts) fz_drop_font(ctx, font);
    fonts.clear();
    if (doc) fz_drop_document(ctx, doc);  // drop functions never throw
    doc = nullptr;
    pdf = nullptr;
}

void PdfDocument::Impl::check_page(int i) const {
    if (!doc) raise(QStringLiteral("Dokument jest zamknięty."));
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx) { n = fz_count_pages(ctx, doc); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    if (i < 0 || i >= n) raise(QStringLiteral("invalid page number: %1").arg(i + 1));
}

fz_page* PdfDocument::Impl::load_page(int i) const {
    check_page(i);
    fz_page* page = nullptr;
    MuError err;
    fz_var(page);
    fz_try(ctx) { page = fz_load_page(ctx, doc, i); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    return page;
}

QByteArray PdfDocument::file_identity(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':' +
           QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec));
}

PdfDocument::PdfDocument(const QString& path) : path_(path), impl_(std::make_unique<Impl>()) {
    const QByteArray name = QFile::encodeName(path);
    const char* cname = name.constData();
    const QByteArray before = file_identity(path);
    fz_context* ctx = impl_->ctx;
    pdf_document* pdf = nullptr;
    int needs_password = 0;
    int pages = 0;
    MuError err;
    fz_var(pdf);
    fz_var(needs_password);
    fz_var(pages);
    fz_var(cname);
    fz_try(ctx) {
        pdf = pdf_open_document(ctx, cname);
        // An empty user password (owner-password-only files) is tried here.
        needs_password = pdf_needs_password(ctx, pdf);
        if (!needs_password) pages = pdf_count_pages(ctx, pdf);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    if (err.failed || needs_password) {
        if (pdf) pdf_drop_document(ctx, pdf);
        mu_raise(err);
        raise(QStringLiteral("Dokument jest chroniony hasłem."));
    }
    impl_->pdf = pdf;
    impl_->doc = &pdf->super;
    impl_->pages_at_open = pages;
    // Taken on both sides of the opening: a file replaced meanwhile leaves
    // the identity unknown rather than wrong.
    const QByteArray after = file_identity(path);
    if (after == before) opened_identity_ = after;
}

PdfDocument::~PdfDocument() = default;

void PdfDocument::close() {
    if (impl_) impl_->close_document();
}

bool PdfDocument::is_open() const { return impl_ && impl_->doc; }

int PdfDocument::page_count() const {
    if (!is_open()) raise(QStringLiteral("Dokument jest zamknięty."));
    fz_context* ctx = impl_->ctx;
    int n = 0;
    MuError err;
    fz_var(n);
    fz_try(ctx) { n = fz_count_pages(ctx, impl_->doc); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    return n;
}

std::pair<double, double> PdfDocument::page_size(int i) const {
    PageGuard page{impl_->ctx, impl_->load_page(i)};
    fz_context* ctx = impl_->ctx;
    fz_rect r = fz_empty_rect;
    MuError err;
    fz_var(r);
    fz_try(ctx) { r = fz_bound_page(ctx, page.page); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    return {double(r.x1 - r.x0), double(r.y1 - r.y0)};
}

int PdfDocument::page_rotation(int i) const {
    impl_->check_page(i);
    fz_context* ctx = impl_->ctx;
    int rotate = 0;
    MuError err;
    fz_var(rotate);
    fz_try(ctx) {
        pdf_obj* obj = pdf_lookup_page_obj(ctx, impl_->pdf, i);
        rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(Rotate)));
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    // Snapped the way MuPDF itself snaps it when laying out the page.
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    rotate = 90 * ((rotate + 45) / 90);
    return rotate >= 360 ? 0 : rotate;
}

}  // namespace core

namespace core {

namespace {

using namespace pdf_detail;

// True when the resources (or those of a form XObject they use, a few levels
// deep) name at least one image XObject. C calls only: runs inside fz_try.
int resources_have_image(fz_context* ctx, pdf_obj* res, int depth) {
    if (!res || depth > 6) return 0;
    pdf_obj* xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    const int n = pdf_dict_len(ctx, xobjs);
    for (int k = 0; k < n; ++k) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjs, k);
        pdf_obj* subtype = pdf_dict_get(ctx, x, PDF_NAME(Subtype));
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Image))) return 1;
        if (pdf_name_eq(ctx, subtype, PDF_NAME(Form)) && !pdf_mark_obj(ctx, x)) {
            int found = 0;
            fz_var(found);
            fz_try(ctx) { found = resources_have_image(ctx, pdf_dict_get(ctx, x, PDF_NAME(Resources)), depth + 1); }
            fz_always(ctx) { pdf_unmark_obj(ctx, x); }
            fz_catch(ctx) { fz_rethrow(ctx); }
            if (found) return 1;
        }
    }
    return 0;
}

}  // namespace

QString PdfDocument::page_text(int i) {
    PageGuard page{impl_->ctx, impl_->load_page(i)};
    fz_context* ctx = impl_->ctx;
    fz_stext_page* st = nullptr;
    fz_buffer* buf = nullptr;
    MuError err;
    fz_var(st);
    fz_var(buf);
    st = stext_of(*impl_, page.page, i, nullptr);
    fz_try(ctx) { buf = fz_new_buffer_from_stext_page(ctx, st); }
    fz_always(ctx) { fz_drop_stext_page(ctx, st); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx, buf, &data);
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(n));
    fz_drop_buffer(ctx, buf);
    return text;
}

bool PdfDocument::is_page_scanned(int i) {
    // A page without an image is no scan whatever its text; the images are
    // looked up first because that needs no font and no text extraction.
    impl_->check_page(i);
    fz_context* ctx = impl_->ctx;
    int has_image = 0;
    MuError err;
    fz_var(has_image);
    fz_try(ctx) {
        pdf_obj* obj = pdf_lookup_page_obj(ctx, impl_->pdf, i);
        has_image = resources_have_image(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(Resources)), 0);
    }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    // Counted in code points, like the index offsets.
    return has_image != 0 && page_text(i).trimmed().toUcs4().size() <= 40;
}

bool PdfDocument::document_looks_scanned() {
    const int n = std::min(page_count(), 3);
    if (n == 0) return false;
    for (int i = 0; i < n; ++i)
        if (!is_page_scanned(i)) return false;
    return true;
}

namespace {

// Draws a loaded page at `zoom` pixels per point on opaque white and returns
// the pixmap (the caller drops it): RGB without alpha for encoding, or BGR
// with an always-opaque alpha byte, the layout a display image takes as is.
fz_pixmap* draw_page(PdfDocument::Impl& impl, fz_page* page, int i, double zoom, bool bgra) {
    fz_context* ctx = impl.ctx;
    const fz_matrix ctm = fz_scale(float(zoom), float(zoom));
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    MuError err;
    PageTimer timer(impl.page_time_ms);
    fz_cookie* cookie = &timer.cookie;
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        const fz_irect bbox = fz_round_rect(fz_transform_rect(fz_bound_page(ctx, page), ctm));
        pix = fz_new_pixmap_with_bbox(ctx, bgra ? fz_device_bgr(ctx) : fz_device_rgb(ctx), bbox, nullptr,
                                      bgra ? 1 : 0);
        fz_clear_pixmap_with_value(ctx, pix, 0xFF);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_page(ctx, page, dev, ctm, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    // An aborted run returns a partial picture; it is never shown.
    if (err.failed || cookie->abort) {
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    if (timer.expired() && !pix) raise(QStringLiteral("Przekroczono limit czasu rysowania strony %1.").arg(i + 1));
    mu_raise(err);
    if (!pix) raise(QStringLiteral("Nie udało się narysować strony %1.").arg(i + 1));
    return pix;
}

// Drops a pixmap at scope exit, after the frame that made it.
struct PixmapGuard {
    fz_context* ctx;
    fz_pixmap* pix;
    ~PixmapGuard() { fz_drop_pixmap(ctx, pix); }
};

}  // namespace

RenderedPage PdfDocument::render_png(int i, double zoom) {
    PageGuard page{impl_->ctx, impl_->load_page(i)};
    fz_context* ctx = impl_->ctx;
    PixmapGuard pix{ctx, draw_page(*impl_, page.page, i, zoom, false)};
    fz_buffer* png = nullptr;
    MuError err;
    fz_var(png);
    fz_try(ctx) { png = fz_new_buffer_from_pixmap_as_png(ctx, pix.pix, fz_default_color_params); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(ctx, png, &data);
    RenderedPage out;
    try {
        out = RenderedPage{QByteArray(reinterpret_cast<const char*>(data), qsizetype(n)), fz_pixmap_width(ctx, pix.pix),
                           fz_pixmap_height(ctx, pix.pix)};
    } catch (...) {
        fz_drop_buffer(ctx, png);
        throw;
    }
    fz_drop_buffer(ctx, png);
    return out;
}

RenderedPixels PdfDocument::render_pixels(int i, double zoom) {
    PageGuard page{impl_->ctx, impl_->load_page(i)};
    fz_context* ctx = impl_->ctx;
    PixmapGuard pix{ctx, draw_page(*impl_, page.page, i, zoom, true)};
    RenderedPixels out;
    out.width = fz_pixmap_width(ctx, pix.pix);
    out.height = fz_pixmap_height(ctx, pix.pix);
    out.stride = int(fz_pixmap_stride(ctx, pix.pix));
    // One copy out of MuPDF's store: the pixels are counted against the
    // document's memory bound while drawn, and outlive the document here.
    out.bgra = QByteArray(reinterpret_cast<const char*>(fz_pixmap_samples(ctx, pix.pix)),
                          qsizetype(out.stride) * out.height);
    return out;
}

namespace pdf_detail {

fz_stext_page* stext_of(PdfDocument::Impl& impl, fz_page* page, int page_no, const fz_stext_options* opts,
                         Drawn drawn) {
    fz_context* ctx = impl.ctx;
    fz_stext_page* st = nullptr;
    fz_device* dev = nullptr;
    MuError err;
    PageTimer timer(impl.page_time_ms);
    fz_cookie* cookie = &timer.cookie;
    fz_var(st);
    fz_var(dev);
    fz_try(ctx) {
        st = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
        dev = fz_new_stext_device(ctx, st, opts);
        // No usage given: MuPDF then hides no optional content.
        pdf_page* pp = reinterpret_cast<pdf_page*>(page);
        if (drawn != Drawn::ANNOTATIONS) pdf_run_page_contents_with_usage(ctx, pp, dev, fz_identity, nullptr, cookie);
        if (drawn != Drawn::CONTENTS) {
            pdf_run_page_annots_with_usage(ctx, pp, dev, fz_identity, nullptr, cookie);
            pdf_run_page_widgets_with_usage(ctx, pp, dev, fz_identity, nullptr, cookie);
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) { fz_drop_device(ctx, dev); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    // An aborted run returns normally with part of the page: never use that.
    if (timer.expired() || err.failed) {
        fz_drop_stext_page(ctx, st);
        if (timer.expired()) raise(QStringLiteral("Przekroczono limit czasu odczytu tekstu strony %1.").arg(page_no + 1));
        mu_raise(err);
    }
    return st;
}

}  // namespace pdf_detail

}  // namespace core
