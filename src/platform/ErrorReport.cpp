#include "platform/ErrorReport.h"

#include "platform/PathParts.h"
#include "platform/ShownText.h"

#include <QApplication>
#include <QMessageBox>
#include <QScopedValueRollback>

QString reportText(const QString &failure)
{
    if (!failure.isEmpty() && failure.back().unicode() > u'.')
        return failure + u'.';
    return failure;
}

QString applicationTitle(const QString &executablePath)
{
    QString name = fileNamePart(executablePath);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

MessageBoxReporter::MessageBoxReporter(const QString &title)
    : m_title(title)
{
}

bool MessageBoxReporter::report(const QString &failure)
{
    if (m_showing)
        return false;
    QScopedValueRollback<bool> showing(m_showing, true);
    QMessageBox box(QMessageBox::Critical, m_title, QString(), QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setText(elidedInMiddle(reportText(failure), ReportTextLimit));
    box.exec();
    return true;
}
