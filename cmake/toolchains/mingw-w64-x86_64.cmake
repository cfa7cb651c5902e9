# SPDX-License-Identifier: MIT
# Cross-compiling the Windows x64 module with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CLOTH_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CLOTH_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CLOTH_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${CLOTH_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${CLOTH_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${CLOTH_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLLs to ship: libgcc, libstdc++ and winpthread are linked into
# every program and module of the build, Cloth.kzm included.
set(CLOTH_STATIC_RUNTIME "-static")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT ${CLOTH_STATIC_RUNTIME})
endforeach()
