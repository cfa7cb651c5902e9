# SPDX-License-Identifier: MIT
# How the binaries a vendor receives are hardened, and where their debug
# information goes (docs/Releases.md).
#
# Every target of the project gets the hardening through
# Cloth::build_options:
# - Linux: full RELRO with BIND_NOW, a non-executable stack, the stack
#   protector for functions with arrays or address-taken locals (it adds
#   only __stack_chk_fail@GLIBC_2.4, so the module still loads with glibc
#   2.28), and _FORTIFY_SOURCE=2 in optimised builds without sanitizers
#   (the sanitizers check the same calls, and fortified calls hide them).
# - Windows: DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT are mingw-w64's
#   defaults and tests/CheckHardening.cmake checks that they stay. No stack
#   protector: mingw's pulls in ADVAPI32, which the module must not import.
#   No time stamp in the PE header, so that two builds are identical.
#
# Debug information names no build folder: the source and build folders
# become "." in file names, so two builds at different paths give the same
# bits. The build folder's mapping comes last because GCC tries the last one
# first, and the build folder may lie inside the source folder.
add_library(cloth_hardening INTERFACE)
add_library(Cloth::hardening ALIAS cloth_hardening)
set(cloth_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
target_compile_options(cloth_hardening INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                                 -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
if(WIN32)
    target_link_options(cloth_hardening INTERFACE -Wl,--no-insert-timestamp)
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
    # WebAssembly checks every access against the memory's bounds and keeps
    # the call stack out of reach of the code; there are no ELF segments to
    # protect and no stack protector to link (its failure routine would need
    # the WASI runtime).
else()
    target_compile_options(cloth_hardening INTERFACE -fstack-protector-strong)
    target_link_options(cloth_hardening INTERFACE -Wl,-z,relro,-z,now -Wl,-z,noexecstack)
    if(NOT CLOTH_SANITIZE)
        target_compile_definitions(cloth_hardening INTERFACE $<${cloth_optimised}:_FORTIFY_SOURCE=2>)
    endif()
endif()

# The module's own code always carries debug information, which goes into a
# separate file beside it (cloth_split_debug_info below).
add_library(cloth_module_debug_info INTERFACE)
add_library(Cloth::module_debug_info ALIAS cloth_module_debug_info)
target_compile_options(cloth_module_debug_info INTERFACE -g)

# The module as built is the module as shipped: stripped of its symbols and
# debug information, which stay in <module>.debug beside it, found again
# through the module's .gnu_debuglink. Tests run and check the stripped
# module. Sanitizer builds keep everything in place, for their reports.
# objcopy writes the current time into a PE header unless SOURCE_DATE_EPOCH
# says otherwise: 0, like the linker's, so that the module's bits depend on
# nothing but the sources.
set(cloth_objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
if(NOT CMAKE_OBJCOPY AND NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
    message(FATAL_ERROR "objcopy not found (apt-get install binutils)")
endif()
function(cloth_split_debug_info target)
    if(CLOTH_SANITIZE)
        return()
    endif()
    add_custom_command(
        TARGET ${target} POST_BUILD
        COMMAND ${cloth_objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
        COMMAND ${cloth_objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Moving the symbols of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
        VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE:${target}>.debug)
endfunction()
