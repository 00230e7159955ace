// Metadata cleaning, output names and the safe write of the finished file.
#include "core/pdf_engine.h"

#include "core/hidden_files.h"
#include "core/jpeg_metadata.h"
#include "core/pdf_internal.h"
#include "core/worker_threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace core {

using namespace pdf_detail;

namespace {

// Takes /Metadata out of object `num`, and the author out of a comment
// (/T of a markup annotation; a form field's /T is its name and stays).
// Never throws.
void drop_own_metadata(fz_context* ctx, pdf_document* pdf, int num) {
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, pdf, num);
        if (pdf_is_dict(ctx, obj) && pdf_dict_get(ctx, obj, PDF_NAME(Metadata)))
            pdf_dict_del(ctx, obj, PDF_NAME(Metadata));
        pdf_obj* subtype = pdf_dict_get(ctx, obj, PDF_NAME(Subtype));
        // An annotation: a subtype and a /Rect (its /Type is optional).
        if (pdf_is_array(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Rect))) && pdf_is_name(ctx, subtype) &&
            !pdf_name_eq(ctx, subtype, PDF_NAME(Widget)) && !pdf_name_eq(ctx, subtype, PDF_NAME(Link)) &&
            pdf_is_string(ctx, pdf_dict_get(ctx, obj, PDF_NAME(T))))
            pdf_dict_del(ctx, obj, PDF_NAME(T));
    }
    fz_always(ctx) { pdf_drop_obj(ctx, obj); }
    fz_catch(ctx) {}
}

// Takes the camera's and editors' metadata (Exif with the owner and the GPS
// position, XMP, IPTC, comments) out of a JPEG image, object `num`: PDF
// writers embed a photo byte for byte, so a pasted phone picture kept
// where it was taken. The image data itself is untouched. Never throws.
void drop_jpeg_metadata(fz_context* ctx, pdf_document* pdf, int num) {
    pdf_obj* obj = nullptr;
    fz_buffer* raw = nullptr;
    fz_var(obj);
    fz_var(raw);
    fz_try(ctx) {
        if (pdf_obj_num_is_stream(ctx, pdf, num)) {
            obj = pdf_load_object(ctx, pdf, num);
            pdf_obj* filter = pdf_dict_get(ctx, obj, PDF_NAME(Filter));
            if (pdf_is_array(ctx, filter) && pdf_array_len(ctx, filter) == 1) filter = pdf_array_get(ctx, filter, 0);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Image)) &&
                pdf_name_eq(ctx, filter, PDF_NAME(DCTDecode)))
                raw = pdf_load_raw_stream_number(ctx, pdf, num);
        }
    }
    fz_catch(ctx) {
        fz_drop_buffer(ctx, raw);
        raw = nullptr;
    }
    std::vector<unsigned char> kept;
    bool changed = false;
    if (raw) {
        unsigned char* data = nullptr;
        const size_t n = fz_buffer_storage(ctx, raw, &data);
        try {
            changed = jpeg_without_metadata(data, n, kept);
        } catch (...) {
            changed = false;  // no memory for the copy: the image stays as it is
        }
    }
    const unsigned char* bytes = kept.data();
    const size_t len = kept.size();
    fz_buffer* buf = nullptr;
    fz_var(buf);
    if (changed) {
        fz_try(ctx) {
            buf = fz_new_buffer_from_copied_data(ctx, bytes, len);
            pdf_update_stream(ctx, pdf, obj, buf, 1);  // still DCT-encoded: the filter stays
        }
        fz_always(ctx) { fz_drop_buffer(ctx, buf); }
        fz_catch(ctx) {}
    }
    fz_drop_buffer(ctx, raw);
    pdf_drop_obj(ctx, obj);
}

}  // namespace

