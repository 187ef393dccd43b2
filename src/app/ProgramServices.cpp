// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProgramServices.h"

#include "app/AppIdentity.h"
#include "core/ReportText.h"

#include <QCoreApplication>

// The members are built in the header's order, so the notices and clocks handed to the sleep guard
// exist before it does.
ProgramServices::ProgramServices()
    : reporter(applicationTitle(QCoreApplication::applicationFilePath())), notices({AppName, AppId}),
      sleepGuard(std::make_unique<DesktopSleepGuard>(
          notices, clock, steadyClocks, QDBusConnection::sessionBus(), QDBusConnection::systemBus()))
{
    player.setLoudness(&output);
}
