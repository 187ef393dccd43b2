// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/alarm/OutputRules.h"

#include <algorithm>

namespace OutputRules {

std::uint32_t percentVolume(int percent)
{
    return std::uint32_t(std::uint64_t(RingChanges::NormalVolume) * std::uint64_t(std::max(percent, 0)) / 100);
}

std::uint32_t loudest(const RingChanges::Volume &volume)
{
    return volume.empty() ? 0 : *std::max_element(volume.begin(), volume.end());
}

Unheard unheard(bool connected, const std::optional<DefaultOutput> &output)
{
    if (!connected)
        return Unheard::NoServer;
    if (!output || output->name == NoOutputStandIn)
        return Unheard::NoOutput;
    if (output->unplugged)
        return Unheard::Unplugged;
    if (output->muted)
        return Unheard::Muted;
    if (loudest(output->volume) < percentVolume(QuietPercent))
        return Unheard::Quiet;
    return Unheard::No;
}

namespace {

// The volume with its loudest channel at `top`, the others in proportion;
// every channel at `top` when all are silent.
RingChanges::Volume scaledTo(const RingChanges::Volume &volume, std::uint32_t top)
{
    const std::uint32_t was = loudest(volume);
    RingChanges::Volume out(volume.size(), top);
    if (was == 0)
        return out;
    for (std::size_t i = 0; i < volume.size(); ++i)
        out[i] = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(volume[i]) * top / was, RingChanges::MaxVolume));
    return out;
}

} // namespace

std::optional<RingChanges::Output> raiseForRing(
    const DefaultOutput &output, const std::vector<RingChanges::Output> &raised)
{
    if (!output.muted && loudest(output.volume) >= percentVolume(QuietPercent))
        return std::nullopt;
    for (const RingChanges::Output &done : raised) {
        if (done.name == output.name)
            return std::nullopt;
    }
    RingChanges::Output ring;
    ring.name = output.name;
    ring.userMuted = output.muted;
    ring.userVolume = output.volume;
    ring.ringVolume = loudest(output.volume) < percentVolume(RingPercent)
        ? scaledTo(output.volume, percentVolume(RingPercent))
        : output.volume;
    return ring;
}

bool ringSetVolume(const RingChanges::Output &ring)
{
    return ring.ringVolume != ring.userVolume;
}

RingChanges::GiveBack giveBackAtEnd(const RingChanges::Output &ring, const RingChanges::OutputNow &now)
{
    RingChanges::GiveBack back;
    back.volume = ringSetVolume(ring) && RingChanges::sameVolume(now.volume, ring.ringVolume);
    back.mute = ring.userMuted && !now.muted;
    return back;
}

} // namespace OutputRules