void PdfDocument::clean_metadata(const QString& producer) {
    if (!is_open()) return;
    fz_context* ctx = impl_->ctx;
    pdf_document* pdf = impl_->pdf;
    const QByteArray prod = producer.toUtf8();
    const char* cprod = prod.constData();
    MuError ignored;
    // A new dictionary rather than an update of the old one: dates and custom
    // entries of the source (which may name people or machines) do not survive.
    fz_try(ctx) {
        pdf_obj* info = pdf_add_new_dict(ctx, pdf, 8);
        fz_try(ctx) {
            pdf_dict_put_text_string(ctx, info, PDF_NAME(Producer), cprod);
            pdf_dict_put_text_string(ctx, info, PDF_NAME(Creator), cprod);
            pdf_dict_put_text_string(ctx, info, PDF_NAME(Author), "");
            pdf_dict_put_text_string(ctx, info, PDF_NAME(Title), "");
            pdf_dict_put_text_string(ctx, info, PDF_NAME(Subject), "");
            pdf_dict_put_text_string(ctx, info, PDF_NAME(Keywords), "");
            pdf_dict_put(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Info), info);
        }
        fz_always(ctx) { pdf_drop_obj(ctx, info); }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
    fz_catch(ctx) { mu_record(ctx, &ignored); }
    fz_try(ctx) {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
        pdf_dict_del(ctx, root, PDF_NAME(Metadata));
    }
    fz_catch(ctx) { mu_record(ctx, &ignored); }
    // Article threads carry an information dictionary of their own, with
    // the same title, author and subject; the threads work without it.
    fz_try(ctx) {
        pdf_obj* threads = pdf_dict_gets(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root)), "Threads");
        for (int i = 0, n = pdf_array_len(ctx, threads); i < n; ++i)
            pdf_dict_del(ctx, pdf_array_get(ctx, threads, i), PDF_NAME(I));
    }
    fz_catch(ctx) { mu_record(ctx, &ignored); }
    // Pages, images, forms and fonts carry XMP of their own (the author and
    // tools of a pasted photo, the user who inserted a page), comments their
    // author's name, photos their camera's data; nothing draws them. An
    // object MuPDF cannot read is left to the save.
    for (int num = 1, n = pdf_xref_len(ctx, pdf); num < n; ++num) {
        drop_own_metadata(ctx, pdf, num);
        drop_jpeg_metadata(ctx, pdf, num);
    }
}

namespace {

struct FdState {
    int fd;
    int error = 0;  // errno of a failed write, seek or tell: the disk's fault, not the document's
};

// fz_output callbacks on our own descriptor, so the file written is exactly
// the one created exclusively (no reopening by name). C calls only.
void fd_write(fz_context* ctx, void* state, const void* data, size_t n) {
    const int fd = static_cast<FdState*>(state)->fd;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            static_cast<FdState*>(state)->error = errno;
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot write output file: %s", strerror(errno));
        }
        p += w;
        n -= size_t(w);
    }
}

void fd_seek(fz_context* ctx, void* state, int64_t offset, int whence) {
    if (::lseek(static_cast<FdState*>(state)->fd, off_t(offset), whence) < 0) {
        static_cast<FdState*>(state)->error = errno;
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek in output file: %s", strerror(errno));
    }
}

int64_t fd_tell(fz_context* ctx, void* state) {
    const off_t pos = ::lseek(static_cast<FdState*>(state)->fd, 0, SEEK_CUR);
    if (pos < 0) {
        static_cast<FdState*>(state)->error = errno;
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot tell output file position: %s", strerror(errno));
    }
    return int64_t(pos);
}

