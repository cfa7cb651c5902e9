# cmake -DMODULE=... -DOBJDUMP=objdump -DFORMAT=elf|pe -P CheckNoX87.cmake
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
    if(NOT line MATCHES "^ *[0-9a-f]+:[ \t]+([a-z][a-z0-9]*)")
        continue()
    endif()
    set(mnemonic ${CMAKE_MATCH_1})
    math(EXPR instructions "${instructions} + 1")
    # The PE linker places the constructor and destructor lists (addresses,
    # not code) inside .text.
    if(function MATCHES "^(\\.ctors|\\.dtors|__CTOR_LIST__|__DTOR_LIST__)")
        continue()
    endif()
    # Every x87 mnemonic starts with f; the only other ones that do save or
    # restore the whole register state.
    if(mnemonic MATCHES "^f" AND NOT mnemonic MATCHES "^fx(save|rstor)")
        if(FORMAT STREQUAL "pe" AND function IN_LIST runtime_only)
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
