#pragma once
// Answers every modal dialog the window opens, at random but within what a
// user can do: picks files (good, damaged, missing), chooses save names
// (new, taken, the source itself, in a folder that cannot be written), types
// texts and phrases, clicks any button of a message box except the one that
// would start a file manager.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <random>

class QWidget;

namespace monkey {

struct Places {
    QStringList inputs;   // PDF files the dialogs may pick (copies: they may be overwritten)
    QString damaged;      // a file named .pdf that is no PDF
    QString out_dir;      // where new outputs go
    QString locked_dir;   // a "folder" nothing can be written in
};

class DialogAnswerer : public QObject {
public:
    DialogAnswerer(std::mt19937& rng, Places places);
    // What the last answered dialog was, for the step log.
    QString last() const { return last_; }
    int answered() const { return answered_; }

private:
    void poll();
    void answer(QWidget* w);
    QString pick_input();
    QString random_text();

    std::mt19937& rng_;
    Places places_;
    QTimer timer_;
    QPointer<QWidget> current_;
    int polls_on_current_ = 0;
    QString last_;
    int answered_ = 0;
};

}  // namespace monkey
