#pragma once
// Analyses one document on its own thread and hands the findings back.

#include "core/models.h"
#include "core/ocr_types.h"

#include <QMetaType>
#include <QString>
#include <QThread>
#include <set>
#include <vector>

namespace core {
class NerDetector;
}


namespace ui {

class DetectionWorker : public QThread {
    Q_OBJECT
public:
    // ocr and ner are the window's shared services, lent for the run (may be null).
    DetectionWorker(QString path, std::set<core::Category> categories, bool use_ner,
                    core::OcrRecognizer* ocr, core::NerDetector* ner, QObject* parent = nullptr);
    // Waits for the thread: a worker is never destroyed while it runs.
    ~DetectionWorker() override;

    const QString path;
    const std::set<core::Category> categories;
    const bool use_ner;

signals:
    void progress(int index, int total, const QString& message);
    void finished_ok(const std::vector<core::Finding>& findings, const QString& ner_status);
    void failed(const QString& message);

protected:
    void run() override;

private:
    core::OcrRecognizer* ocr_;
    core::NerDetector* ner_;
};

}  // namespace ui
