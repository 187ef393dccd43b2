#include "ui/TypedSelection.h"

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

void TypedSelection::follow(const QString &typed)
{
    QLineEdit *edit = m_box->lineEdit();
    const int cursor = edit->cursorPosition();
    const bool typing = typed.size() > m_sizeBefore - m_selectedBefore;

    int index = -1;
    for (int i = 0; !typed.isEmpty() && i < m_box->count(); ++i) {
        if (m_box->itemText(i).startsWith(typed)) {
            index = i;
            break;
        }
    }
    // Selecting an entry puts its text in the field (none: an empty field);
    // the field then shows what the user typed, completed while typing on.
    m_box->setCurrentIndex(index);
    const QString entry = m_box->itemText(index);
    if (index >= 0 && typing && cursor == typed.size()) {
        edit->setText(entry);
        edit->setSelection(int(typed.size()), int(entry.size() - typed.size()));
    } else {
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
    m_sizeBefore = edit->text().size();
    m_selectedBefore = edit->selectedText().size();
}
