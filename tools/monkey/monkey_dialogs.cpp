/*
 * A 5 ms timer polls for the active modal widget, and each new one is answered from a queued call,
 * so a dialog opened by an answer runs its own loop outside the timer slot. The answer depends on
 * the dialog's type. File dialogs are cancelled or given paths from Places, message boxes get a
 * random button clicked, colour dialogs get a random colour, and other dialogs get texts typed
 * into named children before an accept or reject. All choices draw from the caller's generator,
 * and last_ and answered_ record each answer for the step log.
 */
#include "monkey_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

namespace monkey {

using namespace Qt::StringLiterals;

namespace {

// The button that would start the desktop's file manager.
bool starts_file_manager(const QAbstractButton* b) {
    // The caption is compared with mnemonic ampersands stripped, so a caption written with one
    // inside the word still matches.
    return b->text().remove(u'&') == u"Pokaż w folderze"_s;
}

}  // namespace

// rng is held by reference, so the caller's generator must outlive the answerer; the timer starts
// at once and polls for the answerer's whole life.
DialogAnswerer::DialogAnswerer(std::mt19937& rng, Places places) : rng_(rng), places_(std::move(places)) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
}

void DialogAnswerer::poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible())
        return;
    // A dialog just answered may stay active for a moment while it hides,
    // or again after a box of its own closed; answer it again only if it stays.
    if (w == current_.data() && ++polls_on_current_ < 100)
        return;
    // At the 5 ms interval, the same dialog is skipped for about 100 polls, roughly half a second,
    // before it is answered again; the counter restarts for each new widget.
    current_ = w;
    polls_on_current_ = 0;
    // Answered from an event of its own: an answer that opens another
    // dialog (a file dialog's "not found" box) runs a nested loop, and this
    // timer does not fire again until its slot has returned.
    QMetaObject::invokeMethod(
        this,
        [this, dialog = QPointer<QWidget>(w)] {
            // The dialog may have closed or been deleted between the poll and this queued call;
            // the QPointer then reads as null.
            if (!dialog.isNull() && dialog->isVisible())
                answer(dialog.data());
        },
        Qt::QueuedConnection);
}

QString DialogAnswerer::pick_input() {
    const int n = static_cast<int>(places_.inputs.size());
    // With n inputs, r runs over n+2 values: below n an input, n the damaged file, n+1 a name that
    // does not exist. With two inputs, each of the four outcomes has a one-in-four chance.
    const int r = std::uniform_int_distribution<int>(0, n + 1)(rng_);
    if (r < n)
        return places_.inputs.at(r);
    if (r == n)
        return places_.damaged;
    return QDir(places_.out_dir).filePath(u"nie-ma-takiego.pdf"_s);
}

QString DialogAnswerer::random_text() {
    // Empty, blank, very long, multi-line, right-to-left override, emoji and NUL texts sit beside
    // ordinary ones.
    static const QStringList texts = {
        u"Jan Kowalski"_s, u""_s, u"   "_s, u"PESEL 44051401359"_s, u"Zażółć gęślą jaźń"_s,
        u"bardzo długi tekst "_s.repeated(40), u"wiersz 1\nwiersz 2\n\nwiersz 4"_s, u"\u202Eodwrócony\u202C"_s,
        u"emoji 😀 i \u0000 znak zerowy"_s, u"[UTAJNIONO]"_s, u"ul."_s, u"a"_s};
    return texts.at(std::uniform_int_distribution<int>(0, static_cast<int>(texts.size()) - 1)(rng_));
}

