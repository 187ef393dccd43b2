#include "platform/ErrorReport.h"

#include "core/ReportText.h"
#include "core/ShownText.h"

#include <QApplication>
#include <QMessageBox>
#include <QScopedValueRollback>

MessageBoxReporter::MessageBoxReporter(const QString &title) : m_title(title)
{}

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
