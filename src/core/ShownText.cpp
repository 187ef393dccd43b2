// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ShownText.h"

namespace {

// Moves a cut that would fall between the two halves of a surrogate pair
// back before the pair.
qsizetype cutBefore(const QString &text, qsizetype at)
{
    // `at` is the first character left out, so a low half there with its high half just before it
    // means a split pair. A cut at either end of the text splits nothing.
    if (at > 0 && at < text.size() && text[at].isLowSurrogate() && text[at - 1].isHighSurrogate())
        return at - 1;
    return at;
}

} // namespace

QString elidedInMiddle(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    const QChar ellipsis(0x2026);
    // One place goes to the ellipsis: a limit of 80 keeps 79 characters, 40 at the head and 39 at
    // the tail.
    const qsizetype kept = qMax<qsizetype>(limit - 1, 0);
    const qsizetype headEnd = cutBefore(text, (kept + 1) / 2);
    qsizetype tailStart = text.size() - kept / 2;
    if (tailStart < text.size() && text[tailStart].isLowSurrogate() && tailStart > 0
        && text[tailStart - 1].isHighSurrogate())
        ++tailStart; // the whole pair goes, not half of it
    return text.left(headEnd) + ellipsis + text.mid(tailStart);
}

QString withVisibleMarks(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t u = c.unicode();
        // The order matters: NEL (0x85) lies inside the C1 range of the last test and would become
        // U+FFFD if that came first. A line feed, 0x0A, becomes 0x240A.
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u)); // the Control Pictures
        else if (u == 0x7F)
            c = QChar(char16_t(0x2421));
        else if (u == 0x85 || u == 0x2028 || u == 0x2029)
            c = QChar(char16_t(0x2424));
        else if ((u >= 0x80 && u < 0xA0) || u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
            || (u >= 0x2066 && u <= 0x2069))
            c = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

QString loggedLine(const QString &text)
{
    // Cutting first keeps the loop short however long the text is, and one '?' for each replaced
    // character leaves the length as it was.
    QString line = elidedInMiddle(text, LoggedTextLimit);
    for (QChar &c : line) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = u'?';
    }
    return line;
}
