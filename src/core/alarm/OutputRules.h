// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/alarm/RingChanges.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether a ring on the default output would be heard, what a ring changes
// on it, and what the ring's end gives back: rules over the output as the
// sound server describes it, asking nothing of the server. Volumes are the
// server's raw values, as in RingChanges.
namespace OutputRules {

// Below this volume (as pactl and the desktop's mixer show it) an output is
// too quiet to wake anyone.
constexpr int QuietPercent = 40;
// What a muted or too quiet output is raised to for a ring.
constexpr int RingPercent = 70;

// The name of the stand-in output a server shows when it has no output at
// all (module-always-sink's).
constexpr const char *NoOutputStandIn = "auto_null";

// The server's default output.
struct DefaultOutput
{
    std::string name;
    bool muted = false;
    RingChanges::Volume volume; // one per channel
    bool unplugged = false;     // its active port is reported unavailable
    bool operator==(const DefaultOutput &) const = default;
};

enum class Unheard { No, NoServer, NoOutput, Unplugged, Muted, Quiet };

// Why a ring would not be heard. `connected` false: no server answers;
// `output` empty: the server has no default output.
Unheard unheard(bool connected, const std::optional<DefaultOutput> &output);

// The server's volume for `percent` (100 % is RingChanges::NormalVolume).
std::uint32_t percentVolume(int percent);
// The loudest channel's volume (0 for no channels).
std::uint32_t loudest(const RingChanges::Volume &volume);

// What a ring makes of the default output: the user's mute and volume and
// the ring's volume (the loudest channel at RingPercent, the others keeping
// their balance). Empty when it is loud enough and not muted, or when this
// ring already changed it (`raised`): what the user sets during a ring
// stays.
std::optional<RingChanges::Output> raiseForRing(
    const DefaultOutput &output, const std::vector<RingChanges::Output> &raised);

// Whether the ring set the output's volume (not only unmuted it).
bool ringSetVolume(const RingChanges::Output &ring);

// What the ring's end gives back, while the program runs: the volume if the
// ring set it and it is still the ring's; the mute if the ring unmuted it
// and it is still unmuted. (After the program's end, RingChanges::giveBack.)
RingChanges::GiveBack giveBackAtEnd(const RingChanges::Output &ring, const RingChanges::OutputNow &now);

} // namespace OutputRules
