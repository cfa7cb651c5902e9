# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DVERSION=x.y.z -DFORMAT=elf|pe -DTOOL=strings|windres -P CheckVersion.cmake
# Fails unless the module file says the project's version where a vendor
# looks for it: on Linux as the text "Cloth x.y.z" that `strings` finds in
# the file; on Windows in the version resource (read back with windres),
# whose fixed file and product versions and string table all name it.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "." ";" parts "${VERSION}")
list(LENGTH parts count)
if(NOT count EQUAL 3)
    message(FATAL_ERROR "VERSION must be major.minor.patch, not '${VERSION}'")
endif()
list(JOIN parts ", " numbers)

if(FORMAT STREQUAL "elf")
    execute_process(COMMAND ${TOOL} -a ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${TOOL} failed on ${MODULE}")
    endif()
    string(REGEX MATCHALL "(^|\n)Cloth [0-9]+\\.[0-9]+\\.[0-9]+(\n|$)" found "${out}")
    string(REGEX REPLACE "\n" "" found "${found}")
    if(NOT found STREQUAL "Cloth ${VERSION}")
        message(FATAL_ERROR "version texts in ${MODULE}: '${found}', expected exactly 'Cloth ${VERSION}'")
    endif()
    message(STATUS "${MODULE} says 'Cloth ${VERSION}'")
    return()
endif()

execute_process(COMMAND ${TOOL} --input-format=coff --output-format=rc -i ${MODULE} OUTPUT_VARIABLE out
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} cannot read the resources of ${MODULE}: ${err}")
endif()
string(REGEX REPLACE "[ \t]+" " " flat "${out}")
set(expected
    "FILEVERSION ${numbers}, 0"
    "PRODUCTVERSION ${numbers}, 0"
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"ProductName\", \"Cloth\""
    "VALUE \"InternalName\", \"Cloth\""
    "VALUE \"OriginalFilename\", \"Cloth.kzm\""
    "VALUE \"FileDescription\", \""
    "VALUE \"LegalCopyright\", \"Copyright")
foreach(line IN LISTS expected)
    string(FIND "${flat}" "${line}" at)
    if(at LESS 0)
        message(FATAL_ERROR "the version resource of ${MODULE} lacks '${line}':\n${out}")
    endif()
endforeach()
message(STATUS "${MODULE}: version resource says ${VERSION}")
