// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HandlerGuard.h"

#include "core/AppError.h"

#include <optional>
#include <utility>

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

HandlerGuard::HandlerGuard(
    ErrorReporter &reporter, QObject *context, std::function<bool()> mayShow, std::function<void()> heldClose)
    : m_reporter(reporter), m_reports(reporter, context, std::move(mayShow), std::move(heldClose))
{}

bool HandlerGuard::run(const std::function<void()> &body)
{
    const std::optional<QString> failure = failureOf(body);
    if (failure) {
        m_reporter.log(*failure);
        m_reports.add(*failure);
    }
    // A report that waited for this handler's open is shown now.
    m_reports.resume();
    return !failure;
}

bool HandlerGuard::run(const std::function<void()> &body, Repeats &repeats)
{
    const std::optional<QString> failure = failureOf(body);
    if (!failure) {
        repeats.shown.clear();
        repeats.logged.clear();
        m_reports.resume();
        return true;
    }
    if (repeats.logged != *failure) {
        repeats.logged = *failure;
        m_reporter.log(*failure);
    }
    if (repeats.shown != *failure) {
        // A tick that goes right while the box is up clears the mark, so
        // that the failure is shown again when it comes back.
        repeats.shown = *failure;
        m_reports.add(*failure, &repeats.shown);
    }
    m_reports.resume();
    return false;
}
