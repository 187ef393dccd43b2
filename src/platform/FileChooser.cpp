// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileChooser.h"

#include <QFileDialog>

bool FileDialogChooser::execute(QWidget *parent)
{
    QFileDialog dialog(parent);
    // Qt's own dialog on every desktop: the dialogs that platform themes
    // offer (GTK, portals) refuse a typed name of a missing file when opening,
    // and may ignore the name to start with.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().constFirst();
    return true;
}
