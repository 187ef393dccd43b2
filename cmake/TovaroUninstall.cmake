# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what `make install` puts under PREFIX, and nothing else: the files
# are known by name (TovaroFiles), never read from a list, and the user's
# settings file stays.
#   cmake -DPREFIX=<prefix> -P TovaroUninstall.cmake
#
# Refused, before anything is removed, when the program's folder or one of
# those files belongs to another user or can be written by others: such an
# install is not the user's to remove, and what stands there may not be
# what Tovaro put there.

cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TovaroFiles.cmake)

if(NOT PREFIX)
    message(FATAL_ERROR "Say which prefix to remove Tovaro from: -DPREFIX=<prefix>")
endif()
set(_dir "${PREFIX}/lib/tovaro")
tovaro_user(_uid _private_gid)
tovaro_installed_files("${PREFIX}" _files)
# A list of files that earlier installs left: removed, never read.
list(APPEND _files "${_dir}/installed-files")

tovaro_owner_problem("${_dir}" "owned folder" "${_uid}" "${_private_gid}" _problems)
tovaro_files_problems(_file_problems "${_uid}" "${_private_gid}" "${PREFIX}/bin/tovaro;${_dir}/installed-files" ${_files})
list(APPEND _problems ${_file_problems})
list(REMOVE_ITEM _problems "")
if(_problems)
    list(JOIN _problems "\n  " _problems)
    message(FATAL_ERROR "Not removing Tovaro from ${PREFIX}: it is not yours alone:\n  ${_problems}")
endif()

# The link in bin/ only when it is the one the install makes.
if(IS_SYMLINK "${PREFIX}/bin/tovaro")
    file(READ_SYMLINK "${PREFIX}/bin/tovaro" _to)
    if(NOT _to STREQUAL "../lib/tovaro/tovaro")
        message(STATUS "Kept ${PREFIX}/bin/tovaro: it leads to ${_to}, not to this install")
        list(REMOVE_ITEM _files "${PREFIX}/bin/tovaro")
    endif()
elseif(EXISTS "${PREFIX}/bin/tovaro")
    message(STATUS "Kept ${PREFIX}/bin/tovaro: it is no link to this install")
    list(REMOVE_ITEM _files "${PREFIX}/bin/tovaro")
endif()

# The entry that starts Tovaro at login, when it starts this install; the
# systemd user unit, when it runs this install's program, and the link that
# enables it, when it leads to that unit.
tovaro_config_home(_config)
if(NOT _config STREQUAL "")
    set(_autostart "${_config}/autostart/${TOVARO_APP_ID}.desktop")
    if(NOT IS_SYMLINK "${_autostart}" AND EXISTS "${_autostart}")
        tovaro_owner_problem("${_autostart}" "file" "${_uid}" "${_private_gid}" _problem)
        tovaro_desktop_exec("${PREFIX}/bin/tovaro" _want)
        file(STRINGS "${_autostart}" _exec REGEX "^Exec=" LIMIT_COUNT 1 LIMIT_INPUT 65536)
        if("${_problem}" STREQUAL "" AND "${_exec}" STREQUAL "Exec=${_want}")
            list(APPEND _files "${_autostart}")
        endif()
    endif()
    tovaro_unit_paths("${_config}" _unit _link)
    set(_ours FALSE)
    if(NOT IS_SYMLINK "${_unit}" AND EXISTS "${_unit}")
        tovaro_owner_problem("${_unit}" "file" "${_uid}" "${_private_gid}" _problem)
        tovaro_unit_exec("${PREFIX}/lib/tovaro/tovaro" _want)
        file(STRINGS "${_unit}" _exec REGEX "^ExecStart=" LIMIT_INPUT 65536)
        if("${_problem}" STREQUAL "" AND "${_exec}" STREQUAL "ExecStart=${_want}")
            set(_ours TRUE)
            list(APPEND _files "${_unit}")
        else()
            message(STATUS "Kept ${_unit}: it does not start this install")
        endif()
    endif()
    if(IS_SYMLINK "${_link}")
        file(READ_SYMLINK "${_link}" _to)
        if(_to STREQUAL "${_unit}" AND (_ours OR NOT EXISTS "${_unit}"))
            list(APPEND _files "${_link}")
        endif()
    endif()
endif()

set(_removed FALSE)
foreach(_file IN LISTS _files)
    if(EXISTS "${_file}" OR IS_SYMLINK "${_file}")
        message(STATUS "Removing: ${_file}")
        file(REMOVE "${_file}")
        set(_removed TRUE)
    endif()
endforeach()
if(NOT _removed)
    message(STATUS "Tovaro is not installed under ${PREFIX}: nothing to remove")
endif()

if(IS_DIRECTORY "${_dir}" AND NOT IS_SYMLINK "${_dir}")
    file(GLOB _left "${_dir}/*" "${_dir}/.*")
    if(_left)
        message(STATUS "Kept what Tovaro did not install, such as your settings: ${_left}")
    else()
        execute_process(COMMAND rmdir -- "${_dir}")
    endif()
endif()
