# Runs first at install time: refuses a prefix outside the user's home.
# Tovaro writes its settings file beside its executable, so under a
# system-wide prefix such as /usr/local or /opt no ordinary user could save
# their alarm. TOVARO_FORCE=1 in the environment installs there anyway.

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
                        "Each user who runs it needs write access to ${CMAKE_INSTALL_PREFIX}/lib/tovaro, "
                        "or their settings are not saved.")
    else()
        message(FATAL_ERROR
            "Not installing Tovaro under ${CMAKE_INSTALL_PREFIX}: that is outside your home folder ($ENV{HOME}).\n"
            "Tovaro keeps its settings (VeVazer.ini) beside its executable, in ${CMAKE_INSTALL_PREFIX}/lib/tovaro, "
            "and users cannot write there under a system-wide prefix, so nobody's alarm would be saved.\n"
            "Install per user with the default prefix ~/.local (make install), or, if every user of it can "
            "write to that folder, insist with: make install PREFIX=${CMAKE_INSTALL_PREFIX} FORCE=1")
    endif()
endif()
