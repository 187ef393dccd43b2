# SPDX-License-Identifier: GPL-3.0-or-later
# The layer check (CheckLayers.cmake) on small trees of one file each: the
# includes it must let through and those it must refuse.
#
#   cmake -DCHECK=<CheckLayers.cmake> -DQT_CORE_HEADERS=<QtCore's headers> -DWORK_DIR=<scratch folder> -P LayerCases.cmake
cmake_minimum_required(VERSION 3.25)

# file | the line it holds | pass or refused
set(cases
    "app/main.cpp|#include \"ui/DiVado.h\"|pass"
    "app/ProgramServices.h|#include \"platform/DesktopNotices.h\"|pass"
    "ui/DiVado.cpp|#include \"core/services/SongPlayer.h\"|pass"
    "media/MediaPlayer.h|#include \"core/services/SongPlayer.h\"|pass"
    "core/settings/Store.cpp|#include \"core/services/Clock.h\"|pass"
    "core/services/Notices.h|#include <QString>|pass"
    "core/alarm/Ring.cpp|#include <QtCore/QString>|pass"
    "ui/Window.h|#include <QWidget>|pass"
    "ui/Window.h|#include \"app/ProgramServices.h\"|refused"
    "ui/Window.cpp|#include \"media/MediaPlayer.h\"|refused"
    "platform/Notices.h|#include \"ui/FormServices.h\"|refused"
    "platform/Notices.cpp|#include <ui/FormServices.h>|refused"
    "platform/Guard.h|#include \"media/OutputWatch.h\"|refused"
    "media/Player.cpp|#include \"platform/DBusCall.h\"|refused"
    "core/alarm/Ring.h|#include \"media/MediaPlayer.h\"|refused"
    "core/Text.cpp|  #  include \"ui/FormServices.h\"|refused"
    "core/services/Face.h|#include \"core/alarm/AlarmRing.h\"|refused"
    "core/services/Face.h|#include <QWidget>|refused"
    "core/services/Face.h|#include <QtWidgets/QWidget>|refused"
    "core/settings/Store.cpp|#include <QGuiApplication>|refused"
)

set(failed "")
set(n 0)
foreach(row IN LISTS cases)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 file)
    list(GET fields 1 line)
    list(GET fields 2 expected)
    math(EXPR n "${n} + 1")
    set(tree "${WORK_DIR}/case${n}")
    file(REMOVE_RECURSE "${tree}")
    file(WRITE "${tree}/${file}" "// a case\n${line}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${tree} -DQT_CORE_HEADERS=${QT_CORE_HEADERS} -P "${CHECK}"
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE said TIMEOUT 60)
    if(result EQUAL 0)
        set(got pass)
    elseif(said MATCHES "src/${file}: ")
        set(got refused)
    else()
        set(got "failed otherwise (${result}): ${said}")
    endif()
    if(NOT got STREQUAL expected)
        list(APPEND failed "${file} holding '${line}': ${got}, expected ${expected}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

if(failed)
    foreach(line IN LISTS failed)
        message(NOTICE "${line}")
    endforeach()
    message(FATAL_ERROR "the layer check judged cases wrongly")
endif()
message(STATUS "${n} cases judged as expected")