// Writes the whole document to fd from its start. C calls only.
void write_to_fd(fz_context* ctx, pdf_document* pdf, FdState* st, const pdf_write_options* opts) {
    fz_output* out = nullptr;
    fz_var(out);
    fz_try(ctx) {
        if (::ftruncate(st->fd, 0) != 0 || ::lseek(st->fd, 0, SEEK_SET) != 0) {
            st->error = errno;
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot reset output file: %s", strerror(errno));
        }
        out = fz_new_output(ctx, 64 * 1024, st, fd_write, nullptr, nullptr);
        out->seek = fd_seek;
        out->tell = fd_tell;
        pdf_write_document(ctx, pdf, out, opts);
        fz_close_output(ctx, out);
    }
    fz_always(ctx) { fz_drop_output(ctx, out); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// The content cleaning MuPDF's save does (every page's content and its
// forms written out again by MuPDF's own writer, annotation appearances
// alike; with sanitising off it keeps the resources as they are), done
// before the save instead, so that the streams it makes can be packed on
// several threads before the save writes them. The content of a page our
// redaction filter rewrote (filtered[i] set) is already that writer's
// output, with only the resources it uses, and our own drawing: it is not
// run through again. C calls only.
void clean_content(fz_context* ctx, pdf_document* pdf, const char* filtered, int filtered_count) {
    pdf_filter_options filter;
    memset(&filter, 0, sizeof filter);
    filter.recurse = 1;
    const int n = pdf_count_pages(ctx, pdf);
    for (int i = 0; i < n; ++i) {
        pdf_page* page = pdf_load_page(ctx, pdf, i);
        fz_try(ctx) {
            if (i >= filtered_count || !filtered[i]) pdf_filter_page_contents(ctx, pdf, page, &filter);
            for (pdf_annot* a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a))
                pdf_filter_annot_contents(ctx, pdf, a, &filter);
        }
        fz_always(ctx) { fz_drop_page(ctx, &page->super); }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
}

// Whether the save would deflate stream `num` as it is: no filter yet, and
// neither an image (left to the save, which packs some otherwise), XML
// metadata (kept readable) nor a stream the save leaves out. C calls only.
int save_would_deflate(fz_context* ctx, pdf_document* pdf, int num) {
    if (!pdf_obj_num_is_stream(ctx, pdf, num)) return 0;
    pdf_obj* obj = pdf_load_object(ctx, pdf, num);
    int yes = 0;
    fz_try(ctx) {
        pdf_obj* type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
        yes = pdf_is_dict(ctx, obj) && !pdf_dict_get(ctx, obj, PDF_NAME(Filter)) &&
              !pdf_name_eq(ctx, type, PDF_NAME(ObjStm)) && !pdf_name_eq(ctx, type, PDF_NAME(XRef)) &&
              !pdf_name_eq(ctx, type, PDF_NAME(Metadata)) &&
              !pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Image));
    }
    fz_always(ctx) { pdf_drop_obj(ctx, obj); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return yes;
}

// The unpacked data of stream `num` when the save would deflate it, else
// null; also null for a broken object, which the save deals with. Never throws.
fz_buffer* packable(fz_context* ctx, pdf_document* pdf, int num) {
    fz_buffer* raw = nullptr;
    fz_var(raw);
    fz_try(ctx) {
        if (save_would_deflate(ctx, pdf, num)) raw = pdf_load_raw_stream_number(ctx, pdf, num);
    }
    fz_catch(ctx) { raw = nullptr; }
    return raw;
}

// Gives stream `num` its packed data. C calls only.
void set_packed(fz_context* ctx, pdf_document* pdf, int num, const unsigned char* data, size_t len) {
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, data, len);
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
        obj = pdf_load_object(ctx, pdf, num);
        pdf_update_stream(ctx, pdf, obj, buf, 1);
        pdf_dict_put(ctx, obj, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    }
    fz_always(ctx) {
        pdf_drop_obj(ctx, obj);
        fz_drop_buffer(ctx, buf);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Opens a written file on its own and counts its pages. C calls only.
int page_count_of_file(fz_context* ctx, const char* path, MuError* err) {
    pdf_document* doc = nullptr;
    int pages = -1;
    fz_var(doc);
    fz_var(pages);
    fz_try(ctx) {
        doc = pdf_open_document(ctx, path);
        pages = pdf_count_pages(ctx, doc);
    }
    fz_always(ctx) { pdf_drop_document(ctx, doc); }
    fz_catch(ctx) { mu_record(ctx, err); }
    return pages;
}

// Replaces every object MuPDF cannot read back (one in a damaged object
// stream, say) with null and returns how many there were. Nothing shown on a
// page can depend on them, or the page would not have opened; a viewer could
// not read them either. C calls only.
int drop_unreadable_objects(fz_context* ctx, pdf_document* pdf) {
    int dropped = 0;
    fz_var(dropped);
    const int n = pdf_xref_len(ctx, pdf);
    for (int num = 1; num < n; ++num) {
        int bad = 0;
        fz_try(ctx) { pdf_drop_obj(ctx, pdf_load_object(ctx, pdf, num)); }
        fz_catch(ctx) { bad = 1; }
        if (!bad) continue;
        fz_try(ctx) {
            pdf_update_object(ctx, pdf, num, PDF_NULL);
            ++dropped;
        }
        fz_catch(ctx) {}
    }
    return dropped;
}

// The save deflates every unpacked stream one after another, about a tenth
// of a long document's run. The same deflate (zlib's default level, as the save
// uses, so the bytes written are the same) is done here on a few threads
// first; zlib needs nothing of MuPDF, so they never wait for each other.
// Throws PdfError; a stream that cannot be packed here is left to the save.
void pack_streams(fz_context* ctx, pdf_document* pdf) {
    struct Item {
        int num;
        fz_buffer* raw;  // kept until the end
        std::vector<unsigned char> packed;
        bool ok = false;
    };
    struct Items {
        fz_context* ctx;
        std::vector<Item> list;
        ~Items() {
            for (Item& i : list) fz_drop_buffer(ctx, i.raw);
        }
    } items{ctx, {}};
    int count = 0;
    MuError err;
    fz_var(count);
    fz_try(ctx) { count = pdf_xref_len(ctx, pdf); }
    fz_catch(ctx) { mu_record(ctx, &err); }
    mu_raise(err);
    for (int num = 1; num < count; ++num) {
        fz_buffer* raw = packable(ctx, pdf, num);
        if (!raw) continue;
        try {
            items.list.push_back(Item{num, raw, {}, false});
        } catch (...) {
            fz_drop_buffer(ctx, raw);
            throw;
        }
    }
    if (items.list.empty()) return;

    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t k = next++; k < items.list.size(); k = next++) {
            Item& item = items.list[k];
            try {
                const uLong len = uLong(item.raw->len);
                if (size_t(len) != item.raw->len) continue;
                uLongf packed_len = compressBound(len);
                item.packed.resize(packed_len);
                if (compress(item.packed.data(), &packed_len, item.raw->data, len) != Z_OK) continue;
                item.packed.resize(packed_len);
                item.ok = true;
            } catch (...) {
                item.packed = {};  // no memory: the save packs it
            }
        }
    };
    run_on_threads(threads_for(int(items.list.size()), 16, 4), work, work);

    for (const Item& item : items.list) {
        if (!item.ok) continue;
        const unsigned char* data = item.packed.data();
        const size_t len = item.packed.size();
        const int num = item.num;
        // A stream left half updated would be unreadable: any failure fails the save.
        fz_try(ctx) { set_packed(ctx, pdf, num, data, len); }
        fz_catch(ctx) { mu_record(ctx, &err); }
        mu_raise(err);
    }
}

