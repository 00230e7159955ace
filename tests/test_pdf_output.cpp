// Output names, writability, the safe write and metadata cleaning.
#include "core/jpeg_metadata.h"
#include "core/pdf_engine.h"
#include "support/pdf_fixtures.h"
#include "support/pdf_handmade.h"
#include "support/pdf_inspect.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using core::PdfDocument;
using core::PdfError;

namespace {

// Gives the whole file, or an empty array when it cannot be opened, so a missing or unreadable
// output fails a content comparison instead of stopping the test here.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates or truncates the file and writes the bytes, "x" by default so the path is taken by a
// non-empty file. ASSERT_TRUE in a void helper returns only from the helper, so after a failed
// open the calling test goes on with a fatal failure already recorded.
void touch(const QString& path, const QByteArray& bytes = "x") {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// Matches the temporary files a save leaves under the ".anon_" prefix. QDir::Hidden is needed
// because names that begin with a dot are hidden on Unix; without it a leftover would never be
// listed and every emptiness check below would pass.
QStringList temp_files(const QString& dir) {
    return QDir(dir).entryList({QStringLiteral(".anon_*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// The suffix goes before the last extension of the file name and keeps that extension's case; with
// no extension ".pdf" is added. A leading dot does not start an extension, nor does a dot in a
// directory name: "/dok/.ukryty" gives "/dok/.ukryty_jawny.pdf" and "/dok.v2/plik" gives
// "/dok.v2/plik_jawny.pdf". Only the last dot counts, so "akt.2024.pdf" keeps "akt.2024".
TEST(OutputNames, DefaultName) {
    struct Case {
        QString src, suffix, want;
    };
    const QString j = QStringLiteral("_jawny");
    const std::vector<Case> cases = {
        {QStringLiteral("/dok/umowa.pdf"), j, QStringLiteral("/dok/umowa_jawny.pdf")},
        {QStringLiteral("/dok/raport.PDF"), j, QStringLiteral("/dok/raport_jawny.PDF")},
        {QStringLiteral("/dok/bez_rozszerzenia"), j, QStringLiteral("/dok/bez_rozszerzenia_jawny.pdf")},
        {QStringLiteral("/dok/.ukryty"), j, QStringLiteral("/dok/.ukryty_jawny.pdf")},
        {QStringLiteral("/dok.v2/plik"), j, QStringLiteral("/dok.v2/plik_jawny.pdf")},
        {QStringLiteral("akt.2024.pdf"), QStringLiteral("_anon"), QStringLiteral("akt.2024_anon.pdf")},
        {QStringLiteral("/dok/zażółć.pdf"), j, QStringLiteral("/dok/zażółć_jawny.pdf")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PdfDocument::output_path(c.src, c.suffix), c.want) << c.src.toStdString();
        // Under a directory that does not exist no name is taken, so unique_output_path must
        // return exactly what output_path builds.
        EXPECT_EQ(PdfDocument::unique_output_path(QStringLiteral("/nie/istnieje") + c.src, c.suffix),
                  QStringLiteral("/nie/istnieje") + c.want);
    }
}

// unique_output_path is expected to return the plain name while it is free, then try _2, _3 and so
// on, taking the first number at which nothing at all exists.
TEST(OutputNames, FreeNameSkipsEverythingTaken) {
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("umowa.pdf"));
    auto name = [&](const char* tail) { return dir.filePath(QStringLiteral("umowa_jawny") + QLatin1String(tail)); };
    EXPECT_EQ(PdfDocument::unique_output_path(src), name(".pdf"));
    touch(name(".pdf"));
    // The first number tried after the plain name is 2; there is never a _1.
    EXPECT_EQ(PdfDocument::unique_output_path(src), name("_2.pdf"));
    touch(name("_2.pdf"));
    EXPECT_EQ(PdfDocument::unique_output_path(src), name("_3.pdf"));
    // A dangling symbolic link is something at that path too.
    ASSERT_EQ(::symlink("/nie/ma/takiego/pliku", QFile::encodeName(name("_3.pdf")).constData()), 0);
    EXPECT_EQ(PdfDocument::unique_output_path(src), name("_4.pdf"));
    // Past 999 the numbering goes on instead of returning a taken name.
    for (int n = 4; n <= 1000; ++n) touch(name(QStringLiteral("_%1.pdf").arg(n).toLatin1().constData()));
    // With _4 up to _1000 all taken, the search has to go past 999 and reach 1001.
    EXPECT_EQ(PdfDocument::unique_output_path(src), name("_1001.pdf"));
}

// _is_writable must answer for a path without creating it or any missing directory, and without
// writing to a file that exists.
TEST(OutputNames, Writability) {
    QTemporaryDir dir;
    // A missing parent directory is not a reason to refuse.
    EXPECT_TRUE(PdfDocument::_is_writable(dir.filePath(QStringLiteral("brak/katalogu/plik.pdf"))));
    const QString existing = dir.filePath(QStringLiteral("jest.pdf"));
    touch(existing, "zawartość");
    EXPECT_TRUE(PdfDocument::_is_writable(existing));
    EXPECT_EQ(read_all(existing), QByteArray("zawartość"));  // nothing written
    EXPECT_FALSE(PdfDocument::_is_writable(dir.path()));   // a directory cannot be written as a file
    // A FIFO without a reader: refused at once instead of blocking forever.
    const QString fifo = dir.filePath(QStringLiteral("kolejka.pdf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(PdfDocument::_is_writable(fifo));
    // Root bypasses permission bits, so for root the read-only file would still count as writable;
    // the refusal is checked only for other users.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0444), 0);
        EXPECT_FALSE(PdfDocument::_is_writable(existing));
    }
}

// Each test gets its own temporary directory and a source "umowa.pdf" with two lines of text, an
// Info dictionary filling the standard keys, a date and a non-standard key, and a document-level
// XMP stream, so every kind of metadata is present for the cleaning to remove.
class PdfSave : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString source;
    void SetUp() override {
        source = dir.filePath(QStringLiteral("umowa.pdf"));
        fixtures::DocOptions o;
        o.info = {{QStringLiteral("Author"), QStringLiteral("Jan Kowalski")},
                  {QStringLiteral("Title"), QStringLiteral("Umowa Kowalskiego")},
                  {QStringLiteral("Subject"), QStringLiteral("najem")},
                  {QStringLiteral("Keywords"), QStringLiteral("PESEL 44051401359")},
                  {QStringLiteral("Creator"), QStringLiteral("Writer")},
                  {QStringLiteral("Producer"), QStringLiteral("Biuro ACME")},
                  {QStringLiteral("CreationDate"), QStringLiteral("D:20240101120000Z")},
                  {QStringLiteral("Firma"), QStringLiteral("ACME sp. z o.o.")}};
        o.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>Jan Kowalski</dc:creator></x:xmpmeta>";
        fixtures::write_pdf(source, {fixtures::lines_page({QStringLiteral("Umowa najmu lokalu"), QStringLiteral("Strona druga")})}, o);
    }
};

// Cleans and saves in one go, then checks the file on disk: owner-only permissions, no temporary
// file left, the page text kept, and an Info dictionary reduced to exactly the six keys in want.
TEST_F(PdfSave, WritesOwnerOnlyFileAndCleansMetadata) {
    const QString out = dir.filePath(QStringLiteral("umowa_jawny.pdf"));
    PdfDocument doc(source);
    doc.clean_metadata();
    doc.save_anonymized(out);
    EXPECT_FALSE(doc.is_open());
    doc.close();  // a second close does nothing

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(out).constData(), &st), 0);
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(temp_files(dir.path()).isEmpty()) << temp_files(dir.path()).join(u',').toStdString();
    EXPECT_TRUE(fixtures::extract_text(out).contains(QStringLiteral("Umowa najmu lokalu")));

    // The map is compared whole, so CreationDate and the custom key must be absent, the two tool
    // keys set to the fixed name, and Author, Title, Subject and Keywords present with empty
    // values.
    const QMap<QString, QString> want = {{QStringLiteral("Producer"), QStringLiteral("Kwerdal")},
                                         {QStringLiteral("Creator"), QStringLiteral("Kwerdal")},
                                         {QStringLiteral("Author"), QString()},
                                         {QStringLiteral("Title"), QString()},
                                         {QStringLiteral("Subject"), QString()},
                                         {QStringLiteral("Keywords"), QString()}};
    EXPECT_EQ(fixtures::info_entries(out), want);
    EXPECT_FALSE(fixtures::has_xmp(out));
    // The raw bytes are searched too, so a value left anywhere in the file, not only in the Info
    // dictionary, fails the test; the date is searched without its "D:" prefix and zone letter.
    const QByteArray bytes = read_all(out);
    for (const char* leak : {"Kowalski", "ACME", "44051401359", "20240101120000"})
        EXPECT_FALSE(bytes.contains(leak)) << leak;
}

// XMP of a page, a form and an image (a pasted photo keeps its author and
// tools), the author of a comment and the information of an article thread
// are metadata as much as the document's own, and nothing draws them.
TEST_F(PdfSave, MetadataOfPagesFormsAndImagesGoesToo) {
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><dc:creator>Jan Kowalski</dc:creator></x:xmpmeta>";
    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    // Object numbers used below: 1 catalog with thread 13, 2 page tree, 3 the page, 4 its
    // contents, 5 font, 6 form XObject, 7 image, 8 a text annotation, 9 a widget, 10 to 12 the XMP
    // of page, form and image, 13 the thread, 14 its only bead.
    objects[1] = "<< /Type /Catalog /Pages 2 0 R /Threads [13 0 R] >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    // /B lists the page's beads, so the thread is reachable both from the catalog and from the
    // page.
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Metadata 10 0 R /B [14 0 R] "
                 "/Resources << /Font << /F1 5 0 R >> /XObject << /Fm 6 0 R /Im 7 0 R >> >> /Annots [8 0 R 9 0 R] >>";
    objects[13] = "<< /Type /Thread /F 14 0 R /I << /Title (Sprawa) /Author (Jan Kowalski) >> >>";
    // The bead's next and previous entries both point at itself, making a thread of one bead on
    // page 3.
    objects[14] = "<< /Type /Bead /T 13 0 R /N 14 0 R /V 14 0 R /P 3 0 R /R [72 600 500 720] >>";
    // A comment signed by its author, and a form field, whose /T is its name.
    objects[8] = "<< /Subtype /Text /Rect [400 700 420 720] /T (Jan Kowalski) /Contents (Sprawdzic) >>";
    objects[9] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (imie_pole) /Rect [72 400 250 420] /P 3 0 R >>";
    objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    // The contents draw the text and then both XObjects, so the form and the image are in use and
    // must be kept while only their metadata goes.
    streams[4] = {"", "BT /F1 12 Tf 72 700 Td (Umowa najmu lokalu) Tj ET q /Fm Do Q q 50 0 0 50 72 500 cm /Im Do Q"};
    streams[6] = {"/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Metadata 11 0 R", "0 0 1 rg 0 0 10 10 re f"};
    // A 1x1 grey image with 8 bits per sample needs exactly one byte of data.
    streams[7] = {"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Metadata 12 0 R",
                  std::string(1, '\x80')};
    // The same XMP goes into all three streams, so whichever survives shows up both as the name
    // and as a /Metadata key.
    for (int k : {10, 11, 12}) streams[k] = {"/Type /Metadata /Subtype /XML", xmp};
    const QString src = dir.filePath(QStringLiteral("obiekty.pdf"));
    {
        QFile f(src);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(fixtures::pdf_file(objects, streams)));
    }
    // Confirms the name really is in the written source, so its absence later is the cleaning's
    // doing and not the fixture's.
    ASSERT_TRUE(read_all(src).contains("Kowalski"));
    const QString out = dir.filePath(QStringLiteral("obiekty_jawny.pdf"));
    PdfDocument doc(src);
    doc.clean_metadata();
    doc.save_anonymized(out);

    const QByteArray bytes = read_all(out);
    EXPECT_FALSE(bytes.contains("Kowalski"));
    // No /Metadata key anywhere means the page's, the form's and the image's references were each
    // removed, not only a document-level one.
    EXPECT_FALSE(bytes.contains("/Metadata"));
    EXPECT_TRUE(fixtures::extract_text(out).contains(QStringLiteral("Umowa najmu lokalu")));
    EXPECT_TRUE(bytes.contains("/Image")) << "the image itself stays";
    EXPECT_TRUE(bytes.contains("imie_pole")) << "a field keeps its name";
    EXPECT_TRUE(bytes.contains("/Bead")) << "the thread stays";
}

// A photo goes into a PDF byte for byte, with what the phone or camera
// wrote into it: the owner's name, the GPS position of the picture, captions
// and comments. They go; what a decoder needs (JFIF, Adobe's colour
// transform) stays, and the picture is the same to the last pixel.
TEST_F(PdfSave, CameraDataInsideAJpegGoesAndThePictureStays) {
    // A gradient, different in each pixel, so a change anywhere in the decoded picture shows up in
    // the final comparison.
    QImage picture(16, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) picture.setPixel(x, y, qRgb(x * 16, y * 32, 255 - x * 16));
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    // Qt writes JPEG through a plugin; where it is missing there is nothing to test.
    if (!picture.save(&encoded, "JPG")) GTEST_SKIP() << "no JPEG writer in this Qt";
    const QByteArray jpeg = encoded.data();
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // A JPEG marker segment: 0xFF, the marker, a big-endian length that counts its own two bytes
    // plus the body, then the body. A 21-byte body gives a length of 23, written 0x00 0x17.
    auto segment = [](unsigned char marker, const QByteArray& body) {
        const int len = int(body.size()) + 2;
        return QByteArray("\xFF", 1) + char(marker) + char(len >> 8) + char(len & 0xFF) + body;
    };
    const QByteArray camera = segment(0xE1, QByteArray("Exif\0\0MM\0\x2a", 10) + "Artist Jan Kowalski GPS 52.2297N") +
                              segment(0xED, QByteArray("Photoshop 3.0\0", 14) + "Caption: Jan Kowalski") +
                              segment(0xFE, "Zdjecie: Jan Kowalski") +
                              segment(0xEE, QByteArray("Adobe\0\x64\0\0\0\0\x01", 12));
    // The four segments go right after the first two bytes, the start-of-image marker, ahead of
    // everything Qt wrote, so the stripper has to walk past them and past Qt's own header segments
    // before the image data.
    const QByteArray photo = jpeg.left(2) + camera + jpeg.mid(2);

    fixtures::ObjectBodies objects;
    fixtures::StreamBodies streams;
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                 "/Resources << /XObject << /Im 6 0 R >> >> >>";
    streams[4] = {"", "q 160 0 0 80 72 500 cm /Im Do Q"};
    // With /DCTDecode the stream is the JPEG file itself, so the camera segments sit in the PDF
    // verbatim.
    streams[6] = {"/Type /XObject /Subtype /Image /Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                  "/Filter /DCTDecode",
                  photo.toStdString()};
    const QString src = dir.filePath(QStringLiteral("zdjecie.pdf"));
    touch(src, QByteArray::fromStdString(fixtures::pdf_file(objects, streams)));
    const QString out = dir.filePath(QStringLiteral("zdjecie_jawny.pdf"));
    {
        // The block ends the document's life before the output is read.
        PdfDocument doc(src);
        doc.clean_metadata();
        doc.save_anonymized(out);
    }

    const QByteArray bytes = read_all(out);
    for (const char* gone : {"Kowalski", "Exif", "Photoshop", "Zdjecie"}) EXPECT_FALSE(bytes.contains(gone)) << gone;
    // The JFIF and Adobe segments must stay; the test requires both names in the output.
    for (const char* kept : {"JFIF", "Adobe"}) EXPECT_TRUE(bytes.contains(kept)) << kept;
    const std::vector<inspect::Image> before = inspect::page_images(src, 0);
    const std::vector<inspect::Image> after = inspect::page_images(out, 0);
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].w, 16);
    // The decoded pixels are compared whole, so removing segments must not have re-encoded or
    // altered the image.
    EXPECT_EQ(after[0].rgb, before[0].rgb);
}

