/*
 * Asks whether unsaved changes to the review may be dropped, in a modal warning box whose wording
 * and discard button follow the action, and shows no box when nothing changed.
 */
#include "ui/unsaved_review.h"

#include <QMessageBox>
#include <QPushButton>

namespace ui {

bool UnsavedReview::may_discard(QWidget* parent, Action action) const {
    // Nothing unsaved: no box is shown and the action goes on at once.
    if (!changed_)
        return true;
    const bool closing = action == Action::Close;
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Niezapisane zmiany"));
    box.setText(QStringLiteral("Zmiany wprowadzone w dokumencie nie zostały zapisane w zanonimizowanej kopii."));
    box.setInformativeText(
        closing ? QStringLiteral("Po zamknięciu okna odznaczenia, zaczernienia i dopisane teksty przepadną.")
                : QStringLiteral("Po otwarciu innego dokumentu odznaczenia, zaczernienia i dopisane teksty przepadną."));
    QPushButton* discard =
        box.addButton(closing ? QStringLiteral("Zamknij bez zapisywania") : QStringLiteral("Otwórz bez zapisywania"),
                      QMessageBox::DestructiveRole);
    QPushButton* keep = box.addButton(QStringLiteral("Anuluj"), QMessageBox::RejectRole);
    // Enter and Escape both keep the work.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    // Only the destructive button gives true; Anuluj, Escape or any other way out of the box keeps
    // the work.
    return box.clickedButton() == discard;
}

}  // namespace ui
