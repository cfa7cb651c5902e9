# SPDX-License-Identifier: MIT
# Windows builds run their tests under Wine, through CMake's cross-compiling
# emulator. Wine is kept under the build's control: its own prefix inside the
# build tree and no debug chatter.
if(CMAKE_CROSSCOMPILING AND WIN32)
    find_program(CLOTH_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
    if(NOT CLOTH_WINE)
        find_program(CLOTH_WINE NAMES wine64 wine)
    endif()
    if(NOT CLOTH_WINE)
        message(WARNING "Wine not found: the Windows tests cannot run (apt-get install wine64)")
    endif()
    set(CLOTH_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${PROJECT_BINARY_DIR}/wine-run.sh
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE @ONLY)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run.sh)
endif()