void DialogAnswerer::answer(QWidget* w) {
    // answered_ counts every answer, cancels included; the caller compares it before and after a
    // step to know whether last_ belongs to that step.
    ++answered_;
    auto coin = [this](double p) { return std::bernoulli_distribution(p)(rng_); };
    last_ = QString::fromLatin1(w->metaObject()->className()) + u" \""_s + w->windowTitle() + u"\": "_s;

    if (auto* fd = qobject_cast<QFileDialog*>(w)) {
        // About one file dialog in seven is cancelled before any path is chosen.
        if (coin(0.15)) {
            last_ += u"cancel"_s;
            fd->reject();
            return;
        }
        if (fd->acceptMode() == QFileDialog::AcceptSave) {
            QString name;
            // Cases 3 and 4 share the default, so two saves in five get a fresh name numbered by
            // the answer count.
            switch (std::uniform_int_distribution<int>(0, 4)(rng_)) {
            case 0: name = pick_input(); break;  // the source itself or another input
            case 1: name = QDir(places_.locked_dir).filePath(u"wynik.pdf"_s); break;
            case 2: name = QDir(places_.out_dir).filePath(u"bez rozszerzenia"_s); break;
            default:
                name = QDir(places_.out_dir).filePath(u"wynik-%1.pdf"_s.arg(answered_));
            }
            last_ += u"save as "_s + name;
            fd->selectFile(name);
            static_cast<QDialog*>(fd)->accept();  // QFileDialog hides accept()
            return;
        }
        QStringList picked;
        // Only a dialog for several existing files gets one to three paths; every other mode gets
        // one.
        const int count = fd->fileMode() == QFileDialog::ExistingFiles
                              ? std::uniform_int_distribution<int>(1, 3)(rng_)
                              : 1;
        for (int i = 0; i < count; ++i)
            picked << pick_input();
        last_ += u"open "_s + picked.join(u", "_s);
        // One folder holds the inputs; names of other folders go in whole.
        QStringList quoted;
        for (const QString& p : picked)
            quoted << u"\"%1\""_s.arg(p);
        // Several paths go in as one string of quoted names separated by spaces, which the file
        // dialog's name field splits into a list.
        fd->selectFile(picked.size() == 1 ? picked.first() : quoted.join(u' '));
        static_cast<QDialog*>(fd)->accept();
        return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        QList<QAbstractButton*> buttons;
        for (QAbstractButton* b : box->buttons())
            if (!starts_file_manager(b))
                buttons << b;
        last_ += box->text().left(300).replace(u'\n', u' ');
        // When the file manager button was the only button, the box is rejected instead.
        if (buttons.isEmpty()) {
            box->reject();
            return;
        }
        QAbstractButton* b = buttons.at(std::uniform_int_distribution<int>(0, int(buttons.size()) - 1)(rng_));
        last_ += u" -> "_s + b->text();
        b->click();
        return;
    }
    if (auto* cd = qobject_cast<QColorDialog*>(w)) {
        // Any 24-bit RGB value from 0 to 0xffffff is chosen, and it is accepted seven times in
        // ten.
        cd->setCurrentColor(QColor::fromRgb(std::uniform_int_distribution<int>(0, 0xffffff)(rng_)));
        last_ += u"colour"_s;
        coin(0.7) ? cd->accept() : cd->reject();
        return;
    }
    auto* dialog = qobject_cast<QDialog*>(w);
    // Modal widgets that are not dialogs have no accept or reject, so they are closed.
    if (dialog == nullptr) {
        last_ += u"closed"_s;
        w->close();
        return;
    }
    // Children are found by object name, so a dialog without these names goes straight to the
    // phrase step or the final accept or reject.
    if (auto* edit = dialog->findChild<QPlainTextEdit*>(u"text_edit"_s)) {
        edit->setPlainText(random_text());
        if (auto* size = dialog->findChild<QSpinBox*>(u"size_spin"_s))
            size->setValue(std::uniform_int_distribution<int>(size->minimum(), size->maximum())(rng_));
        if (auto* bold = dialog->findChild<QCheckBox*>(u"bold_check"_s))
            bold->setChecked(coin(0.5));
        // When a Danger button is present, one answer in five clicks it and skips the accept or
        // reject.
        if (auto* del = dialog->findChild<QPushButton*>(u"Danger"_s); del != nullptr && coin(0.2)) {
            last_ += u"delete"_s;
            del->click();
            return;
        }
        last_ += edit->toPlainText().left(30);
    }
    if (auto* phrase = dialog->findChild<QLineEdit*>(u"phrase_edit"_s)) {
        static const QStringList phrases = {u"Kowalski"_s, u""_s, u"a"_s, u"umowa"_s, u"44051401359"_s,
                                            u"nie występuje w dokumencie"_s, u"  spacje  "_s, u"."_s};
        phrase->setText(phrases.at(std::uniform_int_distribution<int>(0, int(phrases.size()) - 1)(rng_)));
        last_ += phrase->text();
    }
    // Text and phrase dialogs alike end here, four in five accepted.
    if (coin(0.8)) {
        last_ += u" accept"_s;
        dialog->accept();
    } else {
        last_ += u" reject"_s;
        dialog->reject();
    }
}

}  // namespace monkey
