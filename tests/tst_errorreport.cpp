#include "platform/ErrorReport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

namespace {

QList<QMessageBox *> shownBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void fullStop_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("letter") << "loading failed" << "loading failed.";
        QTest::newRow("quote") << "'7 ' is not a valid integer value" << "'7 ' is not a valid integer value.";
        QTest::newRow("digit") << "error 42" << "error 42.";
        QTest::newRow("slash sorts after the stop") << "/tmp/" << "/tmp/.";
        QTest::newRow("question mark") << "why?" << "why?.";
        QTest::newRow("cjk") << QString::fromUtf8("無法開啟") << QString::fromUtf8("無法開啟.");
        QTest::newRow("already a stop") << "done." << "done.";
        QTest::newRow("bracket sorts before") << "failed (2)" << "failed (2)";
        QTest::newRow("exclamation") << "stop!" << "stop!";
        QTest::newRow("quote mark") << "'x'" << "'x'";
        QTest::newRow("empty") << "" << "";
    }
    void fullStop()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QCOMPARE(reportText(failure), text);
    }

    void title_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        QTest::newRow("this program") << "/opt/tovaro/build/tovaro" << "tovaro";
        QTest::newRow("capital kept, rest lowered") << "/opt/ALARM.EXE" << "Alarm";
        QTest::newRow("cut at first stop") << "/opt/DiVado.v2.bin" << "Divado";
        QTest::newRow("no directory") << "Tovaro" << "Tovaro";
    }
    void title()
    {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(applicationTitle(executable), title);
    }

    void boxIsModalCriticalAndNeverStacks()
    {
        MessageBoxReporter reporter("tovaro");
        QString text, title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int boxesWhileShown = -1;
        bool modal = false;

        // While the first box is up its event loop runs, and a timer tick
        // reports again: that report must not open a second box.
        QTimer::singleShot(50, [&] { reporter.report("second failure"); });
        QTimer::singleShot(300, [&] {
            const QList<QMessageBox *> boxes = shownBoxes();
            boxesWhileShown = int(boxes.size());
            if (boxes.isEmpty())
                return;
            text = boxes.first()->text();
            title = boxes.first()->windowTitle();
            icon = boxes.first()->icon();
            modal = boxes.first()->isModal();
            boxes.first()->button(QMessageBox::Ok)->click();
        });
        QVERIFY(!reporter.isShowing());
        reporter.report("first failure");

        QCOMPARE(boxesWhileShown, 1);
        QCOMPARE(text, QString("first failure."));
        QCOMPARE(title, QString("tovaro"));
        QCOMPARE(icon, QMessageBox::Critical);
        QVERIFY(modal);
        QVERIFY(!reporter.isShowing());
        QVERIFY(shownBoxes().isEmpty());
    }
};

QTEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
