# Removes what `make install` put under PREFIX, from the list the install
# left there, and nothing else: the user's settings file stays.
#   cmake -DPREFIX=<prefix> -P TovaroUninstall.cmake

if(NOT PREFIX)
    message(FATAL_ERROR "Say which prefix to remove Tovaro from: -DPREFIX=<prefix>")
endif()
set(_dir "${PREFIX}/lib/tovaro")
set(_list "${_dir}/installed-files")
if(NOT EXISTS "${_list}")
    message(STATUS "Tovaro is not installed under ${PREFIX}: nothing to remove")
    return()
endif()

file(STRINGS "${_list}" _files)
foreach(_file IN LISTS _files)
    if(EXISTS "${_file}" OR IS_SYMLINK "${_file}")
        message(STATUS "Removing: ${_file}")
        file(REMOVE "${_file}")
    endif()
endforeach()
file(REMOVE "${_list}")

file(GLOB _left "${_dir}/*")
if(_left)
    message(STATUS "Kept what Tovaro did not install, such as your settings: ${_left}")
else()
    file(REMOVE_RECURSE "${_dir}")
endif()
