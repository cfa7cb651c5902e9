# Bit-exact floating point, identical on Linux and Windows.
#
# The dynamics promise IEEE double results to the last bit, in the order the
# formulas are written. Contraction of a*b+c into a fused multiply-add is the
# one value-changing transform GCC enables by default, so it is switched off
# for every compiler and every target; -ffast-math (and friends that license
# reassociation) must never appear. x86-64 does all double arithmetic in SSE2
# registers, so no x87 extended precision creeps in, and no FMA instructions
# are allowed even if a later flag raises the target architecture.
add_compile_options(-ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math
                    -fno-unsafe-math-optimizations)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|amd64")
    add_compile_options(-mfpmath=sse -msse2 -mno-fma)
endif()
