# Whole-build sanitizers, set by the asan and tsan presets.
if(CLOTH_SANITIZE)
    add_compile_options(-fsanitize=${CLOTH_SANITIZE} -fno-omit-frame-pointer)
    if(CLOTH_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
    add_link_options(-fsanitize=${CLOTH_SANITIZE})
endif()
