#pragma once

#include <mpv/client.h>

#include <QString>

// libmpv's client functions, looked up when the player first needs them rather
// than bound when the program starts: the window then shows without waiting
// for the dynamic loader to map libmpv and the many libraries it pulls in.
//
// The header gives the functions' types; the library is never linked.
// Loading it twice (two players) maps it once. It is never unloaded: its
// libraries keep threads and exit handlers of their own.
class MpvLibrary
{
public:
    // Loads libmpv. Throws AppError when it is missing, or too old for the
    // client API the player was built against.
    MpvLibrary();

    decltype(&::mpv_client_api_version) client_api_version = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_request_event) request_event = nullptr;
    decltype(&::mpv_hook_add) hook_add = nullptr;
    decltype(&::mpv_hook_continue) hook_continue = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_get_property) get_property = nullptr;
    decltype(&::mpv_get_property_string) get_property_string = nullptr;
    decltype(&::mpv_set_property) set_property = nullptr;
    decltype(&::mpv_set_property_string) set_property_string = nullptr;
    decltype(&::mpv_free) free = nullptr;

    // mpv's text for an error code.
    QString errorText(int error) const;
};