QString errno_message(const QString& what, int e) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(e));
}

bool exists_at(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;  // dangling links count too
}

}  // namespace

namespace {

// A stream whose /Length names the stream itself (or anything but a
// number) sent MuPDF's writer into endless recursion while it marked the
// objects in use: the program died on saving a damaged file, and the user's
// review with it. Such a length is replaced by the length of the stream's
// data as read. C calls only.
void mend_stream_lengths(fz_context* ctx, pdf_document* pdf) {
    const int n = pdf_xref_len(ctx, pdf);
    for (int num = 1; num < n; ++num) {
        pdf_obj* obj = nullptr;
        fz_buffer* raw = nullptr;
        fz_var(obj);
        fz_var(raw);
        fz_try(ctx) {
            if (pdf_obj_num_is_stream(ctx, pdf, num)) {
                obj = pdf_load_object(ctx, pdf, num);
                pdf_obj* len = pdf_dict_get(ctx, obj, PDF_NAME(Length));
                if (pdf_is_indirect(ctx, len) && (pdf_to_num(ctx, len) == num || !pdf_is_int(ctx, len))) {
                    raw = pdf_load_raw_stream_number(ctx, pdf, num);
                    pdf_dict_put_int(ctx, obj, PDF_NAME(Length), int64_t(raw->len));
                }
            }
        }
        fz_always(ctx) {
            fz_drop_buffer(ctx, raw);
            pdf_drop_obj(ctx, obj);
        }
        fz_catch(ctx) {}  // a stream that cannot be read is written as the writer can
    }
}

}  // namespace

