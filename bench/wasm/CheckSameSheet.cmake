# SPDX-License-Identifier: MIT
# The benchmarks step the same cloth natively and in WebAssembly: the hashes
# of the 256 x 256 sheet's structure, its start state and its state after
# three steps of each method, printed by cloth_sheet_hash (Cloth.kzm) and by
# StepBench.js --hash (Cloth.wasm in Node), are equal.
#   cmake -DNATIVE=cloth_sheet_hash -DNODE=node -DSCRIPT=StepBench.js
#         -DMODULE=Cloth.wasm -DLOADER=ClothWasm.js -P CheckSameSheet.cmake
execute_process(COMMAND ${NATIVE} 256 3 OUTPUT_VARIABLE native ERROR_VARIABLE native_error RESULT_VARIABLE native_exit)
if(NOT native_exit EQUAL 0)
    message(FATAL_ERROR "cloth_sheet_hash failed (${native_exit}): ${native_error}")
endif()
execute_process(COMMAND ${NODE} ${SCRIPT} --module ${MODULE} --loader ${LOADER} --hash --side 256 --steps 3
                OUTPUT_VARIABLE wasm ERROR_VARIABLE wasm_error RESULT_VARIABLE wasm_exit)
if(NOT wasm_exit EQUAL 0)
    message(FATAL_ERROR "StepBench.js --hash failed (${wasm_exit}): ${wasm_error}")
endif()
if(NOT native STREQUAL wasm)
    message(FATAL_ERROR "the wasm sheet is not the native one\nCloth.kzm:\n${native}\nCloth.wasm:\n${wasm}")
endif()
string(REGEX MATCHALL "\n" lines "${native}")
list(LENGTH lines count)
if(NOT count EQUAL 5)
    message(FATAL_ERROR "cloth_sheet_hash printed ${count} lines, not 5:\n${native}")
endif()
message(STATUS "the same sheet and states:\n${native}")
