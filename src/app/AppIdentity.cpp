// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppIdentity.h"

#include <QGuiApplication>
#include <QIcon>

void setApplicationIdentity()
{
    // The icon is an SVG compiled into the program, drawn by Qt's SVG icon
    // engine at whatever size and pixel ratio the window manager asks for.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.tovaro.Tovaro.svg")));
    // Names the installed desktop entry, so that the desktop matches the
    // running window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(AppId);
}
