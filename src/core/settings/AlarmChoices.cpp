// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/settings/AlarmChoices.h"

#include "core/PathParts.h"
#include "core/WholeNumber.h"
#include "core/settings/IniText.h"

#include <QFile>

namespace AlarmChoices {

namespace {

QByteArray numberText(qint32 value)
{
    return wholeNumberText(value).toLatin1();
}

} // namespace

void PositionKey::restore(RestoredChoices &to, const std::optional<QByteArray> &value) const
{
    to.*restored = indexOf(IniText::integer(value, missing));
}

KeyWrite PositionKey::save(const ChoicesToSave &from, const SaveContext &) const
{
    return {numberText(keptOf(from.*saved)), {}};
}

std::optional<qint32> MinutesKey::keptOf(const QString &boxText) const
{
    std::int32_t minutes = 0;
    if (!tryWholeNumber(boxText, minutes))
        return std::nullopt;
    return minutes;
}

void MinutesKey::restore(RestoredChoices &to, const std::optional<QByteArray> &value) const
{
    to.*restored = indexOf(IniText::integer(value, missing));
}

KeyWrite MinutesKey::save(const ChoicesToSave &from, const SaveContext &) const
{
    const QString &text = from.*saved;
    const std::optional<qint32> minutes = keptOf(text);
    if (!minutes)
        return {{}, {SaveOutcome::IntervalNotANumber, notAnIntegerMessage(text)}};
    return {numberText(*minutes), {}};
}

void SongKey::restore(RestoredChoices &to, const std::optional<QByteArray> &value) const
{
    to.*restored = value.value_or(QByteArray());
}

KeyWrite SongKey::save(const ChoicesToSave &from, const SaveContext &context) const
{
    const QByteArray &song = from.*saved;
    // A key's value is one line of the file: a song whose name breaks the
    // line cannot be kept, and the disk is not to blame. The song kept
    // before stays, and comes back at the next start.
    if (!song.contains('\n') && !song.contains('\r'))
        return {song, {}};
    const QByteArray kept = context.kept().value_or(QByteArray());
    return {{},
        {SaveOutcome::NotStored,
            QStringLiteral("The song's name cannot be stored in the settings file %1: it holds a line break. "
                           "The next start brings back %2")
                .arg(shownPath(context.path),
                    kept.isEmpty() ? QStringLiteral("no song")
                                   : QStringLiteral("the song %1").arg(QFile::decodeName(kept)))}};
}

bool FlagKey::read(const std::optional<QByteArray> &value, bool missing)
{
    // A value that is no whole number reads as the default given, and no
    // whole number is both 0 and 1: so asking twice tells the two apart.
    const qint32 asZero = IniText::integer(value, 0);
    if (asZero != IniText::integer(value, 1))
        return missing;
    return asZero != 0;
}

} // namespace AlarmChoices
