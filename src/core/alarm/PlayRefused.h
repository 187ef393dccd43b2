// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

// A play the device refused while the song is open (the file changed under
// the player, say): the alarm counts the ring as made, and the text tells the
// user why the morning was silent.
class PlayRefused : public AppError
{
public:
    using AppError::AppError;
};
