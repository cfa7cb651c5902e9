# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DFORMAT=elf|pe -DOBJDUMP=... [-DREADELF=...] [-DPDBUTIL=...] [-DSYMBOLIZER=...]
#       [-DSOURCE_DIR=... -DBINARY_DIR=...] [-DDEBUG_FILE=OPTIONAL] -P CheckHardening.cmake
# Fails unless the module is in the form it ships in (docs/Releases.md):
# - ELF: full RELRO (a GNU_RELRO segment and BIND_NOW), a stack that is not
#   executable, the stack protector in the code (__stack_chk_fail
#   imported); no symbol table and no debug sections, a .gnu_debuglink
#   that names Cloth.kzm.debug beside the module with the right checksum,
#   and debug information in that file;
# - PE: DllCharacteristics with DYNAMIC_BASE, HIGH_ENTROPY_VA and
#   NX_COMPAT, no time stamp in the file header, no symbol table and no
#   debug sections; a Debug Directory whose one entry, a CodeView record,
#   names Cloth.pdb without a folder and holds the GUID and age of the
#   Cloth.pdb beside the module (read with llvm-pdbutil, PDBUTIL); that PDB
#   holds the four entry points as public symbols, and llvm-symbolizer
#   (SYMBOLIZER) finds each exported address, through the CodeView record
#   and the PDB, as that entry point in src\Cloth.cpp;
# - both: neither file naming the source or build folder (when they are
#   given).
# With DEBUG_FILE=OPTIONAL a module without its debug file beside it (a
# package unpacked without its debug archive, as the packages' verify.sh
# may find it) passes with a debug link or CodeView record that names the
# file; so does a Windows module whose PDB cannot be read for want of
# llvm-pdbutil and llvm-symbolizer.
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

# No build path in a file: the source and build folders are "." in the
# debug information.
function(check_no_build_path file)
    file(STRINGS ${file} texts)
    foreach(folder IN ITEMS ${SOURCE_DIR} ${BINARY_DIR})
        string(FIND "${texts}" "${folder}" at)
        if(at GREATER_EQUAL 0)
            string(SUBSTRING "${texts}" ${at} 200 context)
            fail("${file} names the folder ${folder}" "${context}")
        endif()
    endforeach()
endfunction()

# The debug file is not there (or cannot be read here): with
# DEBUG_FILE=OPTIONAL the module passes on what it says of the file.
macro(without_debug_file why)
    if(NOT DEBUG_FILE STREQUAL "OPTIONAL")
        fail("${why}" "")
    endif()
    check_no_build_path(${MODULE})
    message(STATUS "${MODULE}: stripped and hardened; ${why}, not checked")
    return()
endmacro()

cmake_path(GET MODULE PARENT_PATH module_dir)
cmake_path(GET MODULE FILENAME module_name)
cmake_path(GET MODULE STEM module_stem)
set(entry_points PluginNameQX7 PluginExecQX71 PluginExecQX72 PluginExecQX73)

