# SPDX-License-Identifier: GPL-3.0-or-later
# What an install of Tovaro consists of under a prefix, and who may own it;
# shared by the install (TovaroPrefixCheck, TovaroInstallEntry) and
# `make uninstall` (TovaroUninstall). Runs in script mode.
#
# The program keeps its settings beside itself, so <prefix>/lib/tovaro is
# written whenever it runs: that folder, and every file of the install, must
# belong to the user who installs (and runs) it and be writable by nobody
# else, by its mode or by its access ACL. Otherwise another user could put a
# plugin or a new `tovaro` there, and run their code as this user.

cmake_policy(VERSION 3.25)

set(TOVARO_APP_ID org.tovaro.Tovaro)

# The files an install puts under `root` (the prefix, or DESTDIR and prefix),
# in `out`. The entry in ~/.config/autostart is not among them.
function(tovaro_installed_files root out)
    set(${out}
        "${root}/lib/tovaro/tovaro"
        "${root}/bin/tovaro"
        "${root}/share/applications/${TOVARO_APP_ID}.desktop"
        "${root}/share/icons/hicolor/scalable/apps/${TOVARO_APP_ID}.svg"
        "${root}/share/metainfo/${TOVARO_APP_ID}.metainfo.xml"
        PARENT_SCOPE)
endfunction()