// Photos come from anywhere: a JPEG cut short or with a lying segment
// length is left as it is, and reading it stays within its bytes.
TEST(JpegMetadata, DamagedDataIsLeftAlone) {
    // A complete comment segment: its marker bytes, then a length of 7 that counts its 2 length
    // bytes and the 5 bytes of body.
    const std::string comment = std::string("\xFF\xFE\x00\x07", 4) + "Kowal";
    const std::string cases[] = {
        "",
        std::string("\xFF\xD8", 2),
        "not a jpeg at all",
        std::string("\xFF\xD8", 2) + comment.substr(0, 6),           // cut inside the comment
        std::string("\xFF\xD8\xFF\xFE\x00\x01", 6) + "xxxxxxxx",      // length below its own two bytes
        std::string("\xFF\xD8\xFF\xFE\x40\x00", 6) + "xxxxxxxx",      // length past the end
        std::string("\xFF\xD8\xFF\xFF\xFF", 5),                       // fill bytes to the end
        std::string("\xFF\xD8", 2) + comment + "garbage",             // no marker where one must be
        std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + comment,         // after the image data starts, nothing is read
    };
    for (const std::string& c : cases) {
        // The vector starts as 1, 2, 3 so the check below shows that a refusal leaves the caller's
        // vector exactly as it was, neither cleared nor partly filled.
        std::vector<unsigned char> out{1, 2, 3};
        EXPECT_FALSE(core::jpeg_without_metadata(reinterpret_cast<const unsigned char*>(c.data()), c.size(), out))
            << QByteArray::fromStdString(c).toHex().toStdString();
        EXPECT_EQ(out, (std::vector<unsigned char>{1, 2, 3}));
    }
    // A comment before the end of the image goes.
    const std::string whole = std::string("\xFF\xD8", 2) + comment + std::string("\xFF\xD9", 2);
    std::vector<unsigned char> out;
    ASSERT_TRUE(core::jpeg_without_metadata(reinterpret_cast<const unsigned char*>(whole.data()), whole.size(), out));
    EXPECT_EQ(out, (std::vector<unsigned char>{0xFF, 0xD8, 0xFF, 0xD9}));
}

