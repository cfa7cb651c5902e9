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
# - Windows: DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT are lld's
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
    # The Windows module's debug information is CodeView in a PDB, which
    # clang writes and lld links (cmake/toolchains/mingw-w64-x86_64.cmake).
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "The Windows build needs clang and lld for the mingw-w64 target: "
                            "cmake --preset windows (cmake/toolchains/mingw-w64-x86_64.cmake)")
    endif()
    target_link_options(cloth_hardening INTERFACE -Wl,--no-insert-timestamp)
    # CodeView records the compiler's command line with each object, and the
    # PDB the linker's: with the machine's folders in them, two checkouts at
    # different paths would give different PDBs, and so different DLLs (the
    # DLL holds the PDB's hash). So every program of the build is compiled
    # and linked with the paths relative to the build folder
    # (cmake/relative-paths.sh), from the compilation folder ".".
    target_compile_options(cloth_hardening INTERFACE -ffile-compilation-dir=.)
    foreach(lang C CXX)
        set(CMAKE_${lang}_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/relative-paths.sh ${PROJECT_SOURCE_DIR}
                                            ${PROJECT_BINARY_DIR})
        set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_${lang}_COMPILER_LAUNCHER})
    endforeach()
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
# separate file beside it (cloth_split_debug_info below): DWARF on Linux,
# CodeView on Windows.
add_library(cloth_module_debug_info INTERFACE)
add_library(Cloth::module_debug_info ALIAS cloth_module_debug_info)
target_compile_options(cloth_module_debug_info INTERFACE -g $<$<BOOL:${WIN32}>:-gcodeview>)

# The module as built is the module as shipped, without symbols or debug
# information; tests run and check it. Sanitizer builds keep everything in
# place, for their reports.
#
# Linux: the symbols and the DWARF move into <module>.debug beside it, found
# again through the module's .gnu_debuglink.
#
# Windows: lld writes the PDB beside the module, <module base name>.pdb,
# and a CodeView record into the module's Debug Directory that names it
# without a folder (%_PDB%) and holds its GUID and age. lld hashes the PDB's
# contents into the GUID, so the same sources give the same PDB and DLL.
# File names in the PDB are relative to the source or build folder
# (/pdbsourcepath:.). lld also copies the DWARF of the mingw-w64 runtime's
# objects into the DLL; llvm-objcopy strips it and changes nothing else
# (GNU objcopy would rewrite the DOS header and mark the DLL's debug
# information stripped).
if(WIN32)
    find_program(CLOTH_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy)
    if(NOT CLOTH_LLVM_OBJCOPY)
        message(FATAL_ERROR "llvm-objcopy not found (apt-get install llvm-14)")
    endif()
    set(cloth_objcopy ${CLOTH_LLVM_OBJCOPY})
elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
    set(cloth_objcopy "")
elseif(CMAKE_OBJCOPY)
    set(cloth_objcopy ${CMAKE_OBJCOPY})
else()
    message(FATAL_ERROR "objcopy not found (apt-get install binutils)")
endif()
function(cloth_split_debug_info target)
    if(CLOTH_SANITIZE)
        return()
    endif()
    if(WIN32)
        target_link_options(${target} PRIVATE -Wl,--pdb=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
                            "-Wl,--Xlink=-pdbaltpath:%_PDB%" "-Wl,--Xlink=-pdbsourcepath:.")
        add_custom_command(
            TARGET ${target} POST_BUILD
            COMMAND ${cloth_objcopy} --strip-debug $<TARGET_FILE_NAME:${target}>
            WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
            COMMENT "Stripping the runtime's DWARF from ${target}; its debug information is in the PDB"
            VERBATIM)
        set_property(TARGET ${target} APPEND
                     PROPERTY ADDITIONAL_CLEAN_FILES $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb)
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
