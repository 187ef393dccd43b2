// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/SoundServer.h"

#include <QObject>

// A QtTest class whose tests share one sound server: started before the
// first test (initTestCase, which a derived class leaves to this one) and
// used by this process's own clients (libmpv, parec), so that a recorder
// hears the program.
class SoundServerTest : public QObject
{
    Q_OBJECT

protected:
    SoundServer sound;

private slots:
    void initTestCase();
};
