# SPDX-License-Identifier: MIT
# What every target of the project is built with besides the determinism
# flags (cmake/Determinism.cmake, which stay global on purpose): warnings,
# the sanitizers that the preset asks for and the hardening
# (cmake/Hardening.cmake). Each target of the project links
# Cloth::build_options; cloth_check_build_options() at the end of the top
# CMakeLists.txt refuses a target that does not, so a new target cannot go
# without them. Third-party code (GoogleTest) gets the sanitizers alone.

# Warnings, for the project's own code only.
add_library(cloth_warnings INTERFACE)
add_library(Cloth::warnings ALIAS cloth_warnings)
target_compile_options(cloth_warnings INTERFACE -Wall -Wextra -Wpedantic)

# Sanitizers for the whole build, set by the asan, fuzz and tsan presets.
# Everything that runs in a test process carries them, GoogleTest included,
# so that the runtime sees every access and every synchronisation.
add_library(cloth_sanitizers INTERFACE)
add_library(Cloth::sanitizers ALIAS cloth_sanitizers)
if(CLOTH_SANITIZE)
    target_compile_options(cloth_sanitizers INTERFACE -fsanitize=${CLOTH_SANITIZE} -fno-omit-frame-pointer)
    if(CLOTH_SANITIZE MATCHES "undefined")
        target_compile_options(cloth_sanitizers INTERFACE -fno-sanitize-recover=undefined)
    endif()
    target_link_options(cloth_sanitizers INTERFACE -fsanitize=${CLOTH_SANITIZE})
endif()

add_library(cloth_build_options INTERFACE)
add_library(Cloth::build_options ALIAS cloth_build_options)
target_link_libraries(cloth_build_options INTERFACE Cloth::warnings Cloth::sanitizers Cloth::hardening)

# Coverage feedback for the fuzzers from the module's own code (cloth_core
# links this), not just from the fuzz targets: empty unless the fuzz preset
# builds them.
if(CLOTH_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CLOTH_BUILD_FUZZERS needs clang and libFuzzer (libclang-rt-14-dev)")
endif()
add_library(cloth_fuzz_coverage INTERFACE)
add_library(Cloth::fuzz_coverage ALIAS cloth_fuzz_coverage)
if(CLOTH_BUILD_FUZZERS)
    target_compile_options(cloth_fuzz_coverage INTERFACE -fsanitize=fuzzer-no-link)
endif()

# Fails the configuration if a target defined in the project's folders does
# not link Cloth::build_options itself.
function(cloth_check_build_options)
    set(missing "")
    set(folders ${PROJECT_SOURCE_DIR})
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        foreach(subfolder IN LISTS subfolders)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${subfolder} NORMALIZE inside)
            if(inside)
                list(APPEND folders ${subfolder})
            endif()
        endforeach()
        get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
                get_target_property(libraries ${target} LINK_LIBRARIES)
                if(NOT "Cloth::build_options" IN_LIST libraries)
                    list(APPEND missing ${target})
                endif()
            endif()
        endforeach()
    endwhile()
    if(missing)
        list(JOIN missing ", " names)
        message(FATAL_ERROR "Targets without warnings and sanitizers: ${names}. "
                            "Give each target_link_libraries(<target> PRIVATE Cloth::build_options).")
    endif()
endfunction()
