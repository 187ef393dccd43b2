// SPDX-License-Identifier: GPL-3.0-or-later
#include "media/MpvLibrary.h"

#include "core/AppError.h"

#include <dlfcn.h>

#ifndef TOVARO_MPV_LIBRARY
#error "TOVARO_MPV_LIBRARY is the full path of the system's libmpv (set by the build)"
#endif

namespace {

// Fills one function pointer of the class from the loaded library. The pointer's type is deduced
// from the member passed in, so nothing checks that the name matches it: a wrong pairing compiles
// and fails only when called.
template<typename Function> void lookUp(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function) {
        throw AppError(QStringLiteral("Cannot start the media player: %1 lacks %2")
                           .arg(QStringLiteral(TOVARO_MPV_LIBRARY), QString::fromLatin1(name)));
    }
}

} // namespace

MpvLibrary::MpvLibrary()
{
    // By its full path: a bare name would be looked up in the folders of
    // LD_LIBRARY_PATH and of any run path, not only in the system's.
    static_assert(TOVARO_MPV_LIBRARY[0] == '/', "libmpv is loaded by its full path");
    // RTLD_NOW resolves the library's undefined functions here, so a broken dependency fails as an
    // AppError, not at some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void *library = ::dlopen(TOVARO_MPV_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Read once into a variable, since dlerror() clears its message when read; it may be null,
        // and the path then stands in.
        const char *why = ::dlerror();
        throw AppError(QStringLiteral("Cannot start the media player: %1")
                           .arg(QString::fromLocal8Bit(why ? why : TOVARO_MPV_LIBRARY)));
    }
    // Looked up ahead of the rest because the version decides whether they are wanted. The major
    // number is in the upper 16 bits: built against 2.1 (0x20001), a library reporting 2.0
    // (0x20000) passes the first test and fails the second.
    lookUp(library, "mpv_client_api_version", client_api_version);
    // Same major version: the functions and events we use are all there.
    if ((client_api_version() >> 16) != (MPV_CLIENT_API_VERSION >> 16)
        || client_api_version() < MPV_CLIENT_API_VERSION) {
        throw AppError(
            QStringLiteral("Cannot start the media player: %1 is too old").arg(QStringLiteral(TOVARO_MPV_LIBRARY)));
    }
    // The first missing name throws, so a constructed object has all of these set.
    lookUp(library, "mpv_create", create);
    lookUp(library, "mpv_initialize", initialize);
    lookUp(library, "mpv_terminate_destroy", terminate_destroy);
    lookUp(library, "mpv_set_option_string", set_option_string);
    lookUp(library, "mpv_error_string", error_string);
    lookUp(library, "mpv_request_event", request_event);
    lookUp(library, "mpv_hook_add", hook_add);
    lookUp(library, "mpv_hook_continue", hook_continue);
    lookUp(library, "mpv_observe_property", observe_property);
    lookUp(library, "mpv_set_wakeup_callback", set_wakeup_callback);
    lookUp(library, "mpv_command", command);
    lookUp(library, "mpv_wait_event", wait_event);
    lookUp(library, "mpv_get_property", get_property);
    lookUp(library, "mpv_get_property_string", get_property_string);
    lookUp(library, "mpv_set_property", set_property);
    lookUp(library, "mpv_set_property_string", set_property_string);
    lookUp(library, "mpv_free", free);
}

QString MpvLibrary::errorText(int error) const
{
    return QString::fromUtf8(error_string(error));
}
