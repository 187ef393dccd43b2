// SPDX-License-Identifier: GPL-3.0-or-later
// The ring's changes as their file holds them, on any bytes: parse() takes
// only the text that text() makes, so every text it takes is written back
// byte for byte; and any changes, written, read back the same.

#include "core/alarm/RingChanges.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void fail(const char *what, std::string_view text)
{
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, int(text.size()), text.data());
    std::abort();
}

// Changes made of the bytes: a pid, then outputs of a name, a mute and volumes.
RingChanges::Changes changesOf(const std::uint8_t *data, std::size_t size)
{
    RingChanges::Changes changes;
    changes.pid = 1 + long(size % 0x7ffffffe);
    std::size_t at = 0;
    while (at + 2 <= size && changes.outputs.size() < RingChanges::MaxOutputs) {
        const std::size_t nameBytes = 1 + data[at] % 16;
        const std::size_t channels = 1 + data[at + 1] % RingChanges::MaxChannels;
        at += 2;
        RingChanges::Output output;
        for (std::size_t i = 0; i < nameBytes && at < size; ++i, ++at)
            output.name += char(data[at] == 0 ? 1 : data[at]);
        if (output.name.empty())
            output.name = "x";
        output.userMuted = (channels & 1) != 0;
        for (std::size_t i = 0; i < 2 * channels; ++i) {
            const std::uint32_t value = at < size ? std::uint32_t(data[at++]) * 0x10203U : 0;
            (i < channels ? output.userVolume : output.ringVolume).push_back(value % (RingChanges::MaxVolume + 1));
        }
        changes.outputs.push_back(output);
    }
    return changes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (const auto read = RingChanges::parse(bytes)) {
        if (RingChanges::text(*read) != bytes)
            fail("taken, but not as written", bytes);
    }
    const RingChanges::Changes made = changesOf(data, size);
    const std::string written = RingChanges::text(made);
    const auto back = RingChanges::parse(written);
    if (!back || !(*back == made))
        fail("written, but not read back", written);
    return 0;
}
