// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SoundServerTest.h"

#include <QTest>

void SoundServerTest::initTestCase()
{
    QVERIFY2(sound.start(), qPrintable(sound.error()));
    sound.useInThisProcess();
}
