// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HandlerGuard.h"

#include "core/AppError.h"

#include <optional>

namespace {

// body's failure as the user is shown it; nothing when it ran to its end.
std::optional<QString> failureOf(const std::function<void()> &body)
{
    try {
        body();
        return std::nullopt;
    } catch (const AppError &error) {
        return error.text();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
}

} // namespace

HandlerGuard::HandlerGuard(ErrorReporter &reporter) : m_reporter(reporter)
{}

bool HandlerGuard::run(const std::function<void()> &body)
{
    const std::optional<QString> failure = failureOf(body);
    if (failure)
        m_reporter.report(*failure);
    return !failure;
}

bool HandlerGuard::run(const std::function<void()> &body, Repeats &repeats)
{
    const std::optional<QString> failure = failureOf(body);
    if (!failure) {
        repeats.shown.clear();
        repeats.logged.clear();
        return true;
    }
    if (repeats.logged != *failure) {
        repeats.logged = *failure;
        m_reporter.log(*failure);
    }
    if (repeats.shown == *failure)
        return false; // shown already, and nothing has gone right since
    // Noted before the report: its box runs ticks, and a tick that goes
    // right meanwhile clears it, so that the failure is shown again when it
    // comes back.
    repeats.shown = *failure;
    if (!m_reporter.show(*failure) && repeats.shown == *failure)
        repeats.shown.clear();
    return false;
}
