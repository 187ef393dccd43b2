# SPDX-License-Identifier: GPL-3.0-or-later
# Runs at install time, after the executable is in place: the link in bin/,
# the desktop entry (its Exec line names the installed link), the entry in
# ~/.config/autostart and the systemd user unit when asked for.

include(${CMAKE_CURRENT_LIST_DIR}/TovaroFiles.cmake)

set(_prefix "${CMAKE_INSTALL_PREFIX}")
set(_stage "$ENV{DESTDIR}${_prefix}")

# bin/tovaro -> ../lib/tovaro/tovaro: a relative link, so a staged install
# (DESTDIR) points at the right place once moved.
file(MAKE_DIRECTORY "${_stage}/bin")
message(STATUS "Installing: ${_stage}/bin/tovaro -> ../lib/tovaro/tovaro")
file(CREATE_LINK "../lib/tovaro/tovaro" "${_stage}/bin/tovaro" SYMBOLIC)

tovaro_desktop_exec("${_prefix}/bin/tovaro" TOVARO_DESKTOP_EXEC)
set(_entry "${TOVARO_ENTRY_WORK}/${TOVARO_APP_ID}.desktop")
configure_file("${TOVARO_ENTRY_TEMPLATE}" "${_entry}" @ONLY)
file(INSTALL DESTINATION "${_prefix}/share/applications" TYPE FILE FILES "${_entry}")

# At login: the entry in the autostart folder for desktops that read it, and
# a systemd user unit for sessions that start graphical-session.target (GNOME
# and Plasma do), which starts Tovaro again after a crash. Where the unit
# runs, the entry stands aside, so that one session never starts two:
# systemd's xdg-autostart generator skips an entry with X-systemd-skip=true,
# and gnome-session one with X-GNOME-HiddenUnderSystemd=true when its session
# runs under systemd.
if("$ENV{TOVARO_AUTOSTART}")
    tovaro_config_home(_config)
    if(_config STREQUAL "")
        message(FATAL_ERROR "Cannot tell where to put the entry that starts Tovaro at login: neither HOME nor XDG_CONFIG_HOME is set")
    endif()
    tovaro_unit_exec("${_prefix}/lib/tovaro/tovaro" TOVARO_UNIT_EXEC)
    file(READ "${_entry}" _text)
    if(TOVARO_UNIT_EXEC STREQUAL "")
        message(WARNING "Not installing Tovaro's systemd user unit: systemd cannot start a program whose path holds "
                        "a quote, an apostrophe, a backslash or a control character (${_prefix}/lib/tovaro/tovaro). "
                        "The autostart entry starts Tovaro at login, but nothing starts it again after a crash.")
    else()
        string(APPEND _text "X-systemd-skip=true\nX-GNOME-HiddenUnderSystemd=true\n")
    endif()
    set(_autostart_entry "${TOVARO_ENTRY_WORK}/autostart/${TOVARO_APP_ID}.desktop")
    file(WRITE "${_autostart_entry}" "${_text}")
    file(INSTALL DESTINATION "${_config}/autostart" TYPE FILE FILES "${_autostart_entry}")
    if(TOVARO_UNIT_EXEC STREQUAL "")
        return()
    endif()

    set(_unit_file "${TOVARO_ENTRY_WORK}/${TOVARO_APP_ID}.service")
    configure_file("${TOVARO_UNIT_TEMPLATE}" "${_unit_file}" @ONLY)
    tovaro_unit_paths("${_config}" _unit _link)
    tovaro_user(_uid _private_gid)
    tovaro_files_problems(_problems "${_uid}" "${_private_gid}" "${_link}" "${_unit}" "${_link}")
    if(_problems)
        list(JOIN _problems "\n  " _problems)
        message(FATAL_ERROR "Not installing Tovaro's systemd user unit: it is not yours alone:\n  ${_problems}")
    endif()
    cmake_path(GET _unit PARENT_PATH _unit_dir)
    file(INSTALL DESTINATION "${_unit_dir}" TYPE FILE FILES "${_unit_file}")
    # Enabled as `systemctl --user enable` would enable it, with no manager
    # needed now: a link in the target's .wants folder, to the unit's full path.
    cmake_path(GET _link PARENT_PATH _wants)
    file(MAKE_DIRECTORY "${_wants}")
    message(STATUS "Installing: ${_link} -> ${_unit}")
    file(REMOVE "${_link}")
    file(CREATE_LINK "${_unit}" "${_link}" SYMBOLIC)
endif()
