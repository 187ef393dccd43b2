#include "app/AppIdentity.h"
#include "core/ReportText.h"
#include "media/MediaPlayer.h"
#include "platform/ErrorReport.h"
#include "platform/FileChooser.h"
#include "platform/SystemClock.h"
#include "ui/DiVado.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setApplicationIdentity();

    SystemClock clock;
    MessageBoxReporter reporter(applicationTitle(QCoreApplication::applicationFilePath()));
    FileDialogChooser openDialog;
    MediaPlayer player;

    TForm1 Form1({clock, reporter, openDialog, player});
    Form1.show();
    return app.exec();
}
