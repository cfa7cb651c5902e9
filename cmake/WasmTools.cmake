# SPDX-License-Identifier: MIT
# Finds what building Cloth.wasm takes, and stops the configure with the
# Debian packages to install when a piece is missing: Debian's clang and
# wasm-ld, the WASI C library's headers, libc++'s headers for wasm32, and
# compiler-rt's builtins for wasm32, which wasm-ld links into every module
# (libclang-rt-14-dev-wasm32; without it the link fails late, on
# libclang_rt.builtins-wasm32.a). Used by the native build that builds the
# module beside Cloth.kzm (cmake/Wasm.cmake) and by the module's own build
# (cmake/toolchains/wasm32.cmake). Sets CLOTH_WASM_CLANG, CLOTH_WASM_CLANGXX
# and CLOTH_WASM_LD.
#
# cloth_find_wasm_tools(HEADERS): HEADERS is the folder of the WASI headers.
set(CLOTH_WASM_PACKAGES "clang lld wasi-libc libc++-14-dev-wasm32 libclang-rt-14-dev-wasm32")

function(cloth_find_wasm_tools headers)
    find_program(CLOTH_WASM_CLANG NAMES clang-14 clang)
    find_program(CLOTH_WASM_CLANGXX NAMES clang++-14 clang++)
    find_program(CLOTH_WASM_LD NAMES wasm-ld-14 wasm-ld)
    set(missing "")
    if(NOT CLOTH_WASM_CLANG OR NOT CLOTH_WASM_CLANGXX)
        list(APPEND missing "clang")
    endif()
    if(NOT CLOTH_WASM_LD)
        list(APPEND missing "wasm-ld")
    endif()
    if(NOT EXISTS ${headers}/stdlib.h)
        list(APPEND missing "the WASI C library's headers (${headers}/stdlib.h)")
    endif()
    if(NOT EXISTS ${headers}/c++/v1/cstring)
        list(APPEND missing "libc++'s headers for wasm32 (${headers}/c++/v1/cstring)")
    endif()
    if(CLOTH_WASM_CLANG)
        # The builtins library that clang hands wasm-ld for this target.
        execute_process(COMMAND ${CLOTH_WASM_CLANG} --target=wasm32-wasi -print-libgcc-file-name
                        OUTPUT_VARIABLE builtins OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
        if(NOT status EQUAL 0 OR NOT EXISTS "${builtins}")
            list(APPEND missing "compiler-rt's builtins for wasm32 (${builtins})")
        endif()
    endif()
    if(missing)
        list(JOIN missing ", " missing)
        message(FATAL_ERROR "The WebAssembly module Cloth.wasm needs ${missing}: apt-get install ${CLOTH_WASM_PACKAGES}"
                            "${ARGN}")
    endif()
endfunction()
