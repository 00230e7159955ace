/*
 * Writes the two-page workflow fixture through the fixtures PDF writer and drives the main window
 * with synthetic mouse input. Points go from PDF space to the scene through the view's own
 * conversion, then to viewport pixels. Tests can therefore name the spot to press by its PDF
 * coordinates.
 */
#include "support/workflow_doc.h"

#include "support/pdf_fixtures.h"
#include "ui/main_window.h"
#include "ui/pdf_view.h"
#include "ui/side_panel.h"
#include "ui/workers/detection_worker.h"

#include <QFile>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <stdexcept>

namespace kwtest {

void write_workflow_doc(const QString& path, bool with_pesel) {
    const double s = WorkflowDoc::SIZE;
    fixtures::PageSpec p0;
    p0.text = {
        {QStringLiteral("UMOWA ZLECENIA"), 72, 100, s},
        {QStringLiteral("E-mail zleceniobiorcy: ") + WorkflowDoc::EMAIL, 72, 170, s},
        {QStringLiteral("Praca odbywa się w osadzie Zielona"), 72, 190, s},
        {QStringLiteral("Dolina od poniedziałku do piątku."), 72, 210, s},
        {QStringLiteral("Kod wewnętrzny: ") + WorkflowDoc::SECRET, 72, 300, s},
        {QStringLiteral("Strona pierwsza umowy."), 72, 600, s},
    };
    // The PESEL line sits at y 130, between the title at 100 and the NIP at 150, so leaving it out
    // moves nothing else.
    if (with_pesel)
        p0.text.push_back({QStringLiteral("PESEL zleceniobiorcy: ") + WorkflowDoc::PESEL, 72, 130, s});
    p0.text.push_back({QStringLiteral("NIP: ") + WorkflowDoc::NIP, 72, 150, s});
    fixtures::PageSpec p1;
    p1.text = {{QStringLiteral("Telefon: ") + WorkflowDoc::PHONE, 72, 130, s}};
    if (with_pesel)
        p1.text.push_back({QStringLiteral("PESEL świadka: ") + WorkflowDoc::PESEL_2, 72, 100, s});
    fixtures::DocOptions options;
    options.info = {{QStringLiteral("Author"), WorkflowDoc::AUTHOR},
                    {QStringLiteral("Title"), QStringLiteral("Umowa zlecenia")}};
    // A minimal XMP packet with an empty RDF body, so the file carries XMP metadata to be checked.
    options.xmp = QByteArrayLiteral(
        "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta><?xpacket end=\"w\"?>");
    fixtures::write_pdf(path, {p0, p1}, options);
}

void replace_workflow_doc(const QString& path, bool with_pesel) {
    const QString fresh = path + QStringLiteral(".new");
    // The new file is written in full under a sibling name before it takes the path's name; a
    // failed rename throws.
    write_workflow_doc(fresh, with_pesel);
    if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0)
        throw std::runtime_error("rename failed");
}

namespace {

QPoint to_viewport(ui::MainWindow& w, QPointF pdf_point) {
    // A zero-size rectangle at the point, so the top-left of its scene rectangle is the point's
    // scene position.
    const core::RectT r{float(pdf_point.x()), float(pdf_point.y()), float(pdf_point.x()), float(pdf_point.y())};
    return w.view->mapFromScene(w.view->_pdf_to_scene(r).topLeft());
}

}  // namespace

void drag_on_view(ui::MainWindow& w, QPointF from, QPointF to) {
    QWidget* vp = w.view->viewport();
    const QPoint a = to_viewport(w, from);
    const QPoint b = to_viewport(w, to);
    QTest::mousePress(vp, Qt::LeftButton, {}, a);
    // A move halfway before the final one, so the view sees motion during the drag and not only
    // press and release.
    QTest::mouseMove(vp, (a + b) / 2);
    QTest::mouseMove(vp, b);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, b);
}

void click_on_view(ui::MainWindow& w, QPointF at) {
    QTest::mouseClick(w.view->viewport(), Qt::LeftButton, {}, to_viewport(w, at));
}

bool analyze_and_wait(ui::MainWindow& w, int ms) {
    w.right->btn_analyze->click();
    ui::DetectionWorker* worker = w._worker.get();
    // Returns false at once when the click started no worker.
    if (worker == nullptr)
        return false;
    // The result has arrived once the busy state is over.
    return QTest::qWaitFor([&] { return worker->isFinished() && w.right->btn_analyze->isEnabled(); }, ms);
}

}  // namespace kwtest
