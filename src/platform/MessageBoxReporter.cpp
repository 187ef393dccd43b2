// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/MessageBoxReporter.h"

#include "core/ReportText.h"
#include "core/ShownText.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QScopedValueRollback>

MessageBoxReporter::MessageBoxReporter(const QString &title) : m_title(title)
{}

void MessageBoxReporter::log(const QString &failure)
{
    // Standard error, which a desktop session keeps in its journal: a
    // failure while nobody watched stays on record, shown or dropped.
    qWarning().noquote() << m_title + QStringLiteral(": ") + loggedLine(reportText(failure));
}

bool MessageBoxReporter::show(const QString &failure)
{
    if (m_showing)
        return false;
    QScopedValueRollback<bool> showing(m_showing, true);
    // Before its first activation (armed at its first expose, or a moment
    // after the show) the main window is not the active one: the box goes
    // over it all the same, not as a window of its own.
    QWidget *parent = QApplication::activeModalWidget();
    if (!parent)
        parent = m_mainWindow;
    if (!parent)
        parent = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Critical, m_title, QString(), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // A control or bidirectional character of a quoted name shows as a mark,
    // to the eye and to a screen reader.
    box.setText(withVisibleMarks(elidedInMiddle(reportText(failure), ReportTextLimit)));
    box.exec();
    return true;
}
