// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TypedSelection.h"

#include "core/WholeNumber.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>

TypedSelection::TypedSelection(QComboBox *box) : QObject(box), m_box(box)
{
    box->setCompleter(nullptr);
    QLineEdit *edit = box->lineEdit();
    // Keys reach the field through the list, which hands them on without
    // passing the field's event filters.
    box->installEventFilter(this);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textEdited, this, &TypedSelection::follow);
    m_chosen = box->currentIndex();
    connect(box, &QComboBox::currentIndexChanged, this, &TypedSelection::chosen);
    connect(box, &QComboBox::activated, this, &TypedSelection::chosen);
}

void TypedSelection::chosen(int index)
{
    if (!m_following)
        m_chosen = index;
}

bool TypedSelection::eventFilter(QObject *watched, QEvent *event)
{
    // Every edit the user makes comes through a key, an input method or the
    // mouse (paste, drop): note the field as it is before the edit.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::Drop: {
        const QLineEdit *edit = m_box->lineEdit();
        m_sizeBefore = edit->text().size();
        m_selectedBefore = edit->selectedText().size();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

int TypedSelection::matchingEntry(const QString &typed) const
{
    if (typed.isEmpty())
        return -1;
    std::int32_t value = 0;
    if (tryWholeNumber(typed, value)) {
        const int index = m_box->findText(wholeNumberText(value), Qt::MatchExactly);
        if (index >= 0)
            return index;
    }
    for (int i = 0; i < m_box->count(); ++i) {
        if (m_box->itemText(i).startsWith(typed))
            return i;
    }
    return -1;
}

void TypedSelection::follow(const QString &typed)
{
    QLineEdit *edit = m_box->lineEdit();
    const int cursor = edit->cursorPosition();
    const bool typing = typed.size() > m_sizeBefore - m_selectedBefore;

    const int index = matchingEntry(typed);
    // Selecting an entry puts its text in the field; the field then shows
    // what the user typed, completed while typing on. A text that is no
    // entry selects the entry last really chosen, and stays as typed.
    m_following = true;
    m_box->setCurrentIndex(index >= 0 ? index : m_chosen);
    m_following = false;
    const QString entry = index >= 0 ? m_box->itemText(index) : QString();
    if (index >= 0 && typing && cursor == typed.size() && entry.startsWith(typed)) {
        edit->setText(entry);
        edit->setSelection(int(typed.size()), int(entry.size() - typed.size()));
    } else if (index >= 0 || edit->text() != typed) {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
    m_sizeBefore = edit->text().size();
    m_selectedBefore = edit->selectedText().size();
}