if(FORMAT STREQUAL "elf")
    set(debug_file ${MODULE}.debug)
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
    if(sections MATCHES "\\.debug_")
        fail("has debug sections" "${sections}")
    endif()
    if(NOT sections MATCHES "\\.gnu_debuglink")
        fail("has no .gnu_debuglink" "${sections}")
    endif()
    # objdump follows the link, looking beside the module first, and takes
    # the debug file only if its checksum is the one the link holds.
    run(links ${OBJDUMP} -Wk ${module_name})
    if(NOT links MATCHES "Separate debug info file: ${module_name}\\.debug\n")
        fail("the debug link does not name ${module_name}.debug" "${links}")
    endif()
    if(NOT EXISTS ${debug_file})
        without_debug_file("no debug file ${debug_file}")
    endif()
    if(NOT links MATCHES "Found separate debug info file: [^\n]*${module_name}\\.debug\n" OR links MATCHES "CRC does not match")
        fail("the debug link does not lead to ${debug_file} with a matching checksum" "${links}")
    endif()
    run(debug_sections ${OBJDUMP} -h ${debug_file})
    if(NOT debug_sections MATCHES "\\.debug_info" OR NOT debug_sections MATCHES "\\.debug_line")
        fail("${debug_file} holds no debug information" "${debug_sections}")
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
    if(sections MATCHES "\\.debug_" OR sections MATCHES "\\.gnu_debuglink")
        fail("has debug sections or a debug link" "${sections}")
    endif()

    # The Debug Directory: "Type Size Rva Offset", one line per entry, and
    # for a CodeView entry "(format RSDS signature <GUID bytes> age <n> pdb <name>)".
    string(REGEX MATCHALL "\n +[0-9]+ +[A-Za-z]+ [0-9a-f]+ [0-9a-f]+ [0-9a-f]+\n" entries "${headers}")
    list(LENGTH entries count)
    if(NOT count EQUAL 1 OR NOT headers MATCHES "\n +2 +CodeView [^\n]*\n\\(format RSDS signature ([0-9a-f]+) age ([0-9]+) pdb ([^\n]*)\\)\n")
        fail("the Debug Directory holds not exactly one entry, a CodeView record" "${headers}")
    endif()
    set(signature ${CMAKE_MATCH_1})
    set(age ${CMAKE_MATCH_2})
    set(pdb_name "${CMAKE_MATCH_3}")
    if(NOT pdb_name STREQUAL "${module_stem}.pdb")
        fail("the CodeView record names '${pdb_name}', not ${module_stem}.pdb" "")
    endif()
    set(debug_file ${module_dir}/${pdb_name})
    if(NOT EXISTS ${debug_file})
        without_debug_file("no PDB ${debug_file}")
    endif()
    # objdump shows the GUID's 16 bytes with its first three fields as
    # numbers, in the order of the usual {8-4-4-4-12} form.
    string(LENGTH "${signature}" length)
    if(NOT length EQUAL 32)
        fail("the CodeView record's GUID is not 16 bytes: ${signature}" "")
    endif()
    set(guid "")
    foreach(field "0 8" "8 4" "12 4" "16 4" "20 12")
        string(REPLACE " " ";" field "${field}")
        list(GET field 0 start)
        list(GET field 1 count)
        string(SUBSTRING "${signature}" ${start} ${count} part)
        list(APPEND guid ${part})
    endforeach()
    list(JOIN guid "-" guid)
    string(TOUPPER "${guid}" guid)

    foreach(tool PDBUTIL:llvm-pdbutil SYMBOLIZER:llvm-symbolizer)
        string(REPLACE ":" ";" tool "${tool}")
        list(GET tool 0 variable)
        list(GET tool 1 name)
        if(NOT ${variable})
            find_program(${variable} NAMES ${name}-14 ${name})
            if(NOT ${variable})
                without_debug_file("${name} not found to read ${debug_file} (apt-get install llvm-14)")
            endif()
        endif()
    endforeach()
    run(summary ${PDBUTIL} dump -summary -publics ${debug_file})
    if(NOT summary MATCHES "\n +Age: ${age}\n" OR NOT summary MATCHES "\n +GUID: {${guid}}\n")
        string(REGEX MATCH "\n +Age: [^\n]*\n +GUID: [^\n]*" found "${summary}")
        fail("${debug_file} is not the PDB of this module (GUID {${guid}}, age ${age})" "${found}")
    endif()
    if(NOT summary MATCHES "Has Debug Info: true")
        fail("${debug_file} holds no debug information" "${summary}")
    endif()
    foreach(name IN LISTS entry_points)
        if(NOT summary MATCHES "S_PUB32 [^\n]*`${name}`\n +flags = function")
            fail("${debug_file} has no public symbol ${name}" "")
        endif()
    endforeach()

    # As a debugger does: from the module's exported addresses, through its
    # CodeView record, to the PDB beside it, each export's name and its
    # place in src\Cloth.cpp (the outermost of the frames that the
    # symbolizer gives for an address, inlined ones first).
    string(REPLACE "[" "<" table "${headers}")
    string(REPLACE "]" ">" table "${table}")
    if(NOT table MATCHES "\nImageBase\t+([0-9a-f]+)\n")
        fail("no ImageBase" "${headers}")
    endif()
    set(image_base 0x${CMAKE_MATCH_1})
    set(addresses "")
    foreach(name IN LISTS entry_points)
        if(NOT table MATCHES "\n\t< *([0-9]+)> ${name}\n")
            fail("${name} is not in the export name table" "${headers}")
        endif()
        if(NOT table MATCHES "\n\t< *${CMAKE_MATCH_1}> \\+base< *[0-9]+> ([0-9a-f]+) Export RVA\n")
            fail("no export address for ${name}" "${headers}")
        endif()
        math(EXPR address "${image_base} + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
        list(APPEND addresses ${address})
    endforeach()
    run(frames ${SYMBOLIZER} --obj=${MODULE} ${addresses})
    string(REPLACE ";" "," frames "${frames}")
    string(REGEX MATCHALL "[^\n]+\n[^\n]+\n\n" blocks "${frames}\n")
    foreach(name address IN ZIP_LISTS entry_points addresses)
        list(POP_FRONT blocks block)
        string(REGEX MATCH "([^\n]+)\n([^\n]+):[0-9]+:[0-9]+\n\n$" outermost "${block}")
        if(NOT CMAKE_MATCH_1 STREQUAL name OR NOT CMAKE_MATCH_2 STREQUAL "src\\Cloth.cpp")
            fail("the debugger's view of ${name} at ${address} is not ${name} in src\\Cloth.cpp" "${frames}")
        endif()
    endforeach()
else()
    message(FATAL_ERROR "FORMAT must be elf or pe")
endif()

foreach(file IN ITEMS ${MODULE} ${debug_file})
    check_no_build_path(${file})
endforeach()

message(STATUS "${MODULE}: stripped and hardened, debug information in ${debug_file}")
