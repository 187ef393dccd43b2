// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// The song's file-open dialog. FileName is the file last confirmed in it
// (empty before the first use) and the name it starts with next time.
class FileChooser
{
public:
    virtual ~FileChooser() = default;
    // Shows the dialog modally over `parent`; true when the user confirmed a
    // file, whose full path is then in FileName. A cancel leaves FileName as
    // it was.
    virtual bool execute(QWidget *parent) = 0;

    QString FileName;
};
