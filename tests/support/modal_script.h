#pragma once
// Answers the modal dialogs a test provokes, one step per dialog in the
// order they appear, and remembers what each message box said. A dialog that
// appears when no step is left is rejected (and remembered), so a test never
// hangs on an unexpected box. Keep one script alive at a time: a finished
// script rejects the dialogs that follow.
//
//   kwtest::ModalScript script({kwtest::click(u"Nadpisz"_s), kwtest::click(u"OK"_s)});
//   window.apply_and_save();
//   EXPECT_EQ(script.titles(), QStringList({u"Plik już istnieje"_s, u"Zapisano"_s}));

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

class QWidget;

namespace kwtest {

using DialogStep = std::function<void(QWidget*)>;

// Clicks the button whose text (mnemonic marks left out) is `text`; "OK"
// also finds the standard OK button.
DialogStep click(const QString& text);
// Closes the dialog as the Escape key does.
DialogStep escape();
// Runs `fill` on the dialog, then accepts it.
DialogStep fill_and_accept(std::function<void(QWidget*)> fill);
// Picks the files `names` of folder `dir` in a file dialog by typing their
// names, and accepts it.
DialogStep pick_files(const QString& dir, const QStringList& names);

struct SeenDialog {
    QString title;
    QString text;         // message boxes only
    QString informative;  // message boxes only
    bool scripted = true; // false: appeared with no step left and was rejected
};

class ModalScript : public QObject {
public:
    explicit ModalScript(std::vector<DialogStep> steps);
    ~ModalScript() override;

    const std::vector<SeenDialog>& seen() const { return seen_; }
    QStringList titles() const;
    // Every step has been used.
    bool done() const { return next_ >= steps_.size(); }

private:
    void poll();

    std::vector<DialogStep> steps_;
    std::size_t next_ = 0;
    std::vector<SeenDialog> seen_;
    // Dialogs already answered. One that is active again (the file dialog
    // once its own "replace?" box has closed, before it hides) is not a new
    // dialog; it gets another step only if it stays up for a while.
    struct Handled {
        QPointer<QWidget> dialog;
        int polls_active_again = 0;
    };
    std::vector<Handled> handled_;
    QTimer timer_;
};

// Runs the event loop until `pred` holds or `ms` pass; the final value of `pred`.
bool wait_until(const std::function<bool()>& pred, int ms = 20000);

}  // namespace kwtest
