// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileDialogChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWindow>

void keepKeyboardAfterDialog(QWidget *window, int settleMs)
{
    if (!window)
        return;
    const auto takeBack = [window = QPointer<QWidget>(window)] {
        if (window && window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle()
            && QApplication::activeWindow() != window)
            QApplication::setActiveWindow(window);
    };
    takeBack();
    QTimer::singleShot(settleMs, window, takeBack);
}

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
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    keepKeyboardAfterDialog(parent ? parent->window() : nullptr, DialogFocusSettleMs);
    if (!accepted)
        return false;
    FileName = dialog.selectedFiles().constFirst();
    return true;
}
