#pragma once

#include <QObject>
#include <QString>

class QComboBox;

// Makes an editable list's selection follow what the user types, keystroke
// by keystroke: the selected entry is the first one that begins with the
// text, and while the user types on, the rest of that entry is completed in
// the edit field, selected, so the next key replaces it. A text that no entry
// begins with selects nothing and stays as typed. Deleting text moves the
// selection the same way but completes nothing.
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

    QComboBox *m_box;
    // The edit field as it was before the edit in progress, to tell typing
    // (which completes) from deleting (which does not).
    qsizetype m_sizeBefore = 0;
    qsizetype m_selectedBefore = 0;
};
