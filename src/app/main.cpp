// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppIdentity.h"
#include "app/ProgramServices.h"
#include "platform/FontPages.h"
#include "ui/DiVado.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

namespace {

// Plugins come from Qt's installed plugin folder only (Qt's paths come from
// the qt.conf built into the program). Qt also looks in the program's own
// folder, which holds the settings file and is written at run time, and in
// the folders of QT_PLUGIN_PATH. Paths set before the application object
// exists are kept, but the application object adds its own folder to them
// unless that folder was among the paths it started from: so the program's
// folder is put among those first (through QT_PLUGIN_PATH, read once, then
// unset so that no child inherits it) and then dropped. Set before the
// application object exists, so that the platform plugin and its theme are
// found this way too.
void usePluginsOfQtOnly()
{
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    const QString programFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    qputenv("QT_PLUGIN_PATH", QFile::encodeName(programFolder));
    QCoreApplication::libraryPaths(); // Qt's starting paths: Qt's plugin folder and the program's
    qunsetenv("QT_PLUGIN_PATH");
    QCoreApplication::setLibraryPaths({plugins});
}

} // namespace

int main(int argc, char *argv[])
{
    usePluginsOfQtOnly();
    QApplication app(argc, argv);
    // The same once more for the plugins loaded from now on, whatever the
    // application object added.
    QCoreApplication::setLibraryPaths({QLibraryInfo::path(QLibraryInfo::PluginsPath)});
    setApplicationIdentity();

    ProgramServices services;
    TForm1 Form1(services.forWindow());
    giveBackFontPagesAfterFirstPaint(&Form1);
    Form1.show();
    return app.exec();
}
