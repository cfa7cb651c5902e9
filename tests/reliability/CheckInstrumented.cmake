# SPDX-License-Identifier: MIT
# cmake -DMODULE=... -DNM=... -DSANITIZE=address,undefined|thread -P CheckInstrumented.cmake
# A sanitizer build is worth its time only if Cloth.kzm itself, which hosts
# load with dlopen, carries the checks, and UBSan's checks abort instead of
# printing and carrying on. Fails unless the module's undefined symbols show
# both.
execute_process(COMMAND ${NM} -u ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${MODULE}")
endif()

if(SANITIZE MATCHES "address")
    if(NOT out MATCHES "__asan_(report|load|store)")
        message(FATAL_ERROR "${MODULE} has no AddressSanitizer checks:\n${out}")
    endif()
endif()
if(SANITIZE MATCHES "undefined")
    if(NOT out MATCHES "__ubsan_handle_[a-z0-9_]+_abort")
        message(FATAL_ERROR "${MODULE} has no UndefinedBehaviorSanitizer checks:\n${out}")
    endif()
    # Recoverable handlers end in the check's name, aborting ones in _abort;
    # reaching __builtin_unreachable or the end of a function without its
    # return is fatal in any build and has no other form.
    string(REGEX MATCHALL "__ubsan_handle_[a-z0-9_]+" handlers "${out}")
    foreach(handler IN LISTS handlers)
        if(NOT handler MATCHES "(_abort|_builtin_unreachable|_missing_return)$")
            message(FATAL_ERROR "${MODULE} reports ${handler} and carries on; build with -fno-sanitize-recover")
        endif()
    endforeach()
endif()
if(SANITIZE MATCHES "thread")
    if(NOT out MATCHES "__tsan_(read|write|func_entry)")
        message(FATAL_ERROR "${MODULE} has no ThreadSanitizer checks:\n${out}")
    endif()
endif()
message(STATUS "${MODULE} is instrumented for ${SANITIZE}")
