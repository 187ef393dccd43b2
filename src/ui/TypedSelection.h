// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QComboBox;

// Makes an editable list's selection follow what the user types, keystroke
// by keystroke:
// - a text that reads as a whole number (the rule the alarm applies to the
//   box) which one entry holds selects that entry and stays as typed: "07",
//   " 7", "+7" and "$7" select 7, so what rings today is what the close saves;
// - otherwise the selected entry is the first one that begins with the text,
//   and while the user types on, the rest of that entry is completed in the
//   edit field, selected, so the next key replaces it;
// - a text that matches no entry (or an emptied field) stays as typed, and
//   the selection goes back to the entry last really chosen (picked from the
//   list, with the arrow keys, or restored), the one the list had before the
//   user began typing: "24" typed in the hour list keeps the hour chosen
//   before, not the 2 its first keystroke selected.
// Deleting text moves the selection the same way but completes nothing.
//
// QComboBox's own completion moves the selection only when editing ends
// (Return, or the focus leaving); a close does neither, and would save the
// entry selected before the user typed.
class TypedSelection : public QObject
{
public:
    // Replaces the list's own completer; the object lives as long as the list.
    explicit TypedSelection(QComboBox *box);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(const QString &typed);
    // Notes an entry selected otherwise than by typing.
    void chosen(int index);
    // The entry the text selects, -1 for none.
    int matchingEntry(const QString &typed) const;

    QComboBox *m_box;
    int m_chosen = -1;        // the entry last really chosen
    bool m_following = false; // the selection is being moved after typing
    // The edit field as it was before the edit in progress, to tell typing
    // (which completes) from deleting (which does not).
    qsizetype m_sizeBefore = 0;
    qsizetype m_selectedBefore = 0;
};
