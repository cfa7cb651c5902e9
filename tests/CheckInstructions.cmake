# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DTOOL=objdump -DCHECK=fma|stack-alignment -P CheckInstructions.cmake
# Disassembles the module and fails on instructions that must not be there.
#
# fma: no fused multiply-add or multiply-subtract at any width. Each rounds
# once where the formulas round twice, so a single one changes result bits
# on the processors that have it.
#
# stack-alignment (Windows modules): no aligned 256- or 512-bit move that
# addresses the stack. The Windows x64 ABI guarantees only 16-byte stack
# alignment, and GCC's mingw target may spill ymm and zmm registers with
# aligned moves anyway (GCC bug 54412), which fault on a stack that is not
# 32-byte aligned. Wine and Linux start every thread's stack 32-byte
# aligned, so tests under Wine would never show that crash.
execute_process(COMMAND ${TOOL} -d --no-show-raw-insn ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed on ${MODULE}")
endif()
if(CHECK STREQUAL "fma")
    string(REGEX MATCHALL "[^\n]*[ \t]vf(n)?m(add|sub|addsub|subadd)[0-9a-z]*[ \t][^\n]*" found "${out}")
    set(what "fused multiply-add instructions")
elseif(CHECK STREQUAL "stack-alignment")
    string(REGEX MATCHALL "[^\n]*[ \t]vmov(apd|aps|dqa|dqa32|dqa64)[ \t][^\n]*%[yz]mm[^\n]*" moves "${out}")
    set(found "")
    foreach(line IN LISTS moves)
        if(line MATCHES "\\(%r[sb]p")
            list(APPEND found "${line}")
        endif()
    endforeach()
    set(what "aligned 256- or 512-bit moves addressing the stack")
else()
    message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
list(LENGTH found count)
if(count GREATER 0)
    list(JOIN found "\n" text)
    message(FATAL_ERROR "${MODULE}: ${count} ${what}:\n${text}")
endif()
message(STATUS "${MODULE}: no ${what}")
