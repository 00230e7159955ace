#pragma once
// Anonymises a list of files on its own thread, without review.

#include "core/models.h"
#include "core/ocr_types.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <set>

namespace core {
class NerDetector;
}

namespace ui {

class BatchWorker : public QThread {
    Q_OBJECT
public:
    // Keeps its own copies of the list, style, footer and suffix; ocr and ner
    // are the window's shared services, lent for the run (may be null).
    BatchWorker(QStringList files, std::set<core::Category> categories, bool use_ner,
                core::OcrRecognizer* ocr, core::NerDetector* ner, core::RedactionStyle style,
                core::FooterOptions footer, QString suffix = QStringLiteral("_jawny"),
                QObject* parent = nullptr);
    // Waits for the thread: a worker is never destroyed while it runs.
    ~BatchWorker() override;

    const QStringList files;
    const std::set<core::Category> categories;
    const bool use_ner;
    const core::RedactionStyle style;
    const core::FooterOptions footer;
    const QString suffix;

signals:
    void progress(int index, int total, const QString& message);
    void finished_ok(const QStringList& outputs);
    void failed(const QString& message);

protected:
    void run() override;

private:
    core::OcrRecognizer* ocr_;
    core::NerDetector* ner_;
};

}  // namespace ui
