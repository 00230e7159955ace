/*
 * Builds dialog-answering steps as closures and drives them from a 10 ms timer that polls for the
 * active modal widget. Each poll that finds a visible dialog not already being handled records its
 * title and message-box texts. It then takes the next step, or a reject fallback once the steps
 * are used up, and runs it from a zero-delay single shot. Answered dialogs are tracked by guarded
 * pointer so one that becomes active again is not taken for a new dialog.
 */
#include "support/modal_script.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <algorithm>

namespace kwtest {

DialogStep click(const QString& text) {
    return [text](QWidget* w) {
        // A widget that is not a message box has no buttons to match, so any other dialog is
        // simply rejected.
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr) {
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            return;
        }
        for (QAbstractButton* b : box->buttons()) {
            // Ampersands are removed so "&Nadpisz" matches "Nadpisz"; the first matching button
            // wins.
            if (b->text().remove(QLatin1Char('&')) == text) {
                b->click();
                return;
            }
        }
        // When no label matched, "OK" still reaches the box's standard Ok button by its role; any
        // other unmatched text rejects the box.
        if (text == QStringLiteral("OK") && box->button(QMessageBox::Ok) != nullptr) {
            box->button(QMessageBox::Ok)->click();
            return;
        }
        box->reject();
    };
}

DialogStep escape() {
    return [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); };
}

DialogStep fill_and_accept(std::function<void(QWidget*)> fill) {
    return [fill](QWidget* w) {
        fill(w);
        if (auto* d = qobject_cast<QDialog*>(w))
            d->accept();
    };
}

DialogStep pick_files(const QString& dir, const QStringList& names) {
    return [dir, names](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr)
            return;
        dialog->setDirectory(dir);
        QStringList quoted;
        for (const QString& n : names)
            quoted << QStringLiteral("\"%1\"").arg(n);
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(quoted.join(QLatin1Char(' ')));
        static_cast<QDialog*>(dialog)->accept();
    };
}

ModalScript::ModalScript(std::vector<DialogStep> steps) : steps_(std::move(steps)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

ModalScript::~ModalScript() = default;

QStringList ModalScript::titles() const {
    QStringList out;
    for (const SeenDialog& d : seen_)
        out << d.title;
    return out;
}

void ModalScript::poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible())
        return;
    // An answered dialog that is active again is skipped for up to 199 polls; at 10 ms a poll,
    // only after about 2 s does it count as a new dialog.
    for (Handled& h : handled_) {
        // 2 s: far longer than a dialog needs to hide after its answer.
        if (h.dialog.data() == w && ++h.polls_active_again < 200)
            return;
    }
    // Drops entries whose dialog has been destroyed, and the entry for w itself, which is re-added
    // with a zero counter.
    handled_.erase(std::remove_if(handled_.begin(), handled_.end(),
                                  [w](const Handled& h) { return h.dialog.isNull() || h.dialog.data() == w; }),
                   handled_.end());
    handled_.push_back({QPointer<QWidget>(w), 0});
    SeenDialog seen;
    seen.title = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        seen.text = box->text();
        seen.informative = box->informativeText();
    }
    seen.scripted = next_ < steps_.size();
    seen_.push_back(seen);
    // Acted on from a fresh event: a step may open another dialog (a file
    // dialog asking before it replaces a file), and this timer does not fire
    // again until poll() has returned.
    QPointer<QWidget> target(w);
    // Once the steps run out, the dialog is still recorded (scripted false) and rejected so the
    // test cannot hang.
    DialogStep step = seen.scripted ? steps_[next_++] : DialogStep([](QWidget* d) {
        if (auto* dialog = qobject_cast<QDialog*>(d))
            dialog->reject();
    });
    QTimer::singleShot(0, this, [target, step] {
        if (target)
            step(target.data());
    });
}

bool wait_until(const std::function<bool()>& pred, int ms) {
    return QTest::qWaitFor(pred, ms);
}

}  // namespace kwtest
