# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DPROGRAM=<test program> -DCASES=<"function:row" list> -P CasesListed.cmake
# Fails unless CASES (tovaro_add_test's) name every function and row the
# QtTest program has, and nothing else: a row added to the program and not
# to CMakeLists.txt would otherwise never run.
execute_process(COMMAND ${PROGRAM} -datatags OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} -datatags failed (${rc})")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line IN LISTS lines)
    # "Class function row" (or "Class function" for one without rows).
    if(line MATCHES "^[^ ]+ ([^ ]+) (.+)$")
        list(APPEND found "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
    elseif(line MATCHES "^[^ ]+ ([^ ]+)$")
        list(APPEND found "${CMAKE_MATCH_1}")
    endif()
endforeach()
set(listed ${CASES})
list(SORT found)
list(SORT listed)
if(NOT found STREQUAL listed)
    message(FATAL_ERROR "the program has:\n  ${found}\nCMakeLists.txt lists:\n  ${listed}")
endif()
