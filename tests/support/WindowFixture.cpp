// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/WindowFixture.h"

#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTest>

WindowFixture::WindowFixture(PlayerMaker makePlayer) : m_makePlayer(std::move(makePlayer))
{
    if (!settingsFolder.isValid())
        qFatal("no temporary folder for the settings file");
}

WindowFixture::~WindowFixture()
{
    form.reset(); // before the player it was given
}

QString WindowFixture::settingsFile() const
{
    return QDir::cleanPath(settingsPath());
}

bool WindowFixture::writeSettings(const QByteArray &ini) const
{
    return writeFile(settingsFile(), ini);
}

TForm1 &WindowFixture::create()
{
    form.reset();
    player = m_makePlayer();
    FormServices services{clock, store, reporter, chooser, *player};
    services.watch = watch;
    if (desktop) {
        services.notices = &notices;
        services.output = &output;
        services.sleep = &sleep;
    }
    form = std::make_unique<TForm1>(services);
    return *form;
}

TForm1 &WindowFixture::start()
{
    create().show();
    if (!QTest::qWaitForWindowActive(form.get()))
        qFatal("the window never became active");
    settle();
    return *form;
}

TForm1 &WindowFixture::startFiltered(QObject &filter)
{
    // Installed before show(), so that the filter meets the first events as well.
    create().installEventFilter(&filter);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        qFatal("the window never showed");
    return *form;
}

QLabel *WindowFixture::statusLine() const
{
    return form->findChild<QLabel *>(QStringLiteral("Label1"));
}

void WindowFixture::tick() const
{
    if (!QMetaObject::invokeMethod(timerRing(), "timeout", Qt::DirectConnection))
        qFatal("the timer's tick could not be made");
    settle();
}

void WindowFixture::clickChoose() const
{
    QTest::mouseClick(chooseButton(), Qt::LeftButton);
    settle();
}

void WindowFixture::settle()
{
    QCoreApplication::sendPostedEvents();
}

void WindowFixture::reset()
{
    form.reset();
    QFile::remove(settingsFile());
    clock.time = at(6, 0);
    reporter = RecordingReporter();
    chooser = ScriptedChooser();
    desktop = false;
    notices = RecordingNotices();
    output = SettableOutput();
    sleep = RecordingSleepGuard();
    watch = nullptr;
}
