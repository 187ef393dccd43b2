// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramServices.h"

#include "app/AppIdentity.h"
#include "core/ReportText.h"

#include <QCoreApplication>

ProgramServices::ProgramServices()
    : buses(DesktopBuses::fromEnvironment(), true), reporter(applicationTitle(QCoreApplication::applicationFilePath())),
      notices({AppName, AppId}),
      sleepGuard(std::make_unique<DesktopSleepGuard>(notices, clock, steadyClocks, noBus(), noBus()))
{
    player.setLoudness(&output);
    buses.onSession(&notices, [this](const QDBusConnection &bus) { notices.useBus(bus); });
    buses.onSession(sleepGuard.get(), [this](const QDBusConnection &bus) { sleepGuard->useSessionBus(bus); });
    buses.onSystem(sleepGuard.get(), [this](const QDBusConnection &bus) { sleepGuard->useSystemBus(bus); });
}

ProgramServices::~ProgramServices()
{
    // Before the services it hands the buses to go.
    buses.stop();
}
