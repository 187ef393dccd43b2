// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/services/FileChooser.h"

// Qt's own file dialog (never a platform theme's): every file listed, no
// title of its own, one file at a time, and a typed name of a missing file is
// accepted. When it closes, the keyboard is back in the parent's window.
class FileDialogChooser : public FileChooser
{
public:
    bool execute(QWidget *parent) override;

private:
    // Longer than Qt waits before it takes a lost focus as gone (400 ms).
    static constexpr int DialogFocusSettleMs = 600;
};

// The dialog's name field completes what the user types in a popup. When
// the dialog closes while that popup is still up, the focus comes back to
// `window` but Qt's widgets ignore it (they take it for a stray event of the
// popup): no control has the keyboard, none is shown focused or told to a
// screen reader, and Tab moves nothing. The window then holds the focus
// without being the active one: this makes it the active one, now and again
// once Qt has settled the focus, `settleMs` later.
void keepKeyboardAfterDialog(QWidget *window, int settleMs);
