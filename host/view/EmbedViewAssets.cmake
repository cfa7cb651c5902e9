# SPDX-License-Identifier: MIT
# Turns the interactive view's files into a C++ source, so that cloth-host
# carries them and needs nothing at run time. Run at build time with
#   cmake -DTHREE_JS=three.min.js -DORBIT_CONTROLS_JS=OrbitControls.js
#         -DCOPYRIGHT=/usr/share/doc/libjs-three/copyright -DPAGE=ClothView.html
#         -DLOADER=ClothWasm.js -DLOGIC=ClothViewLogic.js -DGZIP=gzip -DWORK=folder
#         -DOUTPUT=ViewAssets.cpp -P EmbedViewAssets.cmake
#
# three.js and its OrbitControls are joined under their licence notice and
# compressed with gzip: 850 KB of script becomes about 200 KB, which the
# page unpacks with the browser's own DecompressionStream. The WebAssembly
# module's loader (hostkit/ClothWasm.js) and the page's logic
# (ClothViewLogic.js) go into the page as they are.
cmake_minimum_required(VERSION 3.25)

foreach(input THREE_JS ORBIT_CONTROLS_JS COPYRIGHT PAGE LOADER LOGIC GZIP WORK OUTPUT)
    if(NOT DEFINED ${input})
        message(FATAL_ERROR "EmbedViewAssets.cmake: ${input} is not set")
    endif()
endforeach()

# The licence of the files as Debian states it: the copyright line of
# "Files: *" and the text of its licence paragraph.
file(READ ${COPYRIGHT} copyright)
if(NOT copyright MATCHES "\nFiles: \\*\nCopyright: ([^\n]+)\nLicense: ([^\n]+)\n")
    message(FATAL_ERROR "${COPYRIGHT}: no copyright and licence for \"Files: *\"")
endif()
set(holders "${CMAKE_MATCH_1}")
set(licence "${CMAKE_MATCH_2}")
string(FIND "${copyright}" "\nLicense: ${licence}\n " start REVERSE)
if(start LESS 0)
    message(FATAL_ERROR "${COPYRIGHT}: no text of the ${licence} licence")
endif()
string(SUBSTRING "${copyright}" ${start} -1 tail)
string(LENGTH "\nLicense: ${licence}\n" skip)
string(SUBSTRING "${tail}" ${skip} -1 tail)
# The paragraph's lines start with a blank; " ." stands for an empty line.
if(NOT tail MATCHES "^(( [^\n]*\n)+)")
    message(FATAL_ERROR "${COPYRIGHT}: cannot read the ${licence} licence")
endif()
set(licence_text "\n${CMAKE_MATCH_1}")
string(REPLACE "\n .\n" "\n\n" licence_text "${licence_text}")
string(REPLACE "\n " "\n" licence_text "${licence_text}")
string(SUBSTRING "${licence_text}" 1 -1 licence_text)

file(READ ${THREE_JS} three)
if(NOT three MATCHES "REVISION=\"([0-9]+)\"")
    message(FATAL_ERROR "${THREE_JS}: no three.js revision found")
endif()
set(revision "${CMAKE_MATCH_1}")
unset(three)

set(notice "three.js r${revision} (three.min.js) and its OrbitControls (examples/js/controls/OrbitControls.js),
as Debian's libjs-three package ships them.

Copyright: ${holders}
License: ${licence} (MIT)

${licence_text}")
string(REGEX REPLACE "\n+$" "" notice "${notice}")

# The library: the notice as a comment, then the two scripts unchanged.
string(REPLACE "\n" "\n * " comment "${notice}")
string(REGEX REPLACE " \\* \n" " *\n" comment "${comment}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/notice.js "/*\n * ${comment}\n */\n")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E cat ${WORK}/notice.js ${THREE_JS} ${ORBIT_CONTROLS_JS}
    OUTPUT_FILE ${WORK}/library.js
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot join the three.js files: ${failed}")
endif()
# -n leaves out the name and time, so that the same input gives the same bytes.
execute_process(
    COMMAND ${GZIP} -9 -n -c ${WORK}/library.js
    OUTPUT_FILE ${WORK}/library.js.gz
    RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot compress the three.js files: ${failed}")
endif()

# A file as the lines of a C++ array initialiser, 24 bytes to a line.
function(byte_lines file result)
    file(READ ${file} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
    string(REPEAT "0x[0-9a-f][0-9a-f]," 24 line)
    string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
    set(${result} "${hex}" PARENT_SCOPE)
endfunction()

file(WRITE ${WORK}/notice.txt "${notice}\n")
# The loader and the logic stand inside <script> elements, which "</" would end.
foreach(script ${LOADER} ${LOGIC})
    file(READ ${script} text)
    string(FIND "${text}" "</" end_tag)
    if(NOT end_tag EQUAL -1)
        message(FATAL_ERROR "${script} holds \"</\", which would end the page's script element")
    endif()
endforeach()
unset(text)
byte_lines(${LOADER} loader_bytes)
byte_lines(${LOGIC} logic_bytes)
byte_lines(${PAGE} page_bytes)
byte_lines(${WORK}/library.js.gz library_bytes)
byte_lines(${WORK}/notice.txt notice_bytes)

file(WRITE ${OUTPUT}.new "// Generated at build time by host/view/EmbedViewAssets.cmake; do not edit.
// ${PAGE}
// ${THREE_JS}
// ${ORBIT_CONTROLS_JS}
// ${LOADER}
// ${LOGIC}
#include \"ViewAssets.h\"

namespace clothhost {

namespace {

const unsigned char PageBytes[] = {
${page_bytes}
};
const unsigned char LibraryBytes[] = {
${library_bytes}
};
const unsigned char NoticeBytes[] = {
${notice_bytes}
};
const unsigned char LoaderBytes[] = {
${loader_bytes}
};
const unsigned char LogicBytes[] = {
${logic_bytes}
};

std::string_view Text(const unsigned char *bytes, std::size_t size)
{
    return {reinterpret_cast<const char *>(bytes), size};
}

} // namespace

std::string_view ViewPageTemplate()
{
    return Text(PageBytes, sizeof PageBytes);
}

std::span<const unsigned char> ViewLibraryGzip()
{
    return {LibraryBytes, sizeof LibraryBytes};
}

std::string_view ViewLibraryNotice()
{
    return Text(NoticeBytes, sizeof NoticeBytes);
}

std::string_view ViewWasmLoader()
{
    return Text(LoaderBytes, sizeof LoaderBytes);
}

std::string_view ViewLogic()
{
    return Text(LogicBytes, sizeof LogicBytes);
}

} // namespace clothhost
")
# Only a changed result touches the source, so an unchanged one is not compiled again.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
