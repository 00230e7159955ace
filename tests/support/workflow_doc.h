#pragma once
// A two-page Polish document with planted personal data for the window's
// workflow tests, and helpers that drive the window as the user does.

#include "core/models.h"

#include <QPointF>
#include <QString>
#include <QStringList>

namespace ui {
class MainWindow;
}

namespace kwtest {

// Layout of the planted document, in PDF points (top-left origin).
struct WorkflowDoc {
    static constexpr double SIZE = 12;
    // Page 0.
    static inline const QString PESEL = QStringLiteral("44051401458");
    static inline const QString NIP = QStringLiteral("123-456-32-18");
    static inline const QString EMAIL = QStringLiteral("jan.nowak@example.pl");
    // "Zielona" ends one line, "Dolina" starts the next.
    static inline const QString WRAPPED = QStringLiteral("Zielona Dolina");
    // A plain word inside the area a test blacks out by hand.
    static inline const QString SECRET = QStringLiteral("ALFA-BRAVO");
    static constexpr core::RectT DRAWN{60, 280, 420, 380};
    // Page 1.
    static inline const QString PESEL_2 = QStringLiteral("02070803628");
    static inline const QString PHONE = QStringLiteral("601 234 567");
    static inline const QString AUTHOR = QStringLiteral("Jan Nowak");
};

// Writes the document (with an author and XMP metadata); `with_pesel` false
// leaves both PESEL numbers out.
void write_workflow_doc(const QString& path, bool with_pesel = true);

// Replaces `path` in one step by the document written by `write`, so a copy
// the window holds open keeps reading the old file.
void replace_workflow_doc(const QString& path, bool with_pesel);

// Drags with the left button over the window's page view, from one PDF point
// to another of the page shown.
void drag_on_view(ui::MainWindow& w, QPointF from, QPointF to);
// Clicks the page view at a PDF point of the page shown.
void click_on_view(ui::MainWindow& w, QPointF at);

// Starts the analysis with the button and waits for its result; false when
// none came.
bool analyze_and_wait(ui::MainWindow& w, int ms = 60000);

}  // namespace kwtest
