# SPDX-License-Identifier: MIT
# The WebAssembly module, Cloth.wasm: Debian's clang and wasm-ld for
# wasm32-wasi with SIMD128, the WASI C library's headers and Debian's libc++
# headers for wasm32. Nothing of the WASI runtime is used: the module has no
# entry point, imports nothing and exports exactly its five functions and
# its memory (docs/Integrating.md). cmake --preset wasm builds it.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

# Debian's clang finds the WASI C library and libc++'s headers in these
# folders of its own; another WASI sysroot can be named with CMAKE_SYSROOT.
set(CLOTH_WASI_HEADERS /usr/include/wasm32-wasi)
if(CMAKE_SYSROOT)
    set(CLOTH_WASI_HEADERS ${CMAKE_SYSROOT}/include)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../WasmTools.cmake)
cloth_find_wasm_tools(${CLOTH_WASI_HEADERS})

set(CMAKE_C_COMPILER ${CLOTH_WASM_CLANG})
set(CMAKE_CXX_COMPILER ${CLOTH_WASM_CLANGXX})
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# The compiler checks build a library: a program would need the WASI start-up.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# SIMD128 and nothing newer (no relaxed SIMD); the module uses neither
# exceptions nor RTTI. cmake/Determinism.cmake adds the floating-point rules.
set(CMAKE_C_FLAGS_INIT "-msimd128")
set(CMAKE_CXX_FLAGS_INIT "-msimd128 -fno-exceptions -fno-rtti")
set(CMAKE_C_FLAGS_RELEASE_INIT "-O3")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O3")
# A module without an entry point or start-up code, and without the names of
# its functions; the heap's start is exported for the host's records.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nostartfiles -Wl,--no-entry -Wl,--strip-all -Wl,--export=__heap_base")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
