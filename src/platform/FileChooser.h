// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/FormServices.h"

// Qt's own file dialog (never a platform theme's): every file listed, no
// title of its own, one file at a time, and a typed name of a missing file is
// accepted.
class FileDialogChooser : public FileChooser
{
public:
    bool execute(QWidget *parent) override;
};
