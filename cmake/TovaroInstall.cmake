# SPDX-License-Identifier: GPL-3.0-or-later
# Installing Tovaro for one user: `make install`, or `cmake --install build`.
#
#   <prefix>/lib/tovaro/tovaro        the executable, in a folder of its own:
#                                     its settings file VeVazer.ini goes beside it
#   <prefix>/bin/tovaro               a link to it
#   <prefix>/share/applications/org.tovaro.Tovaro.desktop
#   <prefix>/share/icons/hicolor/scalable/apps/org.tovaro.Tovaro.svg
#   <prefix>/share/metainfo/org.tovaro.Tovaro.metainfo.xml
#
# The prefix is ~/.local unless given. The program writes its settings beside
# itself, so a prefix outside the user's home is refused (TovaroPrefixCheck)
# unless TOVARO_FORCE is set in the environment (make install FORCE=1), and
# so is any prefix where the program's folder, a file the install would
# replace or a folder it writes into is not the installing user's alone.
# `make uninstall` (TovaroUninstall) removes the same files, known by name
# (TovaroFiles).
# With TOVARO_AUTOSTART set (make install AUTOSTART=1) Tovaro starts at login:
# the desktop entry also goes to ~/.config/autostart, and a systemd user unit
# (~/.config/systemd/user/org.tovaro.Tovaro.service, enabled for
# graphical-session.target) starts it on desktops that run their session
# under systemd, and again after a crash; the entry then stands aside.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT AND NOT "$ENV{HOME}" STREQUAL "")
    set(CMAKE_INSTALL_PREFIX "$ENV{HOME}/.local" CACHE PATH "Where make install puts Tovaro" FORCE)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/TovaroFiles.cmake)

install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TovaroPrefixCheck.cmake)
install(TARGETS tovaro RUNTIME DESTINATION lib/tovaro)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/${TOVARO_APP_ID}.svg
        DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TOVARO_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(CODE "set(TOVARO_APP_ID ${TOVARO_APP_ID})
set(TOVARO_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/${TOVARO_APP_ID}.desktop.in\")
set(TOVARO_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/${TOVARO_APP_ID}.service.in\")
set(TOVARO_ENTRY_WORK \"${CMAKE_CURRENT_BINARY_DIR}/install-entry\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TovaroInstallEntry.cmake)

# `cmake --build build --target uninstall`; `make uninstall` runs the same script.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DPREFIX=${CMAKE_INSTALL_PREFIX} -P ${CMAKE_CURRENT_LIST_DIR}/TovaroUninstall.cmake
    COMMENT "Removing Tovaro from ${CMAKE_INSTALL_PREFIX}")
