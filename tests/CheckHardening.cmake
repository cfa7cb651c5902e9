# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DFORMAT=elf|pe -DOBJDUMP=... [-DREADELF=...]
#       [-DSOURCE_DIR=... -DBINARY_DIR=...] [-DDEBUG_FILE=OPTIONAL] -P CheckHardening.cmake
# Fails unless the module is in the form it ships in (docs/Releases.md):
# - ELF: full RELRO (a GNU_RELRO segment and BIND_NOW), a stack that is not
#   executable, the stack protector in the code (__stack_chk_fail
#   imported);
# - PE: DllCharacteristics with DYNAMIC_BASE, HIGH_ENTROPY_VA and
#   NX_COMPAT, and no time stamp in the file header;
# - both: no symbol table and no debug sections, a .gnu_debuglink that
#   names Cloth.kzm.debug beside the module with the right checksum, debug
#   information in that file, and neither file naming the source or build
#   folder (when they are given).
# With DEBUG_FILE=OPTIONAL a module without Cloth.kzm.debug beside it (a
# package unpacked without its debug archive, as the packages' verify.sh
# may find it) passes with a debug link that names the file.
cmake_minimum_required(VERSION 3.25)

function(run output)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
                    WORKING_DIRECTORY ${module_dir})
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
    endif()
    set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

function(fail what text)
    message(FATAL_ERROR "${MODULE}: ${what}\n${text}")
endfunction()

cmake_path(GET MODULE PARENT_PATH module_dir)
cmake_path(GET MODULE FILENAME module_name)
set(debug_file ${MODULE}.debug)

if(FORMAT STREQUAL "elf")
    run(segments ${READELF} -lW ${MODULE})
    if(NOT segments MATCHES "\n +GNU_RELRO ")
        fail("no GNU_RELRO segment" "${segments}")
    endif()
    if(NOT segments MATCHES "\n +GNU_STACK +[^\n]* RW +0x")
        fail("no GNU_STACK segment, or its stack is executable" "${segments}")
    endif()
    run(dynamic ${READELF} -dW ${MODULE})
    if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" OR NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
        fail("not bound at load (BIND_NOW)" "${dynamic}")
    endif()
    run(symbols ${READELF} --dyn-syms -W ${MODULE})
    if(NOT symbols MATCHES " UND __stack_chk_fail")
        fail("no stack protector in the code (__stack_chk_fail not imported)" "${symbols}")
    endif()
    run(sections ${READELF} -SW ${MODULE})
    if(sections MATCHES "\\.symtab")
        fail("has a symbol table (.symtab)" "${sections}")
    endif()
elseif(FORMAT STREQUAL "pe")
    run(headers ${OBJDUMP} -p ${MODULE})
    if(NOT headers MATCHES "\nDllCharacteristics[^\n]*\n(\t+[A-Z_]+\n)+")
        fail("no DllCharacteristics" "${headers}")
    endif()
    set(characteristics "${CMAKE_MATCH_0}")
    foreach(flag DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT)
        if(NOT characteristics MATCHES "\t${flag}\n")
            fail("DllCharacteristics lack ${flag}" "${characteristics}")
        endif()
    endforeach()
    if(NOT headers MATCHES "\nTime/Date\t+Thu Jan  1 00:00:00 1970\n")
        fail("has a time stamp: two builds would differ" "${headers}")
    endif()
    run(symbols ${OBJDUMP} -t ${MODULE})
    if(NOT symbols MATCHES "\nno symbols\n")
        fail("has a symbol table" "${symbols}")
    endif()
    run(sections ${OBJDUMP} -h ${MODULE})
else()
    message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

if(sections MATCHES "\\.debug_")
    fail("has debug sections" "${sections}")
endif()
if(NOT sections MATCHES "\\.gnu_debuglink")
    fail("has no .gnu_debuglink" "${sections}")
endif()

# objdump follows the link, looking beside the module first, and takes the
# debug file only if its checksum is the one the link holds.
run(links ${OBJDUMP} -Wk ${module_name})
if(NOT links MATCHES "Separate debug info file: ${module_name}\\.debug\n")
    fail("the debug link does not name ${module_name}.debug" "${links}")
endif()
if(NOT EXISTS ${debug_file})
    if(DEBUG_FILE STREQUAL "OPTIONAL")
        message(STATUS "${MODULE}: stripped and hardened, its debug link names ${module_name}.debug")
        return()
    endif()
    fail("no debug file ${debug_file}" "")
endif()
if(NOT links MATCHES "Found separate debug info file: [^\n]*${module_name}\\.debug\n" OR links MATCHES "CRC does not match")
    fail("the debug link does not lead to ${debug_file} with a matching checksum" "${links}")
endif()
run(debug_sections ${OBJDUMP} -h ${debug_file})
if(NOT debug_sections MATCHES "\\.debug_info" OR NOT debug_sections MATCHES "\\.debug_line")
    fail("${debug_file} holds no debug information" "${debug_sections}")
endif()

# No build path in either file: the source and build folders are "." in
# the debug information.
foreach(file IN ITEMS ${MODULE} ${debug_file})
    file(STRINGS ${file} texts)
    foreach(folder IN ITEMS ${SOURCE_DIR} ${BINARY_DIR})
        string(FIND "${texts}" "${folder}" at)
        if(at GREATER_EQUAL 0)
            string(SUBSTRING "${texts}" ${at} 200 context)
            fail("${file} names the folder ${folder}" "${context}")
        endif()
    endforeach()
endforeach()

message(STATUS "${MODULE}: stripped and hardened, debug information in ${debug_file}")
