// Getting a document in: what counts as a PDF on the clipboard and in a drag,
// writing pasted data safely, and the thumbnail strip for short and long files.
#include "ui/clipboard_reader.h"
#include "ui/page_source.h"
#include "ui/thumbnail_strip.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using ui::ClipboardPdf;

const QByteArray kPdfBytes = QByteArrayLiteral("%PDF-1.4\n% minimal\n%%EOF\n");

class Files {
public:
    Files() { EXPECT_TRUE(dir_.isValid()); }
    QString make(const QString& name, const QByteArray& content = kPdfBytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Each case fills a fresh QMimeData and states what read_clipboard_pdf should return. Taken
// together, the expected results show the order in which sources are tried: URLs naming an
// existing local .pdf file, then raw bytes under application/pdf, then under application/x-pdf,
// then a path given as text. Raw bytes only count when they start with %PDF.
TEST(ClipboardReader, PicksTheFirstQualifyingSourceInOrder) {
    Files files;
    const QString upper = files.make(QStringLiteral("UMOWA.PDF"));
    const QString lower = files.make(QStringLiteral("druga.pdf"));
    const QString text_file = files.make(QStringLiteral("notatka.txt"), "zwykly tekst");
    const QString missing = files.path(QStringLiteral("brak.pdf"));
    const QString folder_pdf = files.path(QStringLiteral("katalog.pdf"));
    // This is a directory whose name ends in .pdf, so the cases can show that the name alone does
    // not make a URL or a text path qualify.
    ASSERT_TRUE(QDir().mkpath(folder_pdf));

    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        ClipboardPdf::Kind kind;
        QString path;
        QByteArray data;
    };
    const std::vector<Case> cases = {
        {"copied file with upper-case ending",
         [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(upper)}); }, ClipboardPdf::Kind::File, upper, {}},
        {"first PDF among several copied files",
         [&](QMimeData& m) {
             // The text file, the missing file and the directory all come before the two real
             // PDFs, and lower comes before upper. The expected result, lower, shows that the
             // first qualifying URL wins, not the last one.
             m.setUrls({QUrl::fromLocalFile(text_file), QUrl::fromLocalFile(missing),
                        QUrl::fromLocalFile(folder_pdf), QUrl::fromLocalFile(lower),
                        QUrl::fromLocalFile(upper)});
         },
         ClipboardPdf::Kind::File, lower, {}},
        {"URLs without a usable file fall through to raw data",
         [&](QMimeData& m) {
             // Neither the missing local file nor the remote https URL qualifies, so the reader
             // has to fall through to the raw application/pdf bytes.
             m.setUrls({QUrl::fromLocalFile(missing), QUrl(QStringLiteral("https://example.org/a.pdf"))});
             m.setData(QStringLiteral("application/pdf"), kPdfBytes);
         },
         ClipboardPdf::Kind::Data, {}, kPdfBytes},
        {"application/pdf not starting with %PDF gives way to application/x-pdf",
         [&](QMimeData& m) {
             // The HTML under application/pdf is skipped because it lacks the %PDF prefix. The
             // x-pdf bytes carry a trailing "x" and are expected back unchanged, so only the start
             // of the data is checked.
             m.setData(QStringLiteral("application/pdf"), "<html>nie pdf</html>");
             m.setData(QStringLiteral("application/x-pdf"), kPdfBytes + "x");
         },
         ClipboardPdf::Kind::Data, {}, kPdfBytes + "x"},
        {"raw data wins over a path in the text",
         [&](QMimeData& m) {
             m.setData(QStringLiteral("application/x-pdf"), kPdfBytes);
             m.setText(lower);
         },
         ClipboardPdf::Kind::Data, {}, kPdfBytes},
        {"quoted path with a trailing space",
         [&](QMimeData& m) { m.setText(QStringLiteral("\"%1\" \n").arg(upper)); }, ClipboardPdf::Kind::File,
         upper, {}},
        {"raw data that is not a PDF, then a path as text",
         [&](QMimeData& m) {
             // The GIF header fails the %PDF check, and the text path still matches despite its
             // leading spaces. Together with the quoted case above, this shows that surrounding
             // whitespace and quotes are stripped from text.
             m.setData(QStringLiteral("application/pdf"), "GIF89a");
             m.setText(QStringLiteral("  ") + lower);
         },
         ClipboardPdf::Kind::File, lower, {}},
        {"text naming a missing PDF", [&](QMimeData& m) { m.setText(missing); }, ClipboardPdf::Kind::None, {}, {}},
        {"text naming a directory that ends in .pdf", [&](QMimeData& m) { m.setText(folder_pdf); },
         ClipboardPdf::Kind::None, {}, {}},
        {"text naming an existing non-PDF file", [&](QMimeData& m) { m.setText(text_file); },
         ClipboardPdf::Kind::None, {}, {}},
        {"ordinary text", [&](QMimeData& m) { m.setText(QStringLiteral("Jan Kowalski, PESEL")); },
         ClipboardPdf::Kind::None, {}, {}},
        {"an image only",
         [&](QMimeData& m) {
             // The image format is the only content here, and no image is treated as a PDF source.
             QImage img(4, 4, QImage::Format_RGB32);
             img.fill(Qt::red);
             m.setImageData(img);
         },
         ClipboardPdf::Kind::None, {}, {}},
        {"nothing at all", [](QMimeData&) {}, ClipboardPdf::Kind::None, {}, {}},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE puts the case name into any failure message, so a failing row can be
        // identified.
        SCOPED_TRACE(c.name);
        QMimeData mime;
        c.fill(mime);
        const ClipboardPdf got = ui::read_clipboard_pdf(&mime);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.data, c.data);
    }
    // A null mime pointer is accepted and gives Kind::None rather than being dereferenced.
    EXPECT_EQ(ui::read_clipboard_pdf(nullptr).kind, ClipboardPdf::Kind::None);
}

