// SPDX-License-Identifier: GPL-3.0-or-later
// A plugin that another user plants where a program may look for plugins:
// it claims to be a platform theme named "planted", and the moment it is
// loaded it leaves a mark, the file named by TOVARO_PLANTED_MARK.

#include <QObject>
#include <QtPlugin>

#include <cstdio>
#include <cstdlib>

namespace {

[[gnu::constructor]] void leaveMark()
{
    if (const char *mark = std::getenv("TOVARO_PLANTED_MARK")) {
        if (FILE *file = std::fopen(mark, "w"))
            std::fclose(file);
    }
}

} // namespace

class PlantedTheme : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformThemeFactoryInterface.5.1" FILE "planted.json")
};

#include "planted_plugin.moc"
