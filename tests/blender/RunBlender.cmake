# SPDX-License-Identifier: MIT
# One Blender test: Blender, headless and with its factory settings, runs
# SCRIPT with the add-on's zip ADDON as its argument. Its user scripts,
# configuration and temporary files live below HOME, emptied first, so a
# run neither reads nor leaves anything elsewhere.
#
#   cmake -DBLENDER=<blender> -DSCRIPT=<test.py> -DADDON=<zip> -DHOME=<folder>
#         [-DHOST=<cloth-host>] [-DEXTRA=<more arguments>] -P RunBlender.cmake
foreach(var BLENDER SCRIPT ADDON HOME)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "RunBlender: -D${var}= is needed")
    endif()
endforeach()
file(REMOVE_RECURSE ${HOME})
file(MAKE_DIRECTORY ${HOME}/scripts ${HOME}/config ${HOME}/tmp)
set(ENV{BLENDER_USER_SCRIPTS} ${HOME}/scripts)
set(ENV{BLENDER_USER_CONFIG} ${HOME}/config)
set(ENV{BLENDER_USER_DATAFILES} ${HOME}/datafiles)
set(ENV{TMPDIR} ${HOME}/tmp)
set(ENV{PYTHONDONTWRITEBYTECODE} 1)
if(HOST)
    set(ENV{CLOTH_HOST_PROGRAM} ${HOST})
endif()
execute_process(COMMAND ${BLENDER} -b --factory-startup --python-exit-code 1 --python ${SCRIPT} -- ${ADDON} ${EXTRA}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Blender with ${SCRIPT} ended with status ${status}")
endif()
