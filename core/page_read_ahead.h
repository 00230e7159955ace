#pragma once
// Indexes the pages ahead of the one a pipeline is working on (text layer or
// OCR), on a few threads that each read their own copy of the document. The
// pipeline still takes the pages one after another, so what it reports does
// not depend on which thread finished first.

#include "core/ocr_types.h"
#include "core/pdf_engine.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace core {

class PageReadAhead {
public:
    // Pages from first_page on may be read ahead; at most `threads` pages
    // beyond the one being taken are in flight. `identity` is the caller's
    // document's PdfDocument::opened_identity(): copies are read only while
    // the file at `path` still has it (none when it is empty).
    PageReadAhead(const QString& path, const QByteArray& identity, int page_count, int first_page,
                  OcrRecognizer* ocr, int threads);
    // Stops taking new pages and waits for the threads (a page being
    // recognised is finished first).
    ~PageReadAhead();
    PageReadAhead(const PageReadAhead&) = delete;
    PageReadAhead& operator=(const PageReadAhead&) = delete;

    // Call with increasing page numbers. The index built ahead for page i,
    // or nothing when the caller must build it itself (a page no thread got
    // to, or any failure: the caller's own attempt then reports the error as
    // a sequential run would).
    std::optional<PageIndex> take(int i);

private:
    enum class State { Free, Busy, Ready, Skip };
    struct Slot {
        State state = State::Free;
        PageIndex index;
    };
    void work();

    QString path_;
    QByteArray identity_;
    OcrRecognizer* ocr_;
    int window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    int next_ = 0;     // first page no thread or caller has claimed
    int current_ = 0;  // page the caller is at
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace core
