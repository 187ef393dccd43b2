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
// - a text that matches no entry (or an emptied field) stays as typed and
//   leaves the selection where the last matching keystroke put it: typing
//   never leaves a list with nothing selected.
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
    // The entry the text selects, -1 for none.
    int matchingEntry(const QString &typed) const;

    QComboBox *m_box;
    // The edit field as it was before the edit in progress, to tell typing
    // (which completes) from deleting (which does not).
    qsizetype m_sizeBefore = 0;
    qsizetype m_selectedBefore = 0;
};
