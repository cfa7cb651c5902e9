# SPDX-License-Identifier: MIT
# Cloth.wasm in headless Chromium repeats what Cloth.kzm did (the cases of
# wasm_cases), bit for bit: one self-contained page holds the module, the
# loader, Differential.js and the case file (base64), runs runCases when it
# loads and writes the tally into attributes of <html>, which --dump-dom
# prints. The network is cut off with unshare -n where that is permitted.
#
#   cmake -DCHROMIUM=... -DUNSHARE=... -DTIMEOUT=... -DBASE64=... -DMODULE=Cloth.wasm
#         -DLOADER=ClothWasm.js -DDIFFERENTIAL=Differential.js -DCASES=cases.bin
#         -DWORK=folder [-DJS_FLAGS=...] -P BrowserDifferential.cmake
foreach(input MODULE LOADER DIFFERENTIAL CASES)
    if(NOT EXISTS "${${input}}")
        message(FATAL_ERROR "${input}: no file ${${input}}")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(base64 file out)
    execute_process(COMMAND ${BASE64} -w0 "${file}" OUTPUT_VARIABLE text RESULT_VARIABLE exit)
    if(NOT exit EQUAL 0 OR text STREQUAL "")
        message(FATAL_ERROR "base64 of ${file} failed")
    endif()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
base64("${MODULE}" wasm)
base64("${CASES}" cases)
file(READ "${LOADER}" loader)
file(READ "${DIFFERENTIAL}" differential)

# The module is compiled synchronously, so that the whole run ends in the
# microtasks of the page's script, before the load event after which
# --dump-dom prints the document (no virtual time budget is needed, which
# would add seconds; a page that had not finished shows no tally and fails).
file(WRITE "${WORK}/page.html" "<!DOCTYPE html>
<html><head><meta charset=\"utf-8\"><title>Cloth.wasm differential</title>
<script>
${loader}
</script>
<script>
${differential}
</script>
</head><body><script>
(function () {
  'use strict';
  const root = document.documentElement;
  const fail = (error) => root.setAttribute('data-error', String(error && error.stack || error));
  const bytes = (text) => {
    const chars = atob(text);
    const out = new Uint8Array(chars.length);
    for (let k = 0; k < chars.length; ++k) out[k] = chars.charCodeAt(k);
    return out;
  };
  try {
    const module = new WebAssembly.Module(bytes('${wasm}'));
    runCases(ClothWasm, module, bytes('${cases}')).then((result) => {
      root.setAttribute('data-cases', String(result.cases));
      root.setAttribute('data-doubles', String(result.doubles));
      root.setAttribute('data-mismatches', String(result.mismatches));
      root.setAttribute('data-first', JSON.stringify(result.first || null).replace(/[<>]/g, '_'));
      // The embedded files are not printed back with the document.
      document.querySelectorAll('script').forEach((script) => script.remove());
    }, fail);
  } catch (error) {
    fail(error);
  }
})();
</script></body></html>
")

execute_process(COMMAND ${UNSHARE} -n -- true RESULT_VARIABLE unshare_exit OUTPUT_QUIET ERROR_QUIET)
set(offline "")
if(unshare_exit EQUAL 0)
    set(offline ${UNSHARE} -n --)
else()
    message(STATUS "unshare -n is not permitted here: the page is loaded with the network in reach")
endif()
set(flags --headless --use-angle=swiftshader --enable-unsafe-swiftshader --no-sandbox --no-first-run
          --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync
          --disable-extensions --disable-dev-shm-usage --mute-audio
          --user-data-dir=${WORK}/profile)
if(JS_FLAGS)
    list(APPEND flags --js-flags=${JS_FLAGS})
endif()
execute_process(COMMAND ${TIMEOUT} --kill-after=10 120 ${offline} ${CHROMIUM} ${flags} --dump-dom
                        file://${WORK}/page.html
                OUTPUT_VARIABLE dom ERROR_VARIABLE log RESULT_VARIABLE exit)
if(NOT exit EQUAL 0)
    message(FATAL_ERROR "chromium failed (${exit}):\n${log}")
endif()

string(REGEX MATCH "<html[^>]*>" root "${dom}")
if(root STREQUAL "")
    message(FATAL_ERROR "no document from chromium:\n${dom}\n${log}")
endif()
foreach(name error cases doubles mismatches first)
    set(${name} "")
    if(root MATCHES " data-${name}=\"([^\"]*)\"")
        set(${name} "${CMAKE_MATCH_1}")
    endif()
endforeach()
if(NOT error STREQUAL "")
    message(FATAL_ERROR "the page failed: ${error}")
endif()
if(cases STREQUAL "")
    message(FATAL_ERROR "the page reported no result:\n${root}\n${log}")
endif()
message(STATUS "Chromium: ${cases} cases, ${doubles} doubles compared, ${mismatches} mismatches")
if(NOT mismatches EQUAL 0)
    message(FATAL_ERROR "Cloth.wasm in Chromium differs from Cloth.kzm; the first difference: ${first}")
endif()
if(NOT cases GREATER 0 OR NOT doubles GREATER 0)
    message(FATAL_ERROR "nothing was compared (${cases} cases, ${doubles} doubles)")
endif()
