# SPDX-License-Identifier: MIT
# CLOTH_BUILD_WASM: the WebAssembly module Cloth.wasm, built from the same
# sources by a build of its own (cmake/toolchains/wasm32.cmake, in
# <build>/wasm) and copied to <build>/bin/Cloth.wasm, beside Cloth.kzm, with
# the loader's ES-module form ClothWasm.mjs that the inner build makes. The
# inner build runs on every build of the outer one and redoes only what
# changed.
if(NOT CLOTH_BUILD_WASM)
    return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/WasmTools.cmake)
cloth_find_wasm_tools(/usr/include/wasm32-wasi " (or -DCLOTH_BUILD_WASM=OFF)")

include(ExternalProject)
set(CLOTH_WASM_MODULE ${PROJECT_BINARY_DIR}/bin/Cloth.wasm)
set(CLOTH_WASM_ES_LOADER ${PROJECT_BINARY_DIR}/bin/ClothWasm.mjs)
ExternalProject_Add(cloth_wasm
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/wasm
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/wasm32.cmake
               -DCMAKE_BUILD_TYPE=Release -DCLOTH_BUILD_TESTS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/Cloth.wasm <BINARY_DIR>/bin/ClothWasm.mjs
                    ${PROJECT_BINARY_DIR}/bin
    BUILD_BYPRODUCTS ${CLOTH_WASM_MODULE} ${CLOTH_WASM_ES_LOADER}
    USES_TERMINAL_BUILD ON)