# The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), where
# the entry that starts Tovaro at login and its systemd user unit go; in
# `out`, "" when neither is set.
function(tovaro_config_home out)
    if(NOT "$ENV{XDG_CONFIG_HOME}" STREQUAL "")
        set(${out} "$ENV{XDG_CONFIG_HOME}" PARENT_SCOPE)
    elseif(NOT "$ENV{HOME}" STREQUAL "")
        set(${out} "$ENV{HOME}/.config" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# The systemd user unit that starts Tovaro with the desktop, and the link
# that enables it (as `systemctl --user enable` makes it), below `config`.
function(tovaro_unit_paths config unit link)
    set(${unit} "${config}/systemd/user/${TOVARO_APP_ID}.service" PARENT_SCOPE)
    set(${link} "${config}/systemd/user/graphical-session.target.wants/${TOVARO_APP_ID}.service" PARENT_SCOPE)
endfunction()

# The Exec= value of a desktop entry that runs `program`: its full path,
# since ~/.local/bin is not on every user's PATH. A path with blanks or other
# reserved characters is quoted as desktop entries want it, and escaped once
# more as a string value.
function(tovaro_desktop_exec program out)
    set(_exec "${program}")
    string(REPLACE "%" "%%" _exec "${_exec}")
    if(_exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
        string(REPLACE "\\" "\\\\" _exec "${_exec}")
        string(REPLACE "\"" "\\\"" _exec "${_exec}")
        string(REPLACE "`" "\\`" _exec "${_exec}")
        string(REPLACE "$" "\\$" _exec "${_exec}")
        set(_exec "\"${_exec}\"")
        string(REPLACE "\\" "\\\\" _exec "${_exec}")
    endif()
    set(${out} "${_exec}" PARENT_SCOPE)
endfunction()

# The ExecStart= value that runs `program`, in `out`: one word, quoted, the
# specifier character % doubled (systemd expands no variables in the
# program's path, so a $ stays as it is); "" when systemd cannot start a
# program of that path at all (it refuses one holding a quote, an
# apostrophe, a backslash or a control character).
function(tovaro_unit_exec program out)
    set(${out} "" PARENT_SCOPE)
    string(ASCII 1 _first)
    string(ASCII 31 _last)
    string(ASCII 127 _delete)
    if(program MATCHES "[\"'\\\\]" OR program MATCHES "[${_first}-${_last}${_delete}]")
        return()
    endif()
    string(REPLACE "%" "%%" _exec "${program}")
    set(${out} "\"${_exec}\"" PARENT_SCOPE)
endfunction()

# The folders an install writes into, below `root` (lib/tovaro aside).
function(tovaro_install_folders root out)
    set(${out}
        "${root}" "${root}/lib" "${root}/bin" "${root}/share" "${root}/share/applications" "${root}/share/icons"
        "${root}/share/icons/hicolor" "${root}/share/icons/hicolor/scalable"
        "${root}/share/icons/hicolor/scalable/apps" "${root}/share/metainfo"
        PARENT_SCOPE)
endfunction()

# The user running this, as a number, in `out`; in `private_gid` the user's
# own group (named as the user, with no other member: many systems give each
# user one, and a umask of 002), or "" when the user has none.
function(tovaro_user out private_gid)
    execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT _uid MATCHES "^[0-9]+$")
        message(FATAL_ERROR "Cannot tell which user runs this (id -u failed)")
    endif()
    set(${out} "${_uid}" PARENT_SCOPE)
    set(${private_gid} "" PARENT_SCOPE)
    execute_process(COMMAND id -un OUTPUT_VARIABLE _user OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND id -g OUTPUT_VARIABLE _gid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND getent group "${_gid}" OUTPUT_VARIABLE _group OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE _rc)
    if(_rc EQUAL 0 AND NOT _user STREQUAL "" AND _group MATCHES "^([^:]*):[^:]*:([0-9]+):(.*)$")
        if("${CMAKE_MATCH_1}" STREQUAL "${_user}" AND "${CMAKE_MATCH_2}" STREQUAL "${_gid}"
           AND ("${CMAKE_MATCH_3}" STREQUAL "" OR "${CMAKE_MATCH_3}" STREQUAL "${_user}"))
            set(${private_gid} "${_gid}" PARENT_SCOPE)
        endif()
    endif()
endfunction()

# What stands at `path`, never following a link: sets <prefix>_EXISTS,
# _UID, _GID, _MODE (octal digits, as 2775) and _KIND ("directory", "regular file",
# "symbolic link", ...).
function(tovaro_stat path prefix)
    set(${prefix}_EXISTS FALSE PARENT_SCOPE)
    if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
        return()
    endif()
    execute_process(COMMAND stat -c "%u|%g|%a|%F" -- "${path}"
        OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT _out MATCHES "^([0-9]+)\\|([0-9]+)\\|([0-7]+)\\|(.*)$")
        return()
    endif()
    set(${prefix}_EXISTS TRUE PARENT_SCOPE)
    set(${prefix}_UID "${CMAKE_MATCH_1}" PARENT_SCOPE)
    set(${prefix}_GID "${CMAKE_MATCH_2}" PARENT_SCOPE)
    set(${prefix}_MODE "${CMAKE_MATCH_3}" PARENT_SCOPE)
    set(_kind "${CMAKE_MATCH_4}")
    string(REPLACE "regular empty file" "regular file" _kind "${_kind}")
    set(${prefix}_KIND "${_kind}" PARENT_SCOPE)
endfunction()

# Whether an octal mode lets others write, or the group when `group_ok` is false.
function(tovaro_shared_write mode group_ok out)
    string(LENGTH "${mode}" _length)
    math(EXPR _group "${_length} - 2")
    math(EXPR _other "${_length} - 1")
    set(_digits "")
    if(_other GREATER_EQUAL 0)
        string(SUBSTRING "${mode}" ${_other} 1 _digits)
    endif()
    if(_group GREATER_EQUAL 0 AND NOT group_ok)
        string(SUBSTRING "${mode}" ${_group} 1 _digit)
        string(APPEND _digits "${_digit}")
    endif()
    set(${out} FALSE PARENT_SCOPE)
    if(_digits MATCHES "[2367]")
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Who may write `path` (no link, of the group `gid`) by its access ACL, in
# `out`: "" when it has none beyond its mode (the mode then says all),
# "others" when the ACL lets anyone but the user `uid`, root or the group
# `private_gid` write, "ours"
# when it lets nobody else; otherwise why the ACL could not be read. With an
# ACL the mode's group bits are its mask: an entry for a named user or group,
# and the owning group's, writes only when the mask lets it. getfacl (the
# package acl) reads it; without getfacl, a file that `ls` marks as having an
# ACL ("+" after its mode) cannot be judged.
function(tovaro_acl_write path uid private_gid gid out)
    set(${out} "" PARENT_SCOPE)
    find_program(_getfacl getfacl NO_CACHE)
    if(NOT _getfacl)
        execute_process(COMMAND ls -ld -- "${path}" OUTPUT_VARIABLE _listed ERROR_QUIET RESULT_VARIABLE _rc
            TIMEOUT 30)
        if(NOT _rc EQUAL 0 OR NOT _listed MATCHES "^[-a-zA-Z]([-rwxsStT]+)([+.]?) ")
            set(${out} "${path} could not be listed (ls -ld)" PARENT_SCOPE)
        elseif(CMAKE_MATCH_2 STREQUAL "+")
            set(${out} "${path} has an access list (ACL), which cannot be read without getfacl (the package acl)"
                PARENT_SCOPE)
        endif()
        return()
    endif()
    execute_process(COMMAND "${_getfacl}" --access --numeric --omit-header --no-effective --absolute-names
                            -- "${path}"
        OUTPUT_VARIABLE _acl ERROR_VARIABLE _error RESULT_VARIABLE _rc TIMEOUT 30)
    string(STRIP "${_error}" _error)
    if(NOT _rc EQUAL 0)
        set(${out} "the access list (ACL) of ${path} could not be read (getfacl: ${_rc} ${_error})" PARENT_SCOPE)
        return()
    endif()
    # The lines "user::rwx", "user:1000:rwx", "group::r-x", "group:100:rwx",
    # "mask::r-x", "other::r-x", each once but the named ones.
    string(REGEX REPLACE "\n+$" "" _acl "${_acl}")
    string(REPLACE ";" "\\;" _acl "${_acl}")
    string(REPLACE "\n" ";" _lines "${_acl}")
    set(_mask "")
    set(_base "")
    set(_writers "")
    foreach(_line IN LISTS _lines)
        if(NOT _line MATCHES "^(user|group|mask|other):([0-9]*):([-r][-w][-x])$")
            set(${out} "the access list (ACL) of ${path} could not be read (getfacl: \"${_line}\")" PARENT_SCOPE)
            return()
        endif()
        set(_tag "${CMAKE_MATCH_1}")
        set(_id "${CMAKE_MATCH_2}")
        set(_perm "${CMAKE_MATCH_3}")
        if(_id STREQUAL "")
            if(_tag IN_LIST _base)
                set(${out} "the access list (ACL) of ${path} could not be read (getfacl: two ${_tag} lines)"
                    PARENT_SCOPE)
                return()
            endif()
            list(APPEND _base "${_tag}")
        elseif(_tag MATCHES "mask|other")
            set(${out} "the access list (ACL) of ${path} could not be read (getfacl: \"${_line}\")" PARENT_SCOPE)
            return()
        endif()
        if(_tag STREQUAL "mask")
            set(_mask "${_perm}")
        elseif(_perm MATCHES "w")
            list(APPEND _writers "${_tag}:${_id}")
        endif()
    endforeach()
    foreach(_tag user group other)
        if(NOT _tag IN_LIST _base)
            set(${out} "the access list (ACL) of ${path} could not be read (getfacl: no ${_tag} line)"
                PARENT_SCOPE)
            return()
        endif()
    endforeach()
    if(_mask STREQUAL "" AND _lines MATCHES "(user|group):[0-9]")
        set(_mask "rwx")
    elseif(_mask STREQUAL "")
        return() # the mode's bits alone
    endif()
    # The owner (user::) is the user or root, checked before.
    set(_others FALSE)
    foreach(_writer IN LISTS _writers)
        if(_writer STREQUAL "other:")
            set(_others TRUE)
        elseif(NOT _mask MATCHES "w" OR _writer STREQUAL "user:")
            continue()
        elseif(_writer MATCHES "^user:([0-9]+)$")
            if(NOT CMAKE_MATCH_1 STREQUAL "${uid}" AND NOT CMAKE_MATCH_1 STREQUAL "0")
                set(_others TRUE)
            endif()
        elseif(_writer MATCHES "^group:([0-9]*)$")
            set(_group "${CMAKE_MATCH_1}")
            if(_group STREQUAL "")
                set(_group "${gid}")
            endif()
            if(private_gid STREQUAL "" OR NOT _group STREQUAL "${private_gid}")
                set(_others TRUE)
            endif()
        endif()
    endforeach()
    if(_others)
        set(${out} "others" PARENT_SCOPE)
    else()
        set(${out} "ours" PARENT_SCOPE)
    endif()
endfunction()

# The problems (tovaro_owner_problem) of the files named after `links`, each
# a "file" but those in the list `links`, which may be links; in `out`, a list
# (empty when there are none).
function(tovaro_files_problems out uid private_gid links)
    set(_problems "")
    foreach(_file IN LISTS ARGN)
        set(_what "file")
        if(_file IN_LIST links)
            set(_what "link")
        endif()
        tovaro_owner_problem("${_file}" "${_what}" "${uid}" "${private_gid}" _problem)
        list(APPEND _problems "${_problem}")
    endforeach()
    list(REMOVE_ITEM _problems "")
    set(${out} "${_problems}" PARENT_SCOPE)
endfunction()

# Why `path` may not be used as part of this user's install, or "" when it
# may (also when it does not exist). `what` is "folder", "owned folder" (the
# program's folder: the user's own, root's is not enough), "file" or "link".
# Group write is let pass only for the user's private group (tovaro_user);
# an access ACL counts as the mode does (tovaro_acl_write), with the same
# message.
# A folder may be a link that the user made to a folder of the user's own
# (as a dotfile manager makes ~/.local/share/applications): then the folder
# it leads to, and every folder above that, are checked instead.
function(tovaro_owner_problem path what uid private_gid out)
    set(${out} "" PARENT_SCOPE)
    tovaro_stat("${path}" _st)
    if(NOT _st_EXISTS)
        return()
    endif()
    if(what MATCHES "folder" AND _st_KIND STREQUAL "symbolic link")
        if(NOT "${_st_UID}" STREQUAL "${uid}")
            set(${out} "${path} is a link of another user (uid ${_st_UID}), where Tovaro puts a folder" PARENT_SCOPE)
            return()
        endif()
        file(REAL_PATH "${path}" _target)
        tovaro_stat("${_target}" _to)
        if(NOT _to_EXISTS OR NOT _to_KIND STREQUAL "directory")
            set(${out} "${path} is a link to ${_target}, which is no folder" PARENT_SCOPE)
            return()
        endif()
        if(NOT "${_to_UID}" STREQUAL "${uid}")
            set(${out} "${path} is a link to ${_target}, which belongs to another user (uid ${_to_UID})" PARENT_SCOPE)
            return()
        endif()
        tovaro_owner_problem("${_target}" "owned folder" "${uid}" "${private_gid}" _problem)
        if(_problem STREQUAL "")
            tovaro_above_problems("${_target}" "${uid}" "${private_gid}" _problem)
        endif()
        if(NOT _problem STREQUAL "")
            set(${out} "${path} is a link to ${_target}, and ${_problem}" PARENT_SCOPE)
        endif()
        return()
    endif()
    if(what MATCHES "folder")
        set(_want "directory")
    elseif(what STREQUAL "link")
        set(_want "symbolic link|regular file")
    else()
        set(_want "regular file")
    endif()
    if(NOT _st_KIND MATCHES "^(${_want})$")
        set(${out} "${path} is a ${_st_KIND}, where Tovaro puts a ${what}" PARENT_SCOPE)
        return()
    endif()
    if(NOT "${_st_UID}" STREQUAL "${uid}" AND NOT ("${what}" STREQUAL "folder" AND "${_st_UID}" STREQUAL "0"))
        set(${out} "${path} belongs to another user (uid ${_st_UID}), not to you (uid ${uid})" PARENT_SCOPE)
        return()
    endif()
    if(NOT _st_KIND STREQUAL "symbolic link")
        set(_group_ok FALSE)
        if(NOT "${private_gid}" STREQUAL "" AND "${_st_GID}" STREQUAL "${private_gid}")
            set(_group_ok TRUE)
        endif()
        tovaro_acl_write("${path}" "${uid}" "${private_gid}" "${_st_GID}" _acl)
        if(_acl STREQUAL "")
            tovaro_shared_write("${_st_MODE}" ${_group_ok} _shared)
        elseif(_acl STREQUAL "others")
            set(_shared TRUE)
        elseif(_acl STREQUAL "ours")
            set(_shared FALSE)
        else()
            set(${out} "${_acl}" PARENT_SCOPE)
            return()
        endif()
        if(_shared)
            set(${out} "${path} can be written by other users (mode ${_st_MODE})" PARENT_SCOPE)
        endif()
    endif()
endfunction()

# Why a folder above `path` would let another user move `path` away or put
# something else in its place, or "" when none would: every folder from `/`
# down to the parent of `path` that exists, through the links on the way
# (each followed where it leads), must be root's or the user's and writable
# by nobody else (group write passes for the user's private group). A folder
# that everyone may write is refused even when it is sticky, as /tmp is:
# another user may have made any name in it first. In `out`, the first such
# folder's problem.
function(tovaro_above_problems path uid private_gid out)
    set(${out} "" PARENT_SCOPE)
    cmake_path(ABSOLUTE_PATH path NORMALIZE OUTPUT_VARIABLE _path)
    cmake_path(GET _path PARENT_PATH _parent)
    # The folders still to walk, from the root down; `_at` is where the walk
    # stands, every folder above it checked.
    string(REGEX REPLACE "^/+" "" _rest "${_parent}")
    string(REPLACE "/" ";" _rest "${_rest}")
    set(_at "/")
    set(_links 0)
    tovaro_owner_problem("/" "folder" "${uid}" "${private_gid}" _problem)
    while(_problem STREQUAL "" AND _rest)
        list(POP_FRONT _rest _name)
        if(_name STREQUAL "" OR _name STREQUAL ".")
            continue()
        elseif(_name STREQUAL "..")
            cmake_path(GET _at PARENT_PATH _at)
            continue()
        endif()
        cmake_path(APPEND _at "${_name}" OUTPUT_VARIABLE _next)
        tovaro_stat("${_next}" _st)
        if(NOT _st_EXISTS)
            break() # made by the install, in a folder checked to be safe
        endif()
        if(_st_KIND STREQUAL "symbolic link")
            if(NOT "${_st_UID}" STREQUAL "${uid}" AND NOT "${_st_UID}" STREQUAL "0")
                set(_problem "${_next} is a link of another user (uid ${_st_UID})")
                break()
            endif()
            math(EXPR _links "${_links} + 1")
            if(_links GREATER 40)
                set(_problem "${_next} leads through too many links")
                break()
            endif()
            # Walked on from where the link leads.
            file(READ_SYMLINK "${_next}" _to)
            if(IS_ABSOLUTE "${_to}")
                set(_at "/")
            endif()
            string(REGEX REPLACE "^/+" "" _to "${_to}")
            string(REPLACE "/" ";" _to "${_to}")
            list(PREPEND _rest ${_to})
            continue()
        endif()
        tovaro_owner_problem("${_next}" "folder" "${uid}" "${private_gid}" _problem)
        set(_at "${_next}")
    endwhile()
    set(${out} "${_problem}" PARENT_SCOPE)
endfunction()
