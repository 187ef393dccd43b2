// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/alarm/RingChanges.h"

#include <algorithm>
#include <charconv>

namespace RingChanges {

namespace {

constexpr std::string_view Header = "tovaro ring changes 1";
constexpr char Hex[] = "0123456789abcdef";

// The words of one line, split at single spaces; empty words are kept (and
// so refused by whoever reads them).
std::vector<std::string_view> wordsOf(std::string_view line)
{
    std::vector<std::string_view> words;
    for (;;) {
        const std::size_t space = line.find(' ');
        words.push_back(line.substr(0, space));
        if (space == std::string_view::npos)
            return words;
        line.remove_prefix(space + 1);
    }
}

// A decimal number as text() writes it: digits only, no leading zero.
std::optional<std::uint64_t> number(std::string_view word, std::uint64_t max)
{
    if (word.empty() || word.size() > 19 || (word.size() > 1 && word.front() == '0'))
        return std::nullopt;
    if (!std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::string> nameFromHex(std::string_view hex)
{
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * MaxNameBytes)
        return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const char *high = std::find(Hex, Hex + 16, hex[i]);
        const char *low = std::find(Hex, Hex + 16, hex[i + 1]);
        if (high == Hex + 16 || low == Hex + 16)
            return std::nullopt;
        name.push_back(char((high - Hex) * 16 + (low - Hex)));
    }
    if (name.find('\0') != std::string::npos)
        return std::nullopt;
    return name;
}

// "output <name in hex> <user muted: 0|1> <channels> <user's volumes> <ring's volumes>"
std::optional<Output> outputOf(const std::vector<std::string_view> &words)
{
    if (words.size() < 4 || words[0] != "output")
        return std::nullopt;
    Output output;
    const auto name = nameFromHex(words[1]);
    const auto muted = number(words[2], 1);
    const auto channels = number(words[3], MaxChannels);
    if (!name || !muted || !channels || *channels == 0 || words.size() != 4 + 2 * *channels)
        return std::nullopt;
    output.name = *name;
    output.userMuted = *muted == 1;
    for (std::size_t i = 0; i < 2 * *channels; ++i) {
        const auto volume = number(words[4 + i], MaxVolume);
        if (!volume)
            return std::nullopt;
        (i < *channels ? output.userVolume : output.ringVolume).push_back(std::uint32_t(*volume));
    }
    return output;
}

} // namespace

bool sameVolume(const Volume &a, const Volume &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::max(a[i], b[i]) - std::min(a[i], b[i]) > VolumeSlack)
            return false;
    }
    return true;
}

std::string text(const Changes &changes)
{
    std::string out(Header);
    out += "\npid " + std::to_string(changes.pid) + '\n';
    for (const Output &output : changes.outputs) {
        out += "output ";
        for (const unsigned char c : output.name) {
            out += Hex[c / 16];
            out += Hex[c % 16];
        }
        out += output.userMuted ? " 1 " : " 0 ";
        out += std::to_string(output.userVolume.size());
        for (const Volume *volume : {&output.userVolume, &output.ringVolume}) {
            for (const std::uint32_t value : *volume)
                out += ' ' + std::to_string(value);
        }
        out += '\n';
    }
    return out;
}

std::optional<Changes> parse(std::string_view text)
{
    if (text.size() > MaxTextBytes || text.empty() || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines.size() > 2 + MaxOutputs || lines[0] != Header)
        return std::nullopt;
    const std::vector<std::string_view> pid = wordsOf(lines[1]);
    Changes changes;
    if (pid.size() != 2 || pid[0] != "pid")
        return std::nullopt;
    const auto pidValue = number(pid[1], 0x7fffffff);
    if (!pidValue || *pidValue == 0)
        return std::nullopt;
    changes.pid = long(*pidValue);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const auto output = outputOf(wordsOf(lines[i]));
        if (!output)
            return std::nullopt;
        changes.outputs.push_back(*output);
    }
    return changes;
}

GiveBack giveBack(const Output &ring, const OutputNow &now)
{
    // The ring left it unmuted, at the ring's volume: anything else is the user's doing.
    if (now.muted || !sameVolume(now.volume, ring.ringVolume))
        return {};
    return {!sameVolume(ring.userVolume, ring.ringVolume), ring.userMuted};
}

} // namespace RingChanges
