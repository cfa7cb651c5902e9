# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DOBJDUMP=objdump [-DKIT=ON] -P CheckModuleNeeds.cmake
# Fails unless the Linux module needs nothing from a host but the C library:
# it names only libc (libm and the dynamic loader would be allowed too) as
# NEEDED, binds no symbol of the C++ runtime or of libgcc_s (no GLIBCXX,
# CXXABI or GCC_ version), and no GLIBC symbol newer than 2.28, so that it
# loads on every distribution from glibc 2.28 on, next to any C++ runtime.
# KIT=ON checks the kit library by the same measure, which may also name
# libgcc_s (its unwinder) and libpthread, and bind libgcc_s's GCC_ symbols,
# but not the C++ runtime's: it carries that inside.
cmake_minimum_required(VERSION 3.25)
set(allowed_needed libc.so.6 libm.so.6 ld-linux-x86-64.so.2)
set(runtime_pattern "(GLIBCXX|CXXABI|GCC)_[0-9]")
set(what "the module")
set(runtime_note " or libgcc_s")
if(KIT)
    list(APPEND allowed_needed libgcc_s.so.1 libpthread.so.0 libdl.so.2)
    set(runtime_pattern "(GLIBCXX|CXXABI)_[0-9]")
    set(what "the kit library")
    set(runtime_note "")
endif()
set(max_glibc 2.28)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE headers RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed on ${MODULE}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed_lines "${headers}")
set(needed "")
foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE "NEEDED +" "" library "${line}")
    string(STRIP "${library}" library)
    list(APPEND needed ${library})
    if(NOT library IN_LIST allowed_needed)
        message(FATAL_ERROR "${what} needs ${library}; allowed: ${allowed_needed}")
    endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -T ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -T failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*${runtime_pattern}[^\n]*" runtime "${symbols}")
if(runtime)
    string(REPLACE ";" "\n" runtime "${runtime}")
    message(FATAL_ERROR "${what} binds symbols of the C++ runtime${runtime_note}:\n${runtime}")
endif()

string(REGEX MATCHALL "GLIBC_[0-9]+(\\.[0-9]+)*" versions "${symbols}")
list(REMOVE_DUPLICATES versions)
set(highest 0)
foreach(version IN LISTS versions)
    string(REPLACE "GLIBC_" "" number "${version}")
    if(number VERSION_GREATER highest)
        set(highest ${number})
    endif()
    if(number VERSION_GREATER max_glibc)
        string(REGEX MATCHALL "[^\n]*${version}[^0-9.][^\n]*" users "${symbols}")
        string(REPLACE ";" "\n" users "${users}")
        message(FATAL_ERROR "${what} needs ${version}, newer than GLIBC_${max_glibc}:\n${users}")
    endif()
endforeach()
message(STATUS "${MODULE}: needs ${needed}, GLIBC_${highest} at most")
