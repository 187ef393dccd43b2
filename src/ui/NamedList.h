// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QComboBox;

// Lets screen readers announce an editable list by its own accessible name.
//
// On Linux, Qt's accessible list reports the list's current text as its name,
// whatever name the list was given, so that a screen reader reads "combo box
// 8" and nothing ties the list to its caption. A list given an accessible
// name is read here as that name, with its text as its value; everything
// else (its popup and edit field as children, its caption as labelled-by,
// opening and closing the popup) stays as for any list. Lists without an
// accessible name are left to Qt.
void readListsByTheirNames();
