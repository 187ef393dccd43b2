// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AppError.h"

#include <QString>
#include <functional>

// The text of the AppError that `f` throws: a null string when it throws
// none, an empty one when it throws one without text.
inline QString failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const AppError &e) {
        return e.text().isNull() ? QStringLiteral("") : e.text();
    }
    return {};
}
