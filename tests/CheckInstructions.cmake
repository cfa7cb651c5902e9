# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DTOOL=objdump -DCHECK=fma|stack-alignment -P CheckInstructions.cmake
# Disassembles the module and fails on instructions that must not be there.
#
# fma: no fused multiply-add or multiply-subtract at any width. Each rounds
# once where the formulas round twice, so a single one changes result bits
# on the processors that have it.
#
# stack-alignment (Windows modules): no aligned 256- or 512-bit move that
# addresses the stack, unless the function has first aligned its stack
# pointer to that many bytes (and $-32 or $-64, %rsp). The Windows x64 ABI
# guarantees only 16-byte stack alignment. clang realigns the stack of a
# function that spills ymm or zmm registers; GCC's mingw target spills them
# with aligned moves without (GCC bug 54412), which fault on a stack that is
# not 32-byte aligned. Wine and Linux start every thread's stack 32-byte
# aligned, so tests under Wine would never show that crash. The function
# table of the module (.pdata) says where each function starts.
execute_process(COMMAND ${TOOL} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${MODULE}")
endif()
if(CHECK STREQUAL "fma")
    string(REGEX MATCHALL "[^\n]*[ \t]vf(n)?m(add|sub|addsub|subadd)[0-9a-z]*[ \t][^\n]*" found "${out}")
    set(what "fused multiply-add instructions")
elseif(CHECK STREQUAL "stack-alignment")
    execute_process(COMMAND ${TOOL} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${TOOL} -p failed on ${MODULE}")
    endif()
    # " vma:<TAB>BeginAddress EndAddress UnwindData", 16 hex digits each
    string(REGEX MATCHALL "\n [0-9a-f]+:\t([0-9a-f]+) [0-9a-f]+ [0-9a-f]+" entries "${headers}")
    set(starts "")
    foreach(entry IN LISTS entries)
        string(REGEX REPLACE ".*:\t([0-9a-f]+) .*" "\\1" start "${entry}")
        list(APPEND starts ${start})
    endforeach()
    list(LENGTH starts count)
    if(count LESS 10)
        message(FATAL_ERROR "no function table in ${MODULE}:\n${headers}")
    endif()
    list(SORT starts)
    # Only the alignments of the stack pointer and the aligned moves matter.
    string(REGEX MATCHALL "[^\n]*[ \t](and +\\$0xffffffffffffff[ce]0,%rsp|vmov(apd|aps|dqa|dqa32|dqa64)[ \t])[^\n]*"
                 lines "${out}")
    set(found "")
    set(aligned 16)
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^ *([0-9a-f]+):[ \t]+([^\n]*)$")
            continue()
        endif()
        set(instruction "${CMAKE_MATCH_2}")
        string(LENGTH "${CMAKE_MATCH_1}" length)
        math(EXPR pad "16 - ${length}")
        string(REPEAT "0" ${pad} zeros)
        set(address "${zeros}${CMAKE_MATCH_1}")
        # A function begins: its stack is as the ABI leaves it.
        while(starts)
            list(GET starts 0 next)
            if(next STRGREATER address)
                break()
            endif()
            list(POP_FRONT starts)
            set(aligned 16)
        endwhile()
        if(instruction MATCHES "^and +\\$0xffffffffffffffe0,%rsp$")
            set(aligned 32)
        elseif(instruction MATCHES "^and +\\$0xffffffffffffffc0,%rsp$")
            set(aligned 64)
        elseif(instruction MATCHES "\\(%r[sb]p" AND instruction MATCHES "^vmov(apd|aps|dqa|dqa32|dqa64)[ \t][^\n]*%([yz])mm")
            set(needed 32)
            if(CMAKE_MATCH_2 STREQUAL "z")
                set(needed 64)
            endif()
            # The frame pointer keeps the stack pointer from before the
            # alignment.
            if(instruction MATCHES "\\(%rbp" OR aligned LESS needed)
                list(APPEND found "${line}")
            endif()
        endif()
    endforeach()
    set(what "aligned 256- or 512-bit moves addressing a stack not aligned for them")
else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
list(LENGTH found count)
if(count GREATER 0)
    list(JOIN found "\n" text)
    message(FATAL_ERROR "${MODULE}: ${count} ${what}:\n${text}")
endif()
message(STATUS "${MODULE}: no ${what}")
