# SPDX-License-Identifier: MIT
# cmake -DBUILD=<build tree> -DSOURCE=<source tree> -DWORK=<scratch folder> -DGENERATOR=...
#       -DEXPECTED_HASH=<16 hex digits> -DVERSION=x.y.z [-DC_COMPILER=...]
#       [-DTOOLCHAIN=<file> -DEMULATOR=<runner> -DDRIVE=Z:] -P CheckMinimalHost.cmake
# The consumer's view of a release: installs the build into a prefix, moves
# that prefix elsewhere (the package must not remember where it was made),
# checks that it holds what a release promises and that find_package(Cloth)
# takes it for 1.x only and refuses it to a build for the other system,
# builds the installed copy of examples/minimal-host against it, runs it and
# compares the hash of the final state with the one recorded. A Windows
# build runs the example under Wine, with the module's path given in the
# form Windows takes (DRIVE before the absolute path).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(staged ${WORK}/staged)
set(prefix ${WORK}/moved)

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${staged} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD} failed")
endif()
file(RENAME ${staged} ${prefix})

# No file of the package or the headers names a folder of the build machine.
file(GLOB_RECURSE package_files ${prefix}/lib/cmake/* ${prefix}/include/*)
if(NOT package_files)
    message(FATAL_ERROR "no package files under ${prefix}")
endif()
foreach(file IN LISTS package_files)
    file(READ ${file} text)
    foreach(folder ${SOURCE} ${BUILD} ${WORK})
        string(FIND "${text}" "${folder}" at)
        if(at GREATER_EQUAL 0)
            message(FATAL_ERROR "${file} names ${folder}: the package is not relocatable")
        endif()
    endforeach()
endforeach()

# What every release holds, on either system.
if(EMULATOR)
    set(module_file bin/Cloth.kzm)
else()
    set(module_file lib/cloth/Cloth.kzm)
endif()
set(doc share/doc/Cloth)
foreach(file ${module_file} include/cloth/ClothPlugin.h include/cloth/ClothVersion.h
             lib/cmake/Cloth/ClothConfig.cmake lib/cmake/Cloth/ClothConfigVersion.cmake
             lib/cmake/Cloth/ClothVersionRules.cmake ${doc}/LICENSE
             ${doc}/THIRD-PARTY-NOTICES ${doc}/CHANGELOG.md ${doc}/SECURITY.md ${doc}/docs/Integrating.md
             ${doc}/examples/minimal-host/CMakeLists.txt ${doc}/examples/minimal-host/minimal_host.c
             ${doc}/examples/minimal-host/cloth.ini)
    if(NOT EXISTS ${prefix}/${file})
        message(FATAL_ERROR "the installed tree lacks ${file}")
    endif()
endforeach()
set(example ${prefix}/${doc}/examples/minimal-host)

# find_package takes the package for any 1.x request up to its own version,
# and for no other major version; and only in a build for the package's own
# system (the probes need no compiler, so the Windows system is only named).
if(EMULATOR)
    set(own_system -DCMAKE_SYSTEM_NAME=Windows)
    set(other_system -DCMAKE_SYSTEM_NAME=Linux)
    set(other_name Linux)
else()
    set(own_system -DCMAKE_SYSTEM_NAME=Linux)
    set(other_system -DCMAKE_SYSTEM_NAME=Windows)
    set(other_name Windows)
endif()
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
math(EXPR next_major "${major} + 1")
file(WRITE ${WORK}/probe/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.16)\nproject(Probe LANGUAGES NONE)\n"
     "find_package(Cloth \${WANT} CONFIG \${MODE})\n"
     "if(Cloth_FOUND)\n  message(STATUS found=1)\nelse()\n  message(STATUS found=0)\nendif()\n")
foreach(request "${major}.0:1" "${VERSION}:1" "${next_major}.0:0")
    string(REPLACE ":" ";" request "${request}")
    list(GET request 0 want)
    list(GET request 1 found)
    file(REMOVE_RECURSE ${WORK}/probe/build)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/probe -B ${WORK}/probe/build -DWANT=${want} -DMODE=QUIET
                            ${own_system} -DCloth_DIR=${prefix}/lib/cmake/Cloth OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT out MATCHES "found=${found}")
        message(FATAL_ERROR "find_package(Cloth ${want}) should give found=${found}:\n${out}")
    endif()
endforeach()
# A build for the other system: refused at find_package, saying why, with a
# version requested or without.
foreach(want "${major}.0" "")
    file(REMOVE_RECURSE ${WORK}/probe/build)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK}/probe -B ${WORK}/probe/build "-DWANT=${want}" -DMODE=REQUIRED
                            ${other_system} -DCloth_DIR=${prefix}/lib/cmake/Cloth OUTPUT_VARIABLE out
                            ERROR_VARIABLE out RESULT_VARIABLE rc)
    string(REGEX REPLACE "[ \n]+" " " flat "${out}")
    if(rc EQUAL 0 OR NOT flat MATCHES "a build for ${other_name} needs the Cloth package for ${other_name}")
        message(FATAL_ERROR "a build for ${other_name} took the package, or was not told why not:\n${out}")
    endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${example} -B ${WORK}/build -G ${GENERATOR}
              -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
if(C_COMPILER)
    list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
if(TOOLCHAIN)
    # A cross toolchain searches its own root for packages only: the
    # package's folder is named outright, as a cross-building host does.
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCloth_DIR=${prefix}/lib/cmake/Cloth)
endif()
execute_process(COMMAND ${configure} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the example against ${prefix} failed:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build OUTPUT_VARIABLE out ERROR_VARIABLE out
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR out MATCHES "warning")
    message(FATAL_ERROR "building the example failed or warned:\n${out}")
endif()

# Natively the example loads the module that find_package named; under Wine
# it is told the paths.
file(GLOB program ${WORK}/build/minimal-host ${WORK}/build/minimal-host.exe)
if(EMULATOR)
    set(run ${EMULATOR} ${program} ${DRIVE}${prefix}/bin/Cloth.kzm ${DRIVE}${example}/cloth.ini)
else()
    set(run ${program})
endif()
execute_process(COMMAND ${run} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the example failed (${rc}):\n${out}${err}")
endif()
foreach(line "module Cloth,51, header version ${VERSION}" "settings K0 20 K1 0.5 C 0.5 T0 400 method 2"
             "state hash ${EXPECTED_HASH}")
    string(FIND "${out}" "${line}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "the example's output lacks '${line}':\n${out}")
    endif()
endforeach()
message(STATUS "minimal-host against the installed package:\n${out}")
