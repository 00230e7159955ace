#pragma once
// Whether the review of the displayed document holds decisions of the user
// (ticks, deletions, black-outs, searches, added texts) that no anonymised
// copy has been written from yet, and the question asked before such a
// review is dropped by closing the window or opening another document.
// An analysis result alone is no such work: analysing again gives it back.

#include <QString>

class QWidget;

namespace ui {

class UnsavedReview {
public:
    enum class Action { Close, Open };

    // The user changed the review.
    void changed() { changed_ = true; }
    // A document was loaded, or a copy was written from the review as it is.
    void settled() { changed_ = false; }
    bool has_changes() const { return changed_; }

    // True when `action` may go on: nothing would be lost, or the user chose
    // to drop the changes. False when the user kept them.
    bool may_discard(QWidget* parent, Action action) const;

private:
    bool changed_ = false;
};

}  // namespace ui
