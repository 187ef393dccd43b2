#include "app/AppIdentity.h"
#include "app/ProgramServices.h"
#include "platform/FontPages.h"
#include "ui/DiVado.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setApplicationIdentity();

    ProgramServices services;
    TForm1 Form1(services.forWindow());
    giveBackFontPagesAfterFirstPaint(&Form1);
    Form1.show();
    return app.exec();
}
