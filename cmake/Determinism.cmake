# SPDX-License-Identifier: MIT
# Bit-exact floating point, identical on Linux and Windows.
#
# The step is written with x86-64 vector instructions (SSE2, AVX2, AVX-512),
# and for WebAssembly with SIMD128 (cmake/toolchains/wasm32.cmake), so any
# other target is refused here rather than deep inside an intrinsics header.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "wasm32")
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
        message(FATAL_ERROR "Cloth builds for WebAssembly with clang for wasm32 only "
                            "(cmake --preset wasm, cmake/toolchains/wasm32.cmake).")
    endif()
    # The same rules as below: no contraction into fused multiply-adds, nothing
    # that licenses reassociation. WebAssembly's double arithmetic is IEEE
    # double with round to nearest, always; SIMD128 has no fused multiply-add,
    # and relaxed SIMD (whose results may differ between engines) is never
    # enabled. The step never looks at errno (src/dynamics/CMakeLists.txt).
    # No x86 flag applies here. (-fno-unsafe-math-optimizations, the default
    # anyway, would ask this target for trapping floating-point exceptions,
    # which it has not: clang warns and ignores it.)
    add_compile_options(-ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math -fno-math-errno
                        -msimd128)
    return()
endif()
if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
    message(FATAL_ERROR "Cloth builds for x86-64 only (64-bit Linux, and 64-bit Windows with mingw-w64), and for "
                        "WebAssembly with cmake/toolchains/wasm32.cmake; this build targets "
                        "'${CMAKE_SYSTEM_PROCESSOR}' with ${CMAKE_SIZEOF_VOID_P}-byte pointers.")
endif()

# The dynamics promise IEEE double results to the last bit, in the order the
# formulas are written. Contraction of a*b+c into a fused multiply-add is the
# one value-changing transform GCC enables by default, so it is switched off
# for every compiler and every target; -ffast-math (and friends that license
# reassociation) must never appear. x86-64 does all double arithmetic in SSE2
# registers, so no x87 extended precision creeps in, and no FMA instructions
# are allowed even if a later flag raises the target architecture.
add_compile_options(-ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math
                    -fno-unsafe-math-optimizations)
# The step's kernels at wider widths get their own flags, never FMA
# (src/dynamics/CMakeLists.txt); docs/Determinism.md lists every trap.
add_compile_options(-mfpmath=sse -msse2 -mno-fma)
# On Windows std::sqrt must be the SSE2 instruction, correctly rounded as on
# Linux. mingw-w64's C runtime computes sqrt on the x87 unit, in the precision
# the x87 control word happens to hold, and clang calls it for every
# std::sqrt as long as errno has to be set for a negative argument (GCC
# inlines the instruction and calls the runtime only for those). Nothing in
# the project looks at errno after a math function.
if(WIN32)
    add_compile_options(-fno-math-errno)
endif()
# These flags are global on purpose, unlike the warnings and sanitizers
# (cmake/BuildOptions.cmake): third-party code compiled into a test or a
# benchmark (GoogleTest) computes under the same rules as the module.