// First the output path holds a short non-PDF file that the save replaces; then the source is
// saved over itself and must still come out whole, with both lines of text and the cleaned Info.
TEST_F(PdfSave, ReplacesExistingOutputAndTheSourceItself) {
    const QString out = dir.filePath(QStringLiteral("istniejacy.pdf"));
    touch(out, "stara zawartość");
    {
        PdfDocument doc(source);
        doc.save_anonymized(out);
    }
    // The old text file is gone: the output is the one-page document.
    EXPECT_EQ(fixtures::page_count(out), 1);
    {
        PdfDocument doc(source);
        doc.clean_metadata();
        doc.save_anonymized(source);
    }
    EXPECT_TRUE(fixtures::extract_text(source).contains(QStringLiteral("Strona druga")));
    EXPECT_EQ(fixtures::info_entries(source).value(QStringLiteral("Producer")), QStringLiteral("Kwerdal"));
    EXPECT_TRUE(temp_files(dir.path()).isEmpty());
}

TEST_F(PdfSave, EncryptedSourceGivesAPlainReadableFile) {
    // Opens with the empty user password; the output must not keep the encryption.
    fixtures::DocOptions o;
    // Only an owner password is set, so the user password is empty and the engine opens the file
    // without asking for one.
    o.owner_password = QStringLiteral("właściciel");
    const QString src = dir.filePath(QStringLiteral("zaszyfrowany.pdf"));
    fixtures::write_pdf(src, {fixtures::lines_page({QStringLiteral("Treść zaszyfrowana")})}, o);
    ASSERT_TRUE(read_all(src).contains("/Encrypt"));
    const QString out = dir.filePath(QStringLiteral("zaszyfrowany_jawny.pdf"));
    PdfDocument doc(src);
    doc.save_anonymized(out);
    // Trimmed so the page text alone is compared, without surrounding whitespace.
    EXPECT_EQ(fixtures::extract_text(out).trimmed(), QStringLiteral("Treść zaszyfrowana"));
    EXPECT_FALSE(read_all(out).contains("/Encrypt"));
}

