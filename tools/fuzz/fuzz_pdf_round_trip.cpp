// PDF bytes of any content through a whole save: opened from memory (an
// anonymous in-memory file), indexed, redacted, saved into a memory-backed
// folder and opened again. Inputs that fail are replayed by
// tests/test_fuzz_regressions.cpp through the same round trip.
#include "tools/fuzz/pdf_round_trip.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QTemporaryDir* g_work = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Fonts for the footer are found relative to the application.
    static QCoreApplication app(*argc, *argv);
    // tmpfs keeps the saves in memory; the system temp folder otherwise.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_work = new QTemporaryDir(base + QStringLiteral("/kwfuzz-XXXXXX"));
    if (!g_work->isValid()) {
        std::fprintf(stderr, "no work folder under %s\n", qPrintable(base));
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("kwfuzz-input", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    const QString path = QStringLiteral("/proc/self/fd/") + QString::number(fd);
    const QString fault = kwfuzz::pdf_round_trip(path, g_work->path(), size % 2 == 1).fault;
    close(fd);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "round trip fault: %s\n", qPrintable(fault));
        std::abort();
    }
    return 0;
}
