# SPDX-License-Identifier: MIT
# Compiles a locale into a folder of the build, so that tests can load it via
# LOCPATH without root and without touching the system's locales.
#   cmake -DLOCALE_DIR=<folder> -DSOURCE=de_DE -DCHARMAP=UTF-8 -DNAME=de_DE.UTF-8 -P MakeLocale.cmake
if(EXISTS ${LOCALE_DIR}/${NAME}/LC_NUMERIC)
    return()
endif()
find_program(LOCALEDEF localedef REQUIRED)
file(MAKE_DIRECTORY ${LOCALE_DIR})
execute_process(COMMAND ${LOCALEDEF} -i ${SOURCE} -f ${CHARMAP} ${LOCALE_DIR}/${NAME} RESULT_VARIABLE result)
# localedef reports warnings with 1; only a missing output is a failure.
if(NOT EXISTS ${LOCALE_DIR}/${NAME}/LC_NUMERIC)
    message(FATAL_ERROR "localedef could not build ${NAME} (exit ${result}); is the locales package installed?")
endif()
