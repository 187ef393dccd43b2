# SPDX-License-Identifier: GPL-3.0-or-later
# Runs first at install time: refuses a prefix where the install would not be
# the installing user's alone, and makes the program's folder.
#
# Tovaro writes its settings beside its executable, so it is installed per
# user: under a system-wide prefix such as /usr/local or /opt no other user
# could save their alarm. A prefix outside the user's home is refused unless
# TOVARO_FORCE is set in the environment (make install FORCE=1): for a folder
# outside the home that the installing user owns (a second disk, say); only
# that user can then keep settings there.
#
# In any case, because the program's folder is written at run time and Tovaro
# runs what stands in it, nothing of the install may be another user's:
# <prefix>/lib/tovaro, every file the install would replace, the folders it
# writes into and every folder above the prefix up to / (those may also be
# root's) must belong to the installing user and be writable by nobody else
# (group write passes for the user's own private group; a folder everyone may
# write, such as /tmp, is refused even when sticky). A folder of the install
# may be the user's own link to a folder of the user's own. Otherwise the
# install stops and says which and why.

cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TovaroFiles.cmake)

set(_home "$ENV{HOME}")
set(_per_user FALSE)
if(NOT _home STREQUAL "" AND NOT _home STREQUAL "/")
    file(REAL_PATH "${_home}" _home)
    file(REAL_PATH "${CMAKE_INSTALL_PREFIX}" _prefix)
    cmake_path(IS_PREFIX _home "${_prefix}" NORMALIZE _per_user)
endif()

if(NOT _per_user)
    if("$ENV{TOVARO_FORCE}")
        message(WARNING "Installing Tovaro under ${CMAKE_INSTALL_PREFIX}, outside your home, as asked (FORCE). "
                        "Only you can keep settings there: the folder ${CMAKE_INSTALL_PREFIX}/lib/tovaro is yours "
                        "and nobody else may write it. Each other user installs Tovaro in their own home.")
    else()
        message(FATAL_ERROR
            "Not installing Tovaro under ${CMAKE_INSTALL_PREFIX}: that is outside your home folder ($ENV{HOME}).\n"
            "Tovaro keeps its settings (VeVazer.ini) beside its executable, in ${CMAKE_INSTALL_PREFIX}/lib/tovaro, "
            "a folder that must be yours alone, so a system-wide install would keep nobody's alarm.\n"
            "Install per user with the default prefix ~/.local (make install); each user of this computer "
            "installs in their own home. For a folder outside your home that is yours, insist with: "
            "make install PREFIX=${CMAKE_INSTALL_PREFIX} FORCE=1")
    endif()
endif()

set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
tovaro_user(_uid _private_gid)
tovaro_install_folders("${_root}" _folders)
tovaro_installed_files("${_root}" _files)
# The folders above the prefix too: whoever may rename one could put another
# program where the menu entry and the autostart entry start Tovaro.
tovaro_above_problems("${_root}" "${_uid}" "${_private_gid}" _problems)
foreach(_folder IN LISTS _folders)
    tovaro_owner_problem("${_folder}" "folder" "${_uid}" "${_private_gid}" _problem)
    list(APPEND _problems "${_problem}")
endforeach()
tovaro_owner_problem("${_root}/lib/tovaro" "owned folder" "${_uid}" "${_private_gid}" _problem)
list(APPEND _problems "${_problem}")
tovaro_files_problems(_file_problems "${_uid}" "${_private_gid}" "${_root}/bin/tovaro" ${_files})
list(APPEND _problems ${_file_problems})
list(REMOVE_ITEM _problems "")
if(_problems)
    list(JOIN _problems "\n  " _problems)
    message(FATAL_ERROR
        "Not installing Tovaro under ${CMAKE_INSTALL_PREFIX}: the install must be yours alone, since Tovaro writes "
        "its settings in ${CMAKE_INSTALL_PREFIX}/lib/tovaro and runs what stands there, but\n  ${_problems}\n"
        "Install into a folder of your own (the default ~/.local), or have the owner remove what is in the way.")
endif()

# The program's folder, made by its user with the mode 0755.
if(NOT EXISTS "${_root}/lib/tovaro")
    file(MAKE_DIRECTORY "${_root}/lib/tovaro")
    file(CHMOD "${_root}/lib/tovaro" DIRECTORY_PERMISSIONS
         OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
# Earlier installs kept a list of their files here; nothing reads it any more.
file(REMOVE "${_root}/lib/tovaro/installed-files")
