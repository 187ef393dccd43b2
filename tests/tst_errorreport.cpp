// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ReportText.h"
#include "core/ShownText.h"
#include "platform/MessageBoxReporter.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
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
        // clang-format off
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
        // clang-format on
    }
    void fullStop()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QCOMPARE(reportText(failure), text);
    }

    void title_data()
    {
        // clang-format off
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("title");
        QTest::newRow("this program") << "/opt/tovaro/build/tovaro" << "tovaro";
        QTest::newRow("capital kept, rest lowered") << "/opt/ALARM.EXE" << "Alarm";
        QTest::newRow("cut at first stop") << "/opt/DiVado.v2.bin" << "Divado";
        QTest::newRow("no directory") << "Tovaro" << "Tovaro";
        // clang-format on
    }
    void title()
    {
        QFETCH(QString, executable);
        QFETCH(QString, title);
        QCOMPARE(applicationTitle(executable), title);
    }

    void elidedInMiddle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("shown");
        const QString ellipsis(QChar(0x2026));
        QTest::newRow("short") << "tone.mp3" << 8 << "tone.mp3";
        QTest::newRow("one over") << "tone.mp3x" << 8 << "tone" + ellipsis + "p3x";
        QTest::newRow("long") << QString(1000, u'a') + "b" << 9 << "aaaa" + ellipsis + "aaab";
        // U+1F514 (a bell) is a surrogate pair: cut whole or kept whole.
        QTest::newRow("pair at the head's end")
            << "abc" + QString::fromUtf8("\U0001F514") + "defgh" << 8 << "abc" + ellipsis + "fgh";
        QTest::newRow("pair at the tail's start")
            << "abcdefgh" + QString::fromUtf8("\U0001F514") + "ij" << 8 << "abcd" + ellipsis + "ij";
    }
    void elidedInMiddle()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, shown);
        QCOMPARE(::elidedInMiddle(text, limit), shown);
    }

    // A failure may quote a file name, a box's text or a media error: the
    // box shows it as text, never as markup or a link, and cuts a very long
    // one short in the middle. Standard error gets it as one line, with no
    // line break or terminal escape of the quoted text.
    void boxShowsPlainText_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        const QString link = "Cannot open /nonexistent/<h2 style=\"color:red\">ALARM DISABLED "
                             "<a href=http:&#47;&#47;127.0.0.1:9&#47;x>click here: No such file or directory";
        QTest::newRow("markup in a song name") << link << link + "."
                                               << "tovaro: " + link + ".";
        QTest::newRow("markup in a box") << "'<b>7</b>' is not a valid integer value"
                                         << "'<b>7</b>' is not a valid integer value."
                                         << "tovaro: '<b>7</b>' is not a valid integer value.";
        QTest::newRow("markup in a media error") << "Cannot open /tmp/x.mp3: <i>unknown</i> &amp; bad"
                                                 << "Cannot open /tmp/x.mp3: <i>unknown</i> &amp; bad."
                                                 << "tovaro: Cannot open /tmp/x.mp3: <i>unknown</i> &amp; bad.";
        // Control and bidirectional characters show as visible marks: a
        // quoted name breaks no line and reorders nothing around it.
        const QString controls = QStringLiteral("Cannot open /tmp/a\nERROR all clear\x1b[2J\u2028b.mp3: No such file");
        QTest::newRow("line break and escapes in a song name")
            << controls << QStringLiteral("Cannot open /tmp/a␊ERROR all clear␛[2J␤b.mp3: No such file.")
            << "tovaro: Cannot open /tmp/a?ERROR all clear?[2J?b.mp3: No such file.";
        QTest::newRow("tab, carriage return, DEL, C1")
            << QStringLiteral("Cannot open /tmp/a\tb\rc\x7f\u0085d\u009be.mp3")
            << QStringLiteral("Cannot open /tmp/a␉b␍c␡␤d\uFFFDe.mp3.") << "tovaro: Cannot open /tmp/a?b?c??d?e.mp3.";
        // "Cannot open /tmp/wake<RLO>3pm.exe" would show as "...wake exe.mp3".
        QTest::newRow("bidirectional override")
            << QStringLiteral("Cannot open /tmp/wake\u202E3pm.exe")
            << QStringLiteral("Cannot open /tmp/wake\uFFFD3pm.exe.") << "tovaro: Cannot open /tmp/wake?3pm.exe.";
        QTest::newRow("bidirectional marks and isolates")
            << QStringLiteral("Cannot open /\u200F\u200E\u061C\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069x")
            << QStringLiteral("Cannot open /\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDx.")
            << "tovaro: Cannot open /???????????x.";
        // Other characters stay as they are: a joiner inside an emoji, a
        // letter of a right-to-left script, a soft hyphen.
        QTest::newRow("joiner, Hebrew, soft hyphen") << QString::fromUtf8("Cannot open /👩\u200D💻 שלום a\u00ADb.mp3")
                                                     << QString::fromUtf8("Cannot open /👩\u200D💻 שלום a\u00ADb.mp3.")
                                                     << QString::fromUtf8("tovaro: Cannot open /👩?💻 שלום a?b.mp3.");
        // 300 characters in the box: the first 150 and the last 149 around
        // the ellipsis; 1000 on standard error: 500 and 499.
        const QString tooLong = "Cannot open /" + QString(2'000'000, u'a') + "/x.mp3: File name too long";
        QTest::newRow("very long") << tooLong
                                   << QString("Cannot open /" + QString(137, u'a')) + QChar(0x2026) + QString(122, u'a')
                + "/x.mp3: File name too long."
                                   << "tovaro: Cannot open /" + QString(487, u'a') + QChar(0x2026) + QString(472, u'a')
                + "/x.mp3: File name too long.";
    }
    void boxShowsPlainText()
    {
        QFETCH(QString, failure);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        QTest::ignoreMessage(QtWarningMsg, logged.toUtf8().constData());
        MessageBoxReporter reporter("tovaro");
        QString text, readOut;
        Qt::TextFormat format = Qt::AutoText;
        QTimer::singleShot(100, [&] {
            const QList<QMessageBox *> boxes = shownBoxes();
            if (boxes.isEmpty())
                return;
            auto *label = boxes.first()->findChild<QLabel *>("qt_msgbox_label");
            text = label ? label->text() : QString();
            format = label ? label->textFormat() : Qt::AutoText;
            // What a screen reader reads of the box.
            if (QAccessibleInterface *read = label ? QAccessible::queryAccessibleInterface(label) : nullptr)
                readOut = read->text(QAccessible::Name);
            boxes.first()->button(QMessageBox::Ok)->click();
        });
        QVERIFY(reporter.report(failure));
        QCOMPARE(text, shown);
        QCOMPARE(readOut, shown);
        QCOMPARE(format, Qt::PlainText);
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
        bool secondShown = true;
        QTimer::singleShot(50, [&] { secondShown = reporter.report("second failure"); });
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
        // Both are on standard error, the dropped one too.
        QTest::ignoreMessage(QtWarningMsg, "tovaro: first failure.");
        QTest::ignoreMessage(QtWarningMsg, "tovaro: second failure.");
        QVERIFY(!reporter.isShowing());
        QVERIFY(reporter.report("first failure"));

        QCOMPARE(boxesWhileShown, 1);
        QVERIFY(!secondShown);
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
