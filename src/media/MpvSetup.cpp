// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MpvSetup.h"

namespace {

// mpv as a plain audio engine for one local file at a time.
// clang-format off
constexpr MpvSetup::Option PlayerOptions[] = {
    // Nothing from the user's own mpv set-up, nothing interactive: no config
    // files, no scripts (the built-in ones neither), no key bindings, no
    // terminal, no remembered positions.
    {"config", "no", true},
    {"load-scripts", "no", true},
    {"osc", "no", false},
    {"ytdl", "no", false},
    {"load-stats-overlay", "no", false},
    {"load-osd-console", "no", false},
    {"load-auto-profiles", "no", false},
    {"input-default-bindings", "no", false},
    {"input-vo-keyboard", "no", false},
    {"input-terminal", "no", false},
    {"terminal", "no", false},
    {"resume-playback", "no", false},
    {"save-position-on-quit", "no", false},
    // Sound only. PulseAudio (or PipeWire's PulseAudio server) first, so that
    // mpv does not probe other sound systems on every start.
    {"vid", "no", true},
    {"vo", "null", false},
    {"sid", "no", false},
    {"audio-display", "no", false},
    {"ao", "pulse,alsa,", false},
    {"audio-client-name", "Tovaro", false},
    // No files beside the song itself.
    {"audio-file-auto", "no", false},
    {"sub-auto", "no", false},
    {"cover-art-auto", "no", false},
    // The song file and nothing it points to. mpv's own playlist reader is
    // never used (only FFmpeg's demuxers are); a file may not open another
    // (HLS lists, concat files, references in containers); FFmpeg may use no
    // protocol but local files; and mpv plays no playlist entry it deems unsafe.
    // On top of these, the player's on_load hook lets no file but its song be
    // loaded.
    {"demuxer", "lavf", true},
    {"access-references", "no", true},
    {"demuxer-lavf-o", "protocol_whitelist=file", true},
    {"stream-lavf-o", "protocol_whitelist=file", true},
    {"load-unsafe-playlists", "no", true},
    // A song loads paused and, having played to its end, stays loaded there,
    // paused, ready to be played again from the start.
    {"idle", "yes", true},
    {"pause", "yes", true},
    {"keep-open", "yes", true},
    {"keep-open-pause", "yes", false},
};
// clang-format on

} // namespace

std::span<const MpvSetup::Option> MpvSetup::options()
{
    return PlayerOptions;
}

std::string MpvSetup::Result::why(const MpvClient &client) const
{
    if (mpv)
        return {};
    if (refused)
        return std::string("option ") + refused->name + '=' + refused->value + ": " + client.error_string(error);
    if (error < 0)
        return client.error_string(error);
    return "mpv could not be created";
}

MpvSetup::Result MpvSetup::start(const MpvClient &client)
{
    return initialize(client, create(client, options(), {}));
}

MpvSetup::Result MpvSetup::create(
    const MpvClient &client, std::span<const Option> options, std::span<const Option> extra)
{
    Result result;
    mpv_handle *mpv = client.create();
    if (!mpv)
        return result;
    for (std::span<const Option> list : {options, extra}) {
        for (const Option &option : list) {
            const int error = client.set_option_string(mpv, option.name, option.value);
            if (error < 0 && option.required) {
                client.terminate_destroy(mpv);
                result.error = error;
                result.refused = &option;
                return result;
            }
        }
    }
    result.mpv = mpv;
    return result;
}

MpvSetup::Result MpvSetup::initialize(const MpvClient &client, Result created)
{
    if (!created.mpv)
        return created;
    const int error = client.initialize(created.mpv);
    if (error < 0) {
        client.terminate_destroy(created.mpv);
        return {nullptr, error, nullptr};
    }
    return created;
}
