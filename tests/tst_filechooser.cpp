// SPDX-License-Identifier: GPL-3.0-or-later
// The song's file dialog as the program shows it, driven with real key
// events: it starts with the name last confirmed in it, a cancel keeps that
// name, and a typed name of a missing file is accepted; the keyboard comes
// back to the window the dialog was over.

#include "platform/FileDialogChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

QLineEdit *nameField(QFileDialog &dialog);

// Runs `answer` on the dialog once it is up and showing.
void whenDialogShows(const std::function<void(QFileDialog &)> &answer)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        answer(*dialog);
    });
    poll->start(20);
}

QLineEdit *nameField(QFileDialog &dialog)
{
    return dialog.findChild<QLineEdit *>("fileNameEdit");
}

} // namespace

class TestFileChooser : public QObject
{
    Q_OBJECT

private slots:
    void startNameCancelAndMissingFile()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("wake.mp3"); // never created
        FileDialogChooser chooser;

        // First use: no name to start with, in the working folder; the user
        // types the name of a file that is not there.
        const QString workingFolder = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QString startName = "<not shown>";
        bool own = false;
        whenDialogShows([&](QFileDialog &dialog) {
            own = dialog.testOption(QFileDialog::DontUseNativeDialog);
            startName = nameField(dialog)->text();
            QTest::keyClicks(nameField(dialog), "wake.mp3");
            QTest::keyClick(nameField(dialog), Qt::Key_Return);
        });
        QVERIFY(chooser.execute(nullptr));
        QVERIFY(own);
        QCOMPARE(startName, QString());
        QCOMPARE(chooser.FileName, missing);
        QDir::setCurrent(workingFolder);

        // Next use: it starts with that name, in its folder; a cancel keeps it.
        QString folder;
        whenDialogShows([&](QFileDialog &dialog) {
            startName = nameField(dialog)->text();
            folder = dialog.directory().absolutePath();
            QTest::keyClicks(nameField(dialog), "other.mp3");
            QTest::keyClick(nameField(dialog), Qt::Key_Escape);
        });
        QVERIFY(!chooser.execute(nullptr));
        QCOMPARE(startName, QString("wake.mp3"));
        QCOMPARE(folder, QDir(dir.path()).absolutePath());
        QCOMPARE(chooser.FileName, missing);
    }

    // When the dialog closes with its name field's completion popup up, the
    // focus comes back to the window while Qt's widgets take no window for
    // the active one: the window is made the active one, at once and again
    // once the focus has settled.
    void keyboardComesBackToTheWindow()
    {
        QWidget window;
        auto *field = new QLineEdit(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QCOMPARE(QGuiApplication::focusWindow(), window.windowHandle());

        QApplication::setActiveWindow(nullptr); // as Qt leaves it
        QVERIFY(QApplication::activeWindow() == nullptr);
        keepKeyboardAfterDialog(&window, 100);
        QCOMPARE(QApplication::activeWindow(), &window);
        QCOMPARE(QApplication::focusWidget(), field);

        // Qt settles the focus a moment later, the same way: taken back again.
        QApplication::setActiveWindow(nullptr);
        QTRY_COMPARE(QApplication::activeWindow(), &window);

        // A window that does not hold the focus is left as it is.
        QWidget other;
        other.show();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        keepKeyboardAfterDialog(&window, 50);
        QTest::qWait(100);
        QCOMPARE(QApplication::activeWindow(), &other);
    }
};

QTEST_MAIN(TestFileChooser)
#include "tst_filechooser.moc"
