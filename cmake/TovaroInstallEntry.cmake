# SPDX-License-Identifier: GPL-3.0-or-later
# Runs at install time, after the executable is in place: the link in bin/,
# the desktop entry (its Exec line names the installed link), the entry in
# ~/.config/autostart when asked for.

set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_stage "$ENV{DESTDIR}${_prefix}")

# bin/tovaro -> ../lib/tovaro/tovaro: a relative link, so a staged install
# (DESTDIR) points at the right place once moved.
file(MAKE_DIRECTORY "${_stage}/bin")
message(STATUS "Installing: ${_stage}/bin/tovaro -> ../lib/tovaro/tovaro")
file(CREATE_LINK "../lib/tovaro/tovaro" "${_stage}/bin/tovaro" SYMBOLIC)

# The Exec line: the link's full path, since ~/.local/bin is not on every
# user's PATH. A path with blanks or other reserved characters is quoted as
# desktop entries want it, and escaped once more as a string value.
set(_exec "${_prefix}/bin/tovaro")
string(REPLACE "%" "%%" _exec "${_exec}")
if(_exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" _exec "${_exec}")
    string(REPLACE "\"" "\\\"" _exec "${_exec}")
    string(REPLACE "`" "\\`" _exec "${_exec}")
    string(REPLACE "$" "\\$" _exec "${_exec}")
    set(_exec "\"${_exec}\"")
    string(REPLACE "\\" "\\\\" _exec "${_exec}")
endif()
set(TOVARO_DESKTOP_EXEC "${_exec}")
set(_entry "${TOVARO_ENTRY_WORK}/${TOVARO_APP_ID}.desktop")
configure_file("${TOVARO_ENTRY_TEMPLATE}" "${_entry}" @ONLY)
file(INSTALL DESTINATION "${_prefix}/share/applications" TYPE FILE FILES "${_entry}")

if("$ENV{TOVARO_AUTOSTART}")
    if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
        set(_autostart "$ENV{XDG_CONFIG_HOME}/autostart")
    else()
        set(_autostart "$ENV{HOME}/.config/autostart")
    endif()
    file(INSTALL DESTINATION "${_autostart}" TYPE FILE FILES "${_entry}")
endif()
