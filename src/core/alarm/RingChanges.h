// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a ring changed on the sound server's outputs, kept where the next
// start finds it (OutputWatch writes it to its file before it changes an
// output): for each output, its name, the user's mute and volume, and the
// volume the ring set. A ring always leaves an output unmuted.
//
// Volumes are the sound server's raw values, one per channel (NormalVolume
// is 100 %).
namespace RingChanges {

constexpr std::uint32_t NormalVolume = 0x10000U;
// The largest volume a sound server takes.
constexpr std::uint32_t MaxVolume = 0x7fffffffU;
// What a server may make of a volume it was given (its own steps): 1 %.
constexpr std::uint32_t VolumeSlack = NormalVolume / 100;
constexpr std::size_t MaxChannels = 32;
constexpr std::size_t MaxOutputs = 8;
constexpr std::size_t MaxNameBytes = 512;
// No text of more bytes is read.
constexpr std::size_t MaxTextBytes = 16384;

using Volume = std::vector<std::uint32_t>;

struct Output
{
    std::string name;
    bool userMuted = false; // the ring unmuted it
    Volume userVolume;
    Volume ringVolume; // the user's when the ring left the volume alone
    bool operator==(const Output &) const = default;
};

struct Changes
{
    long pid = 0; // the program that rang
    std::vector<Output> outputs;
    bool operator==(const Changes &) const = default;
};

// Each channel within VolumeSlack of the other's, on as many channels.
bool sameVolume(const Volume &a, const Volume &b);

// The file's text, and back. parse() takes only what text() makes (one
// header, the pid, at most MaxOutputs well-formed outputs, each value in its
// range, every line ended): nullopt for anything else.
std::string text(const Changes &changes);
std::optional<Changes> parse(std::string_view text);

// An output as the sound server shows it now.
struct OutputNow
{
    bool muted = false;
    Volume volume;
};
// What is given back to an output the ring changed, once the program that
// rang is gone. Only an output that still has all the ring's values gets
// the user's back: one the user has changed since (unmuted, muted again, set
// its volume) is theirs, and is left as it is.
struct GiveBack
{
    bool volume = false; // set the user's volume
    bool mute = false;   // mute it again
};
GiveBack giveBack(const Output &ring, const OutputNow &now);

} // namespace RingChanges
