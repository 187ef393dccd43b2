// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>

class QWidget;

// The window's captions are drawn from font files that FreeType and
// fontconfig map into memory (for the Chinese captions, a CJK font file of
// many megabytes). Once the window is drawn, Qt keeps the glyphs it needs in
// a cache of its own, and the idle window touches those mappings no more: their
// pages can go back to the system, which reads them in again if ever they are
// needed (a new caption, the file dialog).
//
// Only clean, read-only mappings of font files and fontconfig caches are
// given back: never writable or anonymous memory, nor the libraries.

// A mapping listed in /proc/self/maps.
struct MappedFile
{
    quintptr start = 0;
    quintptr end = 0;
    QByteArray path;
};

// The mappings of a /proc/<pid>/maps text whose pages may be given back.
QList<MappedFile> fontMappings(const QByteArray &maps);

// Gives back the pages of this process's font mappings. Returns the size of
// the mappings it advised the kernel on, or -1 when the kernel cannot page
// out (before Linux 5.4), in which case they are just kept.
qint64 giveBackFontPages();

// Gives them back once, shortly after `window` was first painted.
void giveBackFontPagesAfterFirstPaint(QWidget *window);