// Each case makes the save fail in a different place. After each one: no temporary file in either
// directory, the source and the earlier output byte for byte as they were, and the subdirectory
// still a directory.
TEST_F(PdfSave, FailuresLeaveNothingBehindAndChangeNothing) {
    const QByteArray source_bytes = read_all(source);
    const QString sub = dir.filePath(QStringLiteral("wynik"));
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString existing = dir.filePath(QStringLiteral("poprzedni.pdf"));
    touch(existing, "poprzedni wynik");

    struct Case {
        const char* name;
        QString out;
        std::function<void()> before, after;
        bool needs_non_root = false;
    };
    // Declared outside the cases so the before step can store the current limit and the after step
    // can restore it.
    rlimit old_limit{};
    const std::vector<Case> cases = {
        {"directory does not exist", dir.filePath(QStringLiteral("brak/x.pdf")), {}, {}},
        {"output path is a directory (fails at the final rename)", sub, {}, {}},
        {"every write fails (file size limit)", existing,
         [&] {
             // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; with
             // the signal ignored the write fails with EFBIG instead and the save can report it.
             // The signal stays ignored after this case.
             std::signal(SIGXFSZ, SIG_IGN);
             getrlimit(RLIMIT_FSIZE, &old_limit);
             rlimit small = old_limit;
             // Only the soft limit drops, to 200 bytes, so the old value can be restored later
             // without privileges.
             small.rlim_cur = 200;
             setrlimit(RLIMIT_FSIZE, &small);
         },
         [&] { setrlimit(RLIMIT_FSIZE, &old_limit); }},
        {"read-only directory", sub + QStringLiteral("/x.pdf"),
         [&] { ::chmod(QFile::encodeName(sub).constData(), 0500); },
         [&] { ::chmod(QFile::encodeName(sub).constData(), 0700); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root ignores directory permissions, so the read-only case would succeed for it and is
        // skipped.
        if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes anyway
        PdfDocument doc(source);
        if (c.before) c.before();
        try {
            doc.save_anonymized(c.out);
            // Reached only if save_anonymized returned normally.
            ADD_FAILURE() << "save reported success";
        } catch (const core::PdfWriteError& e) {
            // Told apart from a damaged document: callers name the folder.
            EXPECT_FALSE(e.message().isEmpty());
        }
        // The limit and the permissions are restored before the checks, so a failed check leaves
        // no later case running under them.
        if (c.after) c.after();
        EXPECT_TRUE(temp_files(dir.path()).isEmpty());
        EXPECT_TRUE(temp_files(sub).isEmpty());
        EXPECT_EQ(read_all(source), source_bytes);
        EXPECT_EQ(read_all(existing), QByteArray("poprzedni wynik"));
        EXPECT_TRUE(QFileInfo(sub).isDir());
    }
}

// A PDF 1.5 file whose catalog names an object kept in an object stream that
// holds no objects at all: the page opens, the save's full pass cannot read it.
QByteArray damaged_object_stream_pdf() {
    // Fills a square from (10, 10) to (60, 60) in PDF coordinates.
    const QByteArray content = "0 0 0 rg 10 10 50 50 re f";
    const QByteArray junk = "Jan Kowalski, not an object stream";
    // Objects 1 to 5 in order; object 5 claims to be an object stream of one object but holds
    // plain text.
    const QByteArray objs[] = {
        "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /ObjStm /N 1 /First 4 /Length " + QByteArray::number(junk.size()) + " >>\nstream\n" + junk +
            "\nendstream",
    };
    // out grows object by object, so its size just before each append is that object's byte
    // offset.
    QByteArray out = "%PDF-1.5\n";
    QByteArray rows;
    // One row of the cross-reference stream under /W [1 4 2]: a type byte, a 4-byte and a 2-byte
    // field, big-endian. Type 1 gives byte offset and generation, type 2 the containing object
    // stream and index, type 0 a free entry.
    auto row = [&rows](int type, quint32 field2, quint16 field3) {
        rows.append(char(type));
        for (int shift = 24; shift >= 0; shift -= 8) rows.append(char((field2 >> shift) & 0xff));
        rows.append(char(field3 >> 8));
        rows.append(char(field3 & 0xff));
    };
    // Object 0 heads the free list with generation 65535.
    row(0, 0, 65535);
    for (int i = 0; i < 5; ++i) {
        row(1, quint32(out.size()), 0);
        out += QByteArray::number(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    row(2, 5, 0);  // object 6: the first of object stream 5
    // The cross-reference stream itself becomes object 7, at the offset where its text starts.
    const int xref_at = int(out.size());
    row(1, quint32(xref_at), 0);
    // /Size 8 covers objects 0 to 7, one row each, so rows is 8 x 7 = 56 bytes; startxref points
    // back to the same offset.
    out += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size()) +
           " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref_at) + "\n%%EOF\n";
    return out;
}

// Only the catalog's /Extra reaches object 6; the page tree does not, so the page still opens and
// counts.
TEST_F(PdfSave, AnUnreadableObjectIsDroppedAndTheDocumentStillSaves) {
    // Before, the whole save failed on it, with MuPDF's words, and the file
    // could not be anonymised at all.
    const QString src = dir.filePath(QStringLiteral("uszkodzony.pdf"));
    touch(src, damaged_object_stream_pdf());
    const QString out = dir.filePath(QStringLiteral("uszkodzony_jawny.pdf"));
    PdfDocument doc(src);
    ASSERT_EQ(doc.page_count(), 1);
    doc.save_anonymized(out);
    EXPECT_EQ(fixtures::page_count(out), 1);
    // The page's own drawing is kept: the square at (10, 10)-(60, 60).
    const QImage page = fixtures::render_page(out, 0);
    // At the default zoom a 200-point page is 200 pixels wide and pixel rows count from the top:
    // (30, 170) is 30 points up from the bottom, inside the square, and (150, 50) is outside it.
    ASSERT_EQ(page.width(), 200);
    EXPECT_EQ(page.pixelColor(30, 170), QColor(Qt::black));
    EXPECT_EQ(page.pixelColor(150, 50), QColor(Qt::white));
    EXPECT_TRUE(temp_files(dir.path()).isEmpty());
}

// Each file is saved over itself. The save must fail with a PdfError, not a PdfWriteError, and the
// source must keep its exact bytes.
TEST_F(PdfSave, AnOutputThatWouldNotOpenWithTheSamePagesNeverReplacesTheSource) {
    // Damaged files the fuzzer found: MuPDF wrote the first without a page
    // tree; the second opens with no pages and gains one when repaired later
    // on, a page nobody was shown.
    for (const char* name : {"pdf_round_trip-1e2531280589.pdf", "pdf_round_trip-a8b8732bf8f8.pdf"}) {
        SCOPED_TRACE(name);
        const QByteArray bytes = read_all(QStringLiteral(KW_SOURCE_DIR "/tests/data/fuzz/") + QString::fromLatin1(name));
        ASSERT_FALSE(bytes.isEmpty());
        const QString src = dir.filePath(QStringLiteral("uszkodzony.pdf"));
        touch(src, bytes);
        PdfDocument doc(src);
        doc.add_footer(core::FooterOptions{});  // as every save does; it reads the pages again
        try {
            doc.save_anonymized(src);
            ADD_FAILURE() << "saved";
        } catch (const core::PdfWriteError& e) {
            ADD_FAILURE() << "blamed the disk: " << e.message().toStdString();
        } catch (const PdfError& e) {
            // Only the message's opening words are checked, not its whole text.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Nie można zapisać dokumentu"))) << e.message().toStdString();
        }
        EXPECT_EQ(read_all(src), bytes);
        EXPECT_TRUE(temp_files(dir.path()).isEmpty());
    }
}

}  // namespace
