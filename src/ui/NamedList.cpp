// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/NamedList.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace {

// Gives QComboBoxes that carry an accessible name their own accessible interface. Once
// readListsByTheirNames() has registered the factory, Qt consults it when it needs an interface
// for an object, and a null answer leaves that object to Qt's other factories. The interface
// stores nothing itself: each query reads the live box, so its answers follow the box's current
// text, edit field and popup.
class NamedListAccessible : public QAccessibleWidget
{
public:
    explicit NamedListAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox *box() const { return static_cast<QComboBox *>(object()); }

    // The popup list, then the edit field.
    int childCount() const override { return box()->lineEdit() ? 2 : 1; }
    QAccessibleInterface *child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->lineEdit())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    // Must mirror child(): the view is 0 and the edit field 1, so that an index found here leads
    // back to the same child.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object() == box()->view())
            return 0;
        if (box()->lineEdit() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return box()->accessibleName();
        case QAccessible::Value:
            return box()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = box()->isEditable();
        s.expandable = true;
        s.expanded = box()->view() && box()->view()->isVisible();
        return s;
    }

    // Opening and closing the popup, as for any list.
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    // Both actions toggle: either one closes an open popup and opens a closed one. Other actions
    // go to the base class.
    void doAction(const QString &actionName) override
    {
        if (actionName != showMenuAction() && actionName != pressAction())
            return QAccessibleWidget::doAction(actionName);
        if (box()->view() && box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *namedListFactory(const QString &className, QObject *object)
{
    // Qt asks with the object's own class name, then with those of its base classes, so subclasses
    // of QComboBox match too and the cast below holds.
    if (className != QLatin1String("QComboBox") || !object || !object->isWidgetType())
        return nullptr;
    auto *box = static_cast<QComboBox *>(object);
    // Qt caches the interface it creates for an object, so the name has to be set before the box
    // is first queried.
    if (box->accessibleName().isEmpty())
        return nullptr;
    return new NamedListAccessible(box);
}

} // namespace

void readListsByTheirNames()
{
    // A static local is initialised once, so further calls install nothing.
    static const bool installed = [] {
        QAccessible::installFactory(namedListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