void PdfDocument::save_anonymized(const QString& out_path) {
    if (!is_open()) raise(QStringLiteral("Dokument jest zamknięty."));
    const int pages = impl_->pages_at_open;
    const QFileInfo info(out_path);
    const QString target = info.absoluteFilePath();
    const QString dir = info.absolutePath();

    // Exclusive creation with owner-only access; the mode stays on the output.
    QString tmp;
    int fd = -1;
    // What killed runs left here goes first; files still in use stay.
    remove_stale_hidden(dir);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = new_hidden_path(dir);
        fd = ::open(QFile::encodeName(tmp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw PdfWriteError(errno_message(QStringLiteral("Nie można utworzyć pliku tymczasowego w %1").arg(dir), errno));
    const QByteArray tmp_name = QFile::encodeName(tmp);
    auto discard = [&] {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp_name.constData());
    };
    auto fail = [&](const QString& message) {
        discard();
        raise(message);
    };
    auto fail_write = [&](const QString& message) {
        discard();
        throw PdfWriteError(message);
    };
    if (::fchmod(fd, 0600) != 0) fail_write(errno_message(QStringLiteral("Nie można ustawić praw pliku"), errno));

    fz_context* ctx = impl_->ctx;
    pdf_document* pdf = impl_->pdf;
    mend_stream_lengths(ctx, pdf);
    FdState state{fd};
    // A content the cleaning cannot rewrite is written as it is, by the
    // reduced save below, as when the save's own cleaning failed.
    MuError unclean;
    std::vector<char> filtered;
    for (int page : impl_->filtered_pages) {
        if (page >= int(filtered.size())) filtered.resize(size_t(page) + 1, 0);
        filtered[size_t(page)] = 1;
    }
    const char* filtered_list = filtered.data();
    const int filtered_count = int(filtered.size());
    fz_try(ctx) { clean_content(ctx, pdf, filtered_list, filtered_count); }
    fz_catch(ctx) { mu_record(ctx, &unclean); }
    if (!unclean.failed) {
        try {
            pack_streams(ctx, pdf);
        } catch (const PdfError& e) {
            fail(e.message());
        }
    }
    pdf_write_options full = pdf_default_write_options;
    full.do_garbage = 4;
    full.do_compress = 1;
    full.do_clean = 0;  // done above
    // The default keeps the source's encryption, which MuPDF cannot always
    // write back (AES-256 sources came out unreadable); outputs are plain.
    full.do_encrypt = PDF_ENCRYPT_NONE;
    pdf_write_options reduced = pdf_default_write_options;
    reduced.do_garbage = 3;
    reduced.do_compress = 1;
    reduced.do_encrypt = PDF_ENCRYPT_NONE;
    MuError first = unclean, second;
    if (!first.failed) {
        fz_try(ctx) { write_to_fd(ctx, pdf, &state, &full); }
        fz_catch(ctx) { mu_record(ctx, &first); }
    }
    if (first.failed) {
        state.error = 0;
        fz_try(ctx) { write_to_fd(ctx, pdf, &state, &reduced); }
        fz_catch(ctx) { mu_record(ctx, &second); }
        if (second.failed && state.error)
            fail_write(errno_message(QStringLiteral("Nie można zapisać pliku"), state.error));
    }
    if (second.failed) {
        // Anything else is an object MuPDF could not read back from the
        // source (a damaged file) or could not hold in memory. Without the
        // unreadable ones the document may still be written.
        if (drop_unreadable_objects(ctx, pdf) > 0) {
            second = MuError{};
            fz_try(ctx) { write_to_fd(ctx, pdf, &state, &reduced); }
            fz_catch(ctx) { mu_record(ctx, &second); }
            if (second.failed && state.error)
                fail_write(errno_message(QStringLiteral("Nie można zapisać pliku"), state.error));
        }
        if (second.failed)
            fail(QStringLiteral("Nie można zapisać dokumentu: nie udało się odczytać części pliku źródłowego, "
                                "który może być uszkodzony (%1).")
                     .arg(QString::fromUtf8(second.message)));
    }
    if (::fsync(fd) != 0) fail_write(errno_message(QStringLiteral("Nie można zapisać pliku na dysk"), errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail_write(errno_message(QStringLiteral("Nie można zapisać pliku"), errno));

    // What was written must open with the pages the document had when opened:
    // from a damaged source MuPDF can write a file without a page tree, or
    // with pages its repair found later on (and so nobody reviewed), and the
    // output may be about to replace the source itself.
    MuError reopened;
    const int written_pages = page_count_of_file(ctx, tmp_name.constData(), &reopened);
    if (reopened.failed)
        fail(QStringLiteral("Nie można zapisać dokumentu: plik źródłowy jest uszkodzony, a zapisany plik nie daje się "
                            "otworzyć (%1).")
                 .arg(QString::fromUtf8(reopened.message)));
    if (written_pages != pages)
        fail(QStringLiteral("Nie można zapisać dokumentu: plik źródłowy jest uszkodzony; liczba stron zapisanego pliku "
                            "(%1) różni się od liczby stron dokumentu (%2).")
                 .arg(written_pages)
                 .arg(pages));

    // Releases the source, which the output may replace.
    close();
    if (::rename(tmp_name.constData(), QFile::encodeName(target).constData()) != 0)
        fail_write(errno_message(QStringLiteral("Nie można zapisać pliku %1").arg(target), errno));
    // Makes the new name durable too; a failure here changes nothing already done.
    const int dfd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

namespace {

// Base and extension of a path, split at the last dot of its final component;
// leading dots of the final component never start an extension.
std::pair<QString, QString> split_ext(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    qsizetype name_start = slash + 1;
    qsizetype first = name_start;
    while (first < path.size() && path[first] == QLatin1Char('.')) ++first;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < first) return {path, QString()};
    return {path.left(dot), path.mid(dot)};
}

}  // namespace

QString PdfDocument::output_path(const QString& src_path, const QString& suffix) {
    auto [base, ext] = split_ext(src_path);
    return base + suffix + (ext.isEmpty() ? QStringLiteral(".pdf") : ext);
}

QString PdfDocument::unique_output_path(const QString& src_path, const QString& suffix) {
    auto [base, ext] = split_ext(src_path);
    if (ext.isEmpty()) ext = QStringLiteral(".pdf");
    QString candidate = base + suffix + ext;
    // No upper bound: returning a taken name would replace an earlier output.
    for (long long n = 2; exists_at(candidate); ++n)
        candidate = base + suffix + QLatin1Char('_') + QString::number(n) + ext;
    return candidate;
}

bool PdfDocument::_is_writable(const QString& path) {
    if (!exists_at(path)) return true;
    // Non-blocking: a FIFO at the path would otherwise hang the caller.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace core
