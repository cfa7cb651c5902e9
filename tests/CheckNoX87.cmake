# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DOBJDUMP=objdump -DFORMAT=elf|pe [-DSYMBOLS=...] [-DPDBUTIL=llvm-pdbutil]
#       -P CheckNoX87.cmake
# Fails if the module's code holds an x87 instruction outside the runtime
# function listed below. The exported calls leave the x87 control word as
# the host set it, which is only right while no x87 instruction runs in them
# (long double, or a libm function that works in x87, would bring some in).
#
# The Windows module links the C runtime's start-up code in, and with it one
# function that uses x87 but that no exported call reaches:
cmake_minimum_required(VERSION 3.25) # IN_LIST
set(runtime_only
    # The MinGW runtime's x87 reset (fninit): called when a thread that the
    # runtime starts begins (the module starts none), from its
    # floating-point fault handler, and in a thread-attach branch that the
    # DLL's TLS callback never takes.
    _fpreset)

# A stripped module names no function in its disassembly: SYMBOLS, its
# separate debug file, holds the symbols: the ELF module's .debug file (its
# symbol table), or the PE module's PDB (its public symbols, read with
# PDBUTIL). Each instruction belongs to the symbol with the highest address
# at or below its own.
function(add_symbol address name)
    string(REGEX REPLACE "^0x" "" address ${address})
    string(LENGTH "${address}" length)
    math(EXPR pad "16 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    set(symbols ${symbols} "${zeros}${address} ${name}" PARENT_SCOPE)
endfunction()
set(symbols "")
if(SYMBOLS)
    # PE symbols count from the start of their section: .text, the first.
    set(text_start 0)
    if(FORMAT STREQUAL "pe")
        execute_process(COMMAND ${OBJDUMP} -h ${MODULE} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR NOT sections MATCHES "\n +0 \\.text +[0-9a-f]+ +([0-9a-f]+) ")
            message(FATAL_ERROR "no .text as the first section of ${MODULE}:\n${sections}")
        endif()
        set(text_start 0x${CMAKE_MATCH_1})
    endif()
    if(SYMBOLS MATCHES "\\.pdb$")
        if(NOT PDBUTIL)
            find_program(PDBUTIL NAMES llvm-pdbutil-14 llvm-pdbutil REQUIRED)
        endif()
        execute_process(COMMAND ${PDBUTIL} dump -publics ${SYMBOLS} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${PDBUTIL} dump -publics failed on ${SYMBOLS}")
        endif()
        # "S_PUB32 [size = 32] `name`", then "flags = function, addr = 0001:928"
        string(REPLACE ";" "," table "${table}")
        string(REGEX MATCHALL "S_PUB32 [^`\n]*`[^`\n]+`\n +flags = [^\n]*addr = 0001:[0-9]+" records "${table}")
        foreach(record IN LISTS records)
            string(REGEX MATCH "`([^`]+)`\n +flags = [^\n]*addr = 0001:([0-9]+)" parts "${record}")
            math(EXPR address "${text_start} + ${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
            add_symbol(${address} "${CMAKE_MATCH_1}")
        endforeach()
    else()
        execute_process(COMMAND ${OBJDUMP} -t ${SYMBOLS} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "${OBJDUMP} -t failed on ${SYMBOLS}")
        endif()
        string(REPLACE "[" "<" table "${table}")
        string(REPLACE "]" ">" table "${table}")
        string(REPLACE ";" "," table "${table}")
        string(REGEX MATCHALL "[^\n]+" table_lines "${table}")
        foreach(line IN LISTS table_lines)
            # ELF: "address flags section<TAB>size name"; PE: "<n>(sec 1)... 0xoffset name"
            if(line MATCHES "^([0-9a-f]+) [^\t]* \\.text\t[0-9a-f]+ +([^ ]+)$"
               OR line MATCHES "^<[ 0-9]+>\\(sec +1\\)[^\n]* 0x([0-9a-f]+) ([^ ]+)$")
                math(EXPR address "${text_start} + 0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
                add_symbol(${address} "${CMAKE_MATCH_2}")
            endif()
        endforeach()
    endif()
    list(SORT symbols)
    if(NOT symbols)
        message(FATAL_ERROR "no symbols found in ${SYMBOLS}")
    endif()
endif()
function(symbol_at address output)
    string(LENGTH "${address}" length)
    math(EXPR pad "16 - ${length}")
    string(REPEAT "0" ${pad} zeros)
    set(address "${zeros}${address}")
    set(names "")
    set(names_start "")
    foreach(symbol IN LISTS symbols)
        string(SUBSTRING "${symbol}" 0 16 start)
        if(start STRGREATER address)
            break()
        endif()
        if(NOT start STREQUAL names_start)
            set(names "")
            set(names_start ${start})
        endif()
        string(SUBSTRING "${symbol}" 17 -1 name)
        list(APPEND names ${name})
    endforeach()
    # Aliases share an address: a function is known by each of its names.
    list(JOIN names "/" names)
    set(${output} "${names}" PARENT_SCOPE)
endfunction()

execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn -j .text ${MODULE}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
# Square brackets and semicolons would confuse CMake's list splitting.
string(REPLACE "[" "<" out "${out}")
string(REPLACE "]" ">" out "${out}")
string(REPLACE ";" "," out "${out}")
string(REGEX MATCHALL "[^\n]+" lines "${out}")

set(function "")
set(instructions 0)
set(found "")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
        set(function ${CMAKE_MATCH_1})
        continue()
    endif()
    # "  address:<TAB>mnemonic operands" (binutils), "  address: <TAB>..." (LLVM)
    if(NOT line MATCHES "^ *([0-9a-f]+):[ \t]+([a-z][a-z0-9]*)")
        continue()
    endif()
    set(address ${CMAKE_MATCH_1})
    set(mnemonic ${CMAKE_MATCH_2})
    math(EXPR instructions "${instructions} + 1")
    if(symbols AND mnemonic MATCHES "^f")
        symbol_at(${address} function)
    endif()
    # The PE linker places the constructor and destructor lists (addresses,
    # not code) inside .text.
    if(function MATCHES "^(\\.ctors|\\.dtors|__CTOR_LIST__|__DTOR_LIST__)")
        continue()
    endif()
    # Every x87 mnemonic starts with f; the only other ones that do save or
    # restore the whole register state.
    if(mnemonic MATCHES "^f" AND NOT mnemonic MATCHES "^fx(save|rstor)")
        string(REPLACE "/" ";" aliases "${function}")
        set(runtime_function OFF)
        foreach(alias IN LISTS aliases)
            if(alias IN_LIST runtime_only)
                set(runtime_function ON)
            endif()
        endforeach()
        if(FORMAT STREQUAL "pe" AND runtime_function)
            continue()
        endif()
        list(APPEND found "${function}: ${line}")
    endif()
endforeach()

if(instructions LESS 100)
    message(FATAL_ERROR "no code found in ${MODULE}: ${instructions} instructions disassembled")
endif()
if(found)
    list(JOIN found "\n" report)
    message(FATAL_ERROR "x87 instructions in ${MODULE}:\n${report}")
endif()
message(STATUS "${MODULE}: ${instructions} instructions, none x87 outside the runtime-only functions")
