# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every file under SOURCE_DIR (the program's src/) includes only
# headers of its own library and of the libraries it links, never one above
# it, and that the faces and the core include Qt Core alone:
#
#   cmake -DSOURCE_DIR=<src> -DQT_CORE_HEADERS=<QtCore's include folder> -P CheckLayers.cmake
#
# Fails with one line per include that breaks the rule.

cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${SOURCE_DIR}" OR NOT IS_DIRECTORY "${QT_CORE_HEADERS}")
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -DQT_CORE_HEADERS=<QtCore's headers> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

# Each library, by its folder, and the libraries whose headers it may
# include: its own and those below it that it links.
set(may_include_services services)
set(may_include_core services core)
set(may_include_media services core media)
set(may_include_platform services core platform)
set(may_include_ui services core ui)
set(may_include_app services core media platform ui app)
set(qt_core_only services core)

# The library a path under src/ (a file, or what an include names) belongs
# to; empty for one that is no library's.
function(library_of path out)
    if(path MATCHES "^core/services/")
        set(${out} services PARENT_SCOPE)
    elseif(path MATCHES "^(core|media|platform|ui|app)/")
        set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT files)
set(broken "")
foreach(file IN LISTS files)
    library_of("${file}" own)
    if(own STREQUAL "")
        continue()
    endif()
    file(STRINGS "${SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
            continue()
        endif()
        set(header "${CMAKE_MATCH_1}")
        library_of("${header}" theirs)
        if(NOT theirs STREQUAL "" AND NOT theirs IN_LIST may_include_${own})
            list(APPEND broken "${file}: ${own} includes ${header}, a header of ${theirs}")
        endif()
        if(own IN_LIST qt_core_only AND header MATCHES "^Q")
            if(header MATCHES "^(Qt[A-Za-z]+)/")
                set(qt_module "${CMAKE_MATCH_1}")
            elseif(EXISTS "${QT_CORE_HEADERS}/${header}")
                set(qt_module QtCore)
            else()
                set(qt_module "another Qt module")
            endif()
            if(NOT qt_module STREQUAL "QtCore")
                list(APPEND broken "${file}: ${own} is Qt Core only, but includes ${header} (${qt_module})")
            endif()
        endif()
    endforeach()
endforeach()

if(broken)
    foreach(line IN LISTS broken)
        message(NOTICE "src/${line}")
    endforeach()
    list(LENGTH broken count)
    message(FATAL_ERROR "${count} includes cross the libraries' layers")
endif()
list(LENGTH files count)
message(STATUS "${count} files, each includes only its own library and those below it")
