# SPDX-License-Identifier: MIT
# CLOTH_BUILD_WASM: the WebAssembly module Cloth.wasm, built from the same
# sources by a build of its own (cmake/toolchains/wasm32.cmake, in
# <build>/wasm) and copied to <build>/bin/Cloth.wasm, beside Cloth.kzm. The
# inner build runs on every build of the outer one and redoes only what
# changed.
if(NOT CLOTH_BUILD_WASM)
    return()
endif()

find_program(CLOTH_WASM_CLANG NAMES clang-14 clang)
find_program(CLOTH_WASM_LD NAMES wasm-ld-14 wasm-ld)
if(NOT CLOTH_WASM_CLANG OR NOT CLOTH_WASM_LD OR NOT EXISTS /usr/include/wasm32-wasi/stdlib.h
   OR NOT EXISTS /usr/include/wasm32-wasi/c++/v1/cstring)
    message(FATAL_ERROR "CLOTH_BUILD_WASM needs clang, wasm-ld, the WASI C library and libc++'s headers for wasm32 "
                        "(apt-get install clang lld wasi-libc libc++-14-dev-wasm32), or -DCLOTH_BUILD_WASM=OFF")
endif()

include(ExternalProject)
set(CLOTH_WASM_MODULE ${PROJECT_BINARY_DIR}/bin/Cloth.wasm)
ExternalProject_Add(cloth_wasm
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/wasm
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/wasm32.cmake
               -DCMAKE_BUILD_TYPE=Release -DCLOTH_BUILD_TESTS=OFF
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/Cloth.wasm ${CLOTH_WASM_MODULE}
    BUILD_BYPRODUCTS ${CLOTH_WASM_MODULE}
    USES_TERMINAL_BUILD ON)
