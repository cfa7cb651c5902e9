# SPDX-License-Identifier: MIT
# Cross-compiling the Windows x64 module with Debian's clang and lld for the
# mingw-w64 target: mingw-w64's headers and C runtime, and the C++ runtime
# (libstdc++, libgcc, winpthread) of Debian's mingw-w64 g++ with posix
# threads. clang writes CodeView debug information and lld links it into a
# PDB that Windows debuggers read (cmake/Hardening.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CLOTH_MINGW_PREFIX x86_64-w64-mingw32)
set(CLOTH_MINGW_ROOT /usr/${CLOTH_MINGW_PREFIX})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${CLOTH_MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${CLOTH_MINGW_PREFIX})
# mingw-w64's binutils for the version resource, the archives and the checks.
set(CMAKE_RC_COMPILER ${CLOTH_MINGW_PREFIX}-windres)
set(CMAKE_AR ${CLOTH_MINGW_PREFIX}-ar CACHE FILEPATH "archiver for PE objects")
set(CMAKE_RANLIB ${CLOTH_MINGW_PREFIX}-ranlib CACHE FILEPATH "archive index for PE objects")
set(CMAKE_OBJDUMP ${CLOTH_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")
# mingw-w64's headers and libraries, and not /usr/include, which clang would
# otherwise search after them.
set(CMAKE_SYSROOT ${CLOTH_MINGW_ROOT})

# clang 14 looks for GCC's C++ headers and libraries in a folder named by
# GCC's version alone, and Debian names it 12-posix: the build takes the
# folder that the mingw-w64 g++ itself uses.
execute_process(COMMAND ${CLOTH_MINGW_PREFIX}-gcc-posix -print-libgcc-file-name OUTPUT_VARIABLE cloth_libgcc
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE cloth_result)
if(NOT cloth_result EQUAL 0 OR NOT EXISTS "${cloth_libgcc}")
    message(FATAL_ERROR "${CLOTH_MINGW_PREFIX}-gcc-posix not found (apt-get install g++-mingw-w64-x86-64-posix)")
endif()
cmake_path(GET cloth_libgcc PARENT_PATH CLOTH_MINGW_GCC_DIR)
set(cloth_cxx_include ${CLOTH_MINGW_GCC_DIR}/include/c++)
set(CMAKE_CXX_FLAGS_INIT
    "-isystem ${cloth_cxx_include} -isystem ${cloth_cxx_include}/${CLOTH_MINGW_PREFIX} -isystem ${cloth_cxx_include}/backward"
)

set(CMAKE_FIND_ROOT_PATH ${CLOTH_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs to ship: libgcc, libstdc++ and winpthread are linked into
# every program and module of the build, Cloth.kzm included. (mingw-w64's
# g++ links winpthread by itself, clang must be told; lld takes archives in
# any order.)
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -static -L${CLOTH_MINGW_GCC_DIR} -lpthread")
endforeach()
