// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings/SafePath.h"

#include <QByteArray>

#include <optional>

// Rewriting the settings file itself, where it cannot be replaced: the
// folder may not be written but the file may, or the file cannot be renamed
// over (a file mounted onto its name, as a container's bind mount is). Only
// a regular file of the user's own with no other name (no hard link) that
// is still the very file that was read is rewritten. This promises less
// than a replacement:
// - the file is never made shorter: a shorter text is followed by a comment
//   line of blanks (";   ") that fills it to its old size (a byte or two
//   more where the line needs them); the next rewrite drops that line;
// - a longer text first gets room at the end as blank lines, so that a full
//   disk or a kill there leaves the old text whole (blocks are taken ahead
//   where the file system can, so that a full disk is mostly caught before
//   any byte changes);
// - then the bytes that differ go in one write and are synced. A kill cuts a
//   write only between pages of 4 KiB, so when the changed bytes lie within
//   one such page, as the keys of a small settings file do, a kill at any
//   moment leaves either the old or the new text (perhaps followed by blank
//   lines): never a NUL byte, a key cut short or a broken last line. Changes
//   spread over more than one page of a large file may be cut between pages
//   by a kill, and a power failure may leave any mix of old and new pages.
namespace InPlaceRewrite {

// Rewrites the file at target (which exists) to hold bytes. Returns the
// bytes the file holds then, or nothing when the rewrite was refused
// (refusal says why) or failed (errno tells).
std::optional<QByteArray> rewrite(const SafePath::Target &target, const QByteArray &bytes, SafePath::Refusal &refusal);

} // namespace InPlaceRewrite