// None of these paths exist. Passing false skips the existence check, so only the scheme and
// suffix decide, and the suffix check ignores case (".Pdf" passes). Remote URLs never qualify, and
// with true the same list gives an empty string.
TEST(ClipboardReader, DragAcceptsAnyPdfNameWhileDropLoadsTheFirst) {
    const QUrl txt = QUrl::fromLocalFile(QStringLiteral("/nie/ma/notatka.txt"));
    const QUrl pdf = QUrl::fromLocalFile(QStringLiteral("/nie/ma/Skan.Pdf"));
    const QUrl pdf2 = QUrl::fromLocalFile(QStringLiteral("/nie/ma/drugi.pdf"));
    const QUrl web = QUrl(QStringLiteral("https://example.org/plik.pdf"));
    // Existence is not tested while dragging; _load reports a missing file.
    EXPECT_EQ(ui::first_pdf_path({txt}, false), QString());
    EXPECT_EQ(ui::first_pdf_path({web}, false), QString());
    EXPECT_EQ(ui::first_pdf_path({txt, pdf, pdf2}, false), pdf.toLocalFile());
    EXPECT_EQ(ui::first_pdf_path({txt, pdf, pdf2}, true), QString());
    EXPECT_EQ(ui::first_pdf_path({}, false), QString());
}

// write_pasted_pdf puts the bytes under one fixed name in the given directory, "wklejony.pdf", and
// returns that path.
TEST(PastedPdf, IsWrittenForTheOwnerOnlyAndReplacedOnEveryPaste) {
    Files files;
    const QString path = ui::write_pasted_pdf(kPdfBytes, files.dir());
    ASSERT_EQ(path, files.path(QStringLiteral("wklejony.pdf")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kPdfBytes);
    f.close();
    // The file must be readable by its owner, with no read or write bits for group or others.
    const auto perms = QFileInfo(path).permissions();
    EXPECT_TRUE(perms & QFileDevice::ReadOwner);
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                          QFileDevice::WriteOther));

    const QByteArray second = kPdfBytes + "drugi";
    // A second paste returns the same path and overwrites the content rather than creating a new
    // file.
    ASSERT_EQ(ui::write_pasted_pdf(second, files.dir()), path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), second);
    // Nothing but the one file is left behind.
    EXPECT_EQ(QDir(files.dir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(PastedPdf, PlantedSymlinkIsReplacedNotFollowed) {
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "symlinks need a Unix file system";
#else
    Files files;
    const QString victim = files.make(QStringLiteral("cudzy.txt"), "nie ruszac");
    const QString link = files.path(QStringLiteral("wklejony.pdf"));
    // A symlink is planted at the fixed target name, pointing at an unrelated file.
    ASSERT_TRUE(QFile::link(victim, link));
    ASSERT_EQ(ui::write_pasted_pdf(kPdfBytes, files.dir()), link);
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    // The link's target keeps its original bytes, so the write replaced the link instead of going
    // through it.
    EXPECT_EQ(v.readAll(), QByteArray("nie ruszac"));
    const QFileInfo info(link);
    EXPECT_FALSE(info.isSymLink());
    QFile written(link);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), kPdfBytes);
#endif
}

TEST(PastedPdf, UnwritableDirectoryGivesNoPath) {
    Files files;
    EXPECT_EQ(ui::write_pasted_pdf(kPdfBytes, files.path(QStringLiteral("nie_istnieje"))), QString());
#ifdef Q_OS_UNIX
    // Root ignores permission bits, so the read-only case can only be checked for other users.
    if (::geteuid() != 0) {
        const QString ro = files.path(QStringLiteral("ro"));
        ASSERT_TRUE(QDir().mkpath(ro));
        // Mode 0500 lets the owner list the directory but not write to it. The mode is restored to
        // 0700 afterwards so QTemporaryDir can remove the directory.
        ASSERT_EQ(::chmod(QFile::encodeName(ro).constData(), 0500), 0);
        EXPECT_EQ(ui::write_pasted_pdf(kPdfBytes, ro), QString());
        ::chmod(QFile::encodeName(ro).constData(), 0700);
    }
#endif
}

// A document stand-in: A4 pages rendered as small grey images; some pages fail.
class FakePages : public ui::PageSource {
public:
    // Page indices in failing are zero-based, matching the i passed to render_png.
    explicit FakePages(int pages, std::set<int> failing = {}) : pages_(pages), failing_(std::move(failing)) {}
    int page_count() const override { return pages_; }
    std::pair<double, double> page_size(int) const override { return {595.0, 842.0}; }
    // The zoom is recorded before the failure check, so zooms counts every render attempt,
    // including pages that throw.
    QByteArray render_png(int i, double zoom) override {
        zooms.push_back(zoom);
        if (failing_.count(i))
            throw std::runtime_error("uszkodzona strona");
        // At the thumbnail zoom of 0.2 this gives a 119×168 image, because int() truncates 119.0
        // and 168.4.
        QImage img(int(595 * zoom), int(842 * zoom), QImage::Format_RGB32);
        img.fill(Qt::gray);
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        return png;
    }
    std::vector<double> zooms;

private:
    int pages_;
    std::set<int> failing_;
};

// For documents of up to 80 pages every item gets a rendered icon. At 81 pages the items are still
// created with labels and layout, but render_png is never called.
TEST(ThumbnailStrip, DrawsPicturesUpToEightyPagesOnly) {
    struct Case {
        int pages;
        bool drawn;
    };
    for (const Case c : {Case{1, true}, Case{80, true}, Case{81, false}}) {
        SCOPED_TRACE(c.pages);
        ui::ThumbnailStrip strip;
        // The spy exists before build, so any currentRowChanged emitted while building would be
        // counted.
        QSignalSpy rows(&strip, &QListWidget::currentRowChanged);
        FakePages source(c.pages);
        strip.build(&source);
        ASSERT_EQ(strip.count(), c.pages);
        for (int i = 0; i < c.pages; ++i) {
            const QListWidgetItem* item = strip.item(i);
            EXPECT_EQ(item->text(), QStringLiteral("Strona %1").arg(i + 1));
            EXPECT_EQ(item->icon().isNull(), !c.drawn);
            EXPECT_EQ(item->sizeHint(), QSize(126, 176));
            EXPECT_EQ(item->textAlignment(), int(Qt::AlignHCenter | Qt::AlignBottom));
        }
        // Each page is rendered exactly once, at zoom 0.2, when pictures are drawn, and not at all
        // when they are not.
        EXPECT_EQ(source.zooms.size(), c.drawn ? size_t(c.pages) : 0u);
        for (double z : source.zooms)
            EXPECT_DOUBLE_EQ(z, 0.2);
        // Row 0 becomes current without a signal, and signals are not left blocked afterwards.
        EXPECT_EQ(strip.currentRow(), 0);
        EXPECT_EQ(rows.count(), 0) << "building must not ask for a page change";
        EXPECT_FALSE(strip.signalsBlocked());
    }
}

TEST(ThumbnailStrip, FailedPageKeepsItsItemAndRebuildReplacesEverything) {
    ui::ThumbnailStrip strip;
    FakePages first(4, {1});
    strip.build(&first);
    ASSERT_EQ(strip.count(), 4);
    EXPECT_FALSE(strip.item(0)->icon().isNull());
    // Page 1 throws, yet its item is kept with a null icon and the label "Strona 2", and the pages
    // after it are still drawn.
    EXPECT_TRUE(strip.item(1)->icon().isNull());
    EXPECT_FALSE(strip.item(2)->icon().isNull());
    EXPECT_EQ(strip.item(1)->text(), QStringLiteral("Strona 2"));

    // The spy is created after this call, so only signals emitted by the rebuild are counted.
    strip.setCurrentRow(3);
    QSignalSpy rows(&strip, &QListWidget::currentRowChanged);
    FakePages second(2);
    strip.build(&second);
    EXPECT_EQ(strip.count(), 2);
    // Row 3 does not exist in the two-page rebuild, and the current row is reset to 0 without a
    // signal.
    EXPECT_EQ(strip.currentRow(), 0);
    strip.select_row_silently(1);
    EXPECT_EQ(strip.currentRow(), 1);
    EXPECT_EQ(rows.count(), 0);
    // A null source clears the strip and emits no row change.
    strip.build(nullptr);
    EXPECT_EQ(strip.count(), 0);
    EXPECT_EQ(rows.count(), 0);
}

// The icon size of 104×140 fits inside the 126×176 item hint. With wrapping off and a fixed
// 160-pixel width, the thumbnails form a single top-to-bottom column.
TEST(ThumbnailStrip, HasTheLayoutOfTheNavigationPane) {
    ui::ThumbnailStrip strip;
    EXPECT_EQ(strip.minimumWidth(), 160);
    EXPECT_EQ(strip.maximumWidth(), 160);
    EXPECT_EQ(strip.viewMode(), QListView::IconMode);
    EXPECT_EQ(strip.iconSize(), QSize(104, 140));
    EXPECT_EQ(strip.flow(), QListView::TopToBottom);
    EXPECT_FALSE(strip.isWrapping());
    EXPECT_TRUE(strip.uniformItemSizes());
    EXPECT_EQ(strip.spacing(), 8);
}

}  // namespace
