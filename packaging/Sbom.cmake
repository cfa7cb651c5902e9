# SPDX-License-Identifier: MIT
# The SPDX 2.3 SBOM (JSON) of a release archive: writes it, or checks a
# folder against the SBOMs it holds (docs/Releases.md).
#
#   cmake -DACTION=write -DFOLDER=<archive's top folder> -DNAME=<archive name>
#         -DARCHIVE=<archive file name> -DVERSION=x.y.z -DKIND=<kind>
#         -DNOTICES=<THIRD-PARTY-NOTICES> -DLICENSE=<LICENSE>
#         -DCOMMIT=<commit> -DEPOCH=<SOURCE_DATE_EPOCH> -P Sbom.cmake
#     writes FOLDER/NAME.spdx.json: the package Cloth with every file of
#     FOLDER (SHA-1 and SHA-256), and the third-party packages whose section
#     of THIRD-PARTY-NOTICES names KIND (linux-x86_64, windows-x86_64,
#     wasm32, source; a debug archive is of its platform's kind) under
#     "In archives", contained in Cloth.
#
#   cmake -DACTION=check -DFOLDER=<folder> [-DUNLISTED=fail|ignore]
#         [-DLIST=<file>] -P Sbom.cmake
#     reads every FOLDER/*.spdx.json (a package unpacked with its debug
#     archive over it holds two), requires of each the fields SPDX 2.3
#     requires and relationships between elements it has, and requires
#     every file it lists to be in FOLDER with its checksums. With
#     UNLISTED=fail (the default) a file of FOLDER that no SBOM lists fails
#     the check too. LIST gets the names of the listed files, one a line.
#
# Debian 12 has no SPDX validator; this check reads the documents with
# CMake's JSON parser. Each file's entry stands on a line of its own, which
# lets the check read long lists quickly.
cmake_minimum_required(VERSION 3.19)

function(fail text)
    message(FATAL_ERROR "SBOM: ${text}")
endfunction()

function(json_string out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    string(REPLACE "\t" "\\t" text "${text}")
    string(REPLACE "\n" "\\n" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The files below FOLDER, relative to it, sorted; the SBOMs themselves left out.
function(list_files out)
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${FOLDER} ${FOLDER}/*)
    list(FILTER files EXCLUDE REGEX "^[^/]*\\.spdx\\.json$")
    list(SORT files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# A third-party section of THIRD-PARTY-NOTICES: "N. Title" over a line of
# dashes, then lines "Key: value".
function(notice_field out section key)
    if(section MATCHES "\n${key}: ([^\n]+)")
        set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

function(write_sbom)
    foreach(var FOLDER NAME ARCHIVE VERSION KIND NOTICES LICENSE COMMIT EPOCH)
        if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
            fail("-D${var}= is needed")
        endif()
    endforeach()
    set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
    string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
    string(REGEX REPLACE "-debug$" "" platform "${KIND}")

    file(READ ${LICENSE} licence_text)
    if(NOT licence_text MATCHES "\n(Copyright [^\n]+)")
        fail("no copyright line in ${LICENSE}")
    endif()
    set(copyright "${CMAKE_MATCH_1}")

    list_files(files)
    set(file_entries "")
    set(contains "")
    set(sha1s "")
    set(index 0)
    foreach(file IN LISTS files)
        math(EXPR index "${index} + 1")
        file(SHA1 ${FOLDER}/${file} sha1)
        file(SHA256 ${FOLDER}/${file} sha256)
        list(APPEND sha1s ${sha1})
        json_string(name "./${file}")
        set(id "SPDXRef-File-${index}")
        string(APPEND file_entries
               "    {\"SPDXID\": \"${id}\", \"fileName\": ${name}, \"checksums\": [{\"algorithm\": \"SHA1\", "
               "\"checksumValue\": \"${sha1}\"}, {\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}]},\n")
        string(APPEND contains "    {\"spdxElementId\": \"SPDXRef-Package-Cloth\", \"relationshipType\": \"CONTAINS\", "
               "\"relatedSpdxElement\": \"${id}\"},\n")
    endforeach()
    if(index EQUAL 0)
        fail("no files in ${FOLDER}")
    endif()
    # The package verification code: SHA-1 of the files' sorted SHA-1s.
    list(SORT sha1s)
    list(JOIN sha1s "" joined)
    string(SHA1 verification "${joined}")

    json_string(copyright_json "${copyright}")
    json_string(archive_json "${ARCHIVE}")
    json_string(source_info "built from commit ${COMMIT} of Cloth")
    set(packages
        "    {\n      \"SPDXID\": \"SPDXRef-Package-Cloth\",\n      \"name\": \"Cloth\",\n"
        "      \"versionInfo\": \"${VERSION}\",\n      \"packageFileName\": ${archive_json},\n"
        "      \"supplier\": \"Organization: The Cloth authors\",\n      \"downloadLocation\": \"NOASSERTION\",\n"
        "      \"filesAnalyzed\": true,\n"
        "      \"packageVerificationCode\": {\"packageVerificationCodeValue\": \"${verification}\"},\n"
        "      \"licenseConcluded\": \"MIT\",\n      \"licenseDeclared\": \"MIT\",\n"
        "      \"copyrightText\": ${copyright_json},\n      \"sourceInfo\": ${source_info},\n"
        "      \"primaryPackagePurpose\": \"LIBRARY\"\n    }")
    string(JOIN "" packages ${packages})

    # The third-party packages that THIRD-PARTY-NOTICES places in this kind
    # of archive.
    set(relationships "")
    set(extracted "")
    file(READ ${NOTICES} notices)
    string(REGEX MATCHALL "\n[0-9]+\\. [^\n]+\n-+\n" headings "${notices}")
    foreach(heading IN LISTS headings)
        string(FIND "${notices}" "${heading}" at)
        string(LENGTH "${heading}" length)
        math(EXPR start "${at} + ${length}")
        string(SUBSTRING "${notices}" ${start} -1 section)
        string(FIND "${section}" "\n\n\n" end)
        string(SUBSTRING "${section}" 0 ${end} section)
        set(section "\n${section}")
        string(REGEX MATCH "^\n([0-9]+)\\. ([^\n]+)" _ "${heading}")
        set(number ${CMAKE_MATCH_1})
        set(title "${CMAKE_MATCH_2}")
        notice_field(archives "${section}" "In archives")
        notice_field(version "${section}" "Version")
        notice_field(home "${section}" "Home page")
        notice_field(spdx "${section}" "SPDX licence")
        if(archives STREQUAL "" OR version STREQUAL "" OR home STREQUAL "" OR spdx STREQUAL "")
            fail("section ${number} of ${NOTICES} lacks 'In archives:', 'Version:', 'Home page:' or 'SPDX licence:'")
        endif()
        string(REPLACE " " ";" archives "${archives}")
        if(NOT platform IN_LIST archives)
            continue()
        endif()
        string(MAKE_C_IDENTIFIER "${title}" id)
        string(REGEX REPLACE "_+" "-" id "${id}")
        string(REGEX REPLACE "-$" "" id "${id}")
        set(id "SPDXRef-Package-${number}-${id}")
        json_string(title_json "${title}")
        json_string(version_json "${version}")
        json_string(home_json "${home}")
        json_string(spdx_json "${spdx}")
        json_string(comment_json "Compiled or linked into the module; THIRD-PARTY-NOTICES, section ${number}")
        string(APPEND packages
               ",\n    {\n      \"SPDXID\": \"${id}\",\n      \"name\": ${title_json},\n"
               "      \"versionInfo\": ${version_json},\n      \"downloadLocation\": ${home_json},\n"
               "      \"homepage\": ${home_json},\n      \"filesAnalyzed\": false,\n"
               "      \"licenseConcluded\": ${spdx_json},\n      \"licenseDeclared\": ${spdx_json},\n"
               "      \"copyrightText\": \"NOASSERTION\",\n      \"comment\": ${comment_json}\n    }")
        string(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Package-Cloth\", \"relationshipType\": \"CONTAINS\", "
               "\"relatedSpdxElement\": \"${id}\"},\n")
        # A licence that SPDX does not list: its text is a line of the
        # section, "LicenseRef-...: text".
        string(REGEX MATCHALL "LicenseRef-[A-Za-z0-9.-]+" references "${spdx}")
        foreach(reference IN LISTS references)
            notice_field(text "${section}" "${reference}")
            if(text STREQUAL "")
                fail("section ${number} of ${NOTICES} uses ${reference} without a line '${reference}: <text>'")
            endif()
            string(FIND "${extracted}" "\"${reference}\"" known)
            if(known LESS 0)
                json_string(text_json "${text}")
                string(APPEND extracted ",\n    {\"licenseId\": \"${reference}\", \"name\": \"${reference}\", "
                       "\"extractedText\": ${text_json}}")
            endif()
        endforeach()
    endforeach()
    set(extracted_json "")
    if(NOT extracted STREQUAL "")
        string(SUBSTRING "${extracted}" 2 -1 extracted)
        set(extracted_json "  \"hasExtractedLicensingInfos\": [\n${extracted}\n  ],\n")
    endif()

    json_string(name_json "${NAME}")
    json_string(namespace_json "https://spdx.org/spdxdocs/${NAME}-${COMMIT}")
    json_string(creator_json "Tool: Cloth-release.sh-${VERSION}")
    string(REGEX REPLACE ",\n$" "\n" file_entries "${file_entries}")
    string(CONCAT relationships
           "    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", "
           "\"relatedSpdxElement\": \"SPDXRef-Package-Cloth\"},\n" "${relationships}" "${contains}")
    string(REGEX REPLACE ",\n$" "\n" relationships "${relationships}")
    file(WRITE ${FOLDER}/${NAME}.spdx.json
         "{\n  \"spdxVersion\": \"SPDX-2.3\",\n  \"dataLicense\": \"CC0-1.0\",\n  \"SPDXID\": \"SPDXRef-DOCUMENT\",\n"
         "  \"name\": ${name_json},\n  \"documentNamespace\": ${namespace_json},\n"
         "  \"creationInfo\": {\"created\": \"${created}\", \"creators\": [${creator_json}]},\n" "${extracted_json}"
         "  \"packages\": [\n${packages}\n  ],\n" "  \"files\": [\n${file_entries}  ],\n"
         "  \"relationships\": [\n${relationships}  ]\n}\n")
endfunction()

# member OUT JSON KEY...: the member, or fail naming it.
function(member out json what)
    string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
    if(error)
        fail("${what}: no ${ARGN}")
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(check_sboms)
    if(NOT DEFINED UNLISTED)
        set(UNLISTED fail)
    endif()
    file(GLOB sboms ${FOLDER}/*.spdx.json)
    if(NOT sboms)
        fail("no *.spdx.json in ${FOLDER}")
    endif()
    set(listed "")
    foreach(sbom IN LISTS sboms)
        cmake_path(GET sbom FILENAME sbom_name)
        file(READ ${sbom} doc)
        string(JSON type ERROR_VARIABLE error TYPE "${doc}")
        if(error OR NOT type STREQUAL "OBJECT")
            fail("${sbom_name} is not a JSON object: ${error}")
        endif()
        foreach(pair "spdxVersion=SPDX-2.3" "dataLicense=CC0-1.0" "SPDXID=SPDXRef-DOCUMENT")
            string(REPLACE "=" ";" pair "${pair}")
            list(GET pair 0 key)
            list(GET pair 1 wanted)
            member(value "${doc}" ${sbom_name} ${key})
            if(NOT value STREQUAL wanted)
                fail("${sbom_name}: ${key} is '${value}', not '${wanted}'")
            endif()
        endforeach()
        member(name "${doc}" ${sbom_name} name)
        if(NOT "${name}.spdx.json" STREQUAL sbom_name)
            fail("${sbom_name} names the document '${name}'")
        endif()
        member(namespace "${doc}" ${sbom_name} documentNamespace)
        if(NOT namespace MATCHES "^[a-z][a-z0-9+.-]*:[^#]+$")
            fail("${sbom_name}: documentNamespace '${namespace}' is no URI without '#'")
        endif()
        member(created "${doc}" ${sbom_name} creationInfo created)
        if(NOT created MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z$")
            fail("${sbom_name}: creationInfo.created '${created}' is not YYYY-MM-DDThh:mm:ssZ")
        endif()
        member(creator "${doc}" ${sbom_name} creationInfo creators 0)
        if(NOT creator MATCHES "^(Tool|Organization|Person): .")
            fail("${sbom_name}: creator '${creator}'")
        endif()

        # Every element's SPDXID, for the relationships.
        set(ids SPDXRef-DOCUMENT)
        member(package_count_json "${doc}" ${sbom_name} packages)
        string(JSON package_count LENGTH "${package_count_json}")
        if(package_count EQUAL 0)
            fail("${sbom_name}: no packages")
        endif()
        math(EXPR last "${package_count} - 1")
        foreach(i RANGE ${last})
            member(package "${doc}" ${sbom_name} packages ${i})
            foreach(key SPDXID name downloadLocation)
                member(value "${package}" "${sbom_name}: package ${i}" ${key})
            endforeach()
            member(id "${package}" "${sbom_name}: package ${i}" SPDXID)
            list(APPEND ids ${id})
        endforeach()

        # The files: one entry a line.
        member(files_json "${doc}" ${sbom_name} files)
        string(JSON file_count LENGTH "${files_json}")
        string(REGEX MATCHALL "\n    {\"SPDXID\": [^\n]*}" entries "${doc}")
        list(LENGTH entries entry_count)
        if(NOT entry_count EQUAL file_count)
            fail("${sbom_name}: ${file_count} files, but ${entry_count} lines of files")
        endif()
        foreach(entry IN LISTS entries)
            member(file_name "${entry}" ${sbom_name} fileName)
            member(id "${entry}" "${sbom_name}: ${file_name}" SPDXID)
            if(NOT id MATCHES "^SPDXRef-[A-Za-z0-9.-]+$")
                fail("${sbom_name}: SPDXID '${id}'")
            endif()
            list(APPEND ids ${id})
            if(NOT file_name MATCHES "^\\./(.+)$")
                fail("${sbom_name}: file name '${file_name}' does not start with ./")
            endif()
            set(path "${CMAKE_MATCH_1}")
            if(path MATCHES "(^|/)\\.\\.(/|$)")
                fail("${sbom_name}: file name '${file_name}' leaves the folder")
            endif()
            if(NOT EXISTS ${FOLDER}/${path})
                fail("${sbom_name} lists ${path}, which is not in ${FOLDER}")
            endif()
            set(has_sha1 FALSE)
            string(JSON checksum_count LENGTH "${entry}" checksums)
            math(EXPR last "${checksum_count} - 1")
            foreach(i RANGE ${last})
                member(algorithm "${entry}" "${sbom_name}: ${path}" checksums ${i} algorithm)
                member(wanted "${entry}" "${sbom_name}: ${path}" checksums ${i} checksumValue)
                if(algorithm STREQUAL "SHA1")
                    set(has_sha1 TRUE)
                    file(SHA1 ${FOLDER}/${path} actual)
                elseif(algorithm STREQUAL "SHA256")
                    file(SHA256 ${FOLDER}/${path} actual)
                else()
                    continue()
                endif()
                if(NOT actual STREQUAL wanted)
                    fail("${path} does not match ${sbom_name}: ${algorithm} ${actual}, listed ${wanted}")
                endif()
            endforeach()
            if(NOT has_sha1)
                fail("${sbom_name}: no SHA1 checksum for ${path}")
            endif()
            list(APPEND listed "${path}")
        endforeach()

        member(relationships "${doc}" ${sbom_name} relationships)
        string(JSON relationship_count LENGTH "${relationships}")
        string(REGEX MATCHALL "\"(spdxElementId|relatedSpdxElement)\": \"[^\"]*\"" ends "${doc}")
        list(LENGTH ends end_count)
        math(EXPR end_count "${end_count} / 2")
        if(NOT end_count EQUAL relationship_count)
            fail("${sbom_name}: ${relationship_count} relationships, ${end_count} with both ends")
        endif()
        list(TRANSFORM ends REPLACE "^.*: \"(.*)\"$" "\\1")
        list(REMOVE_DUPLICATES ends)
        list(REMOVE_ITEM ends ${ids})
        if(ends)
            fail("${sbom_name}: relationships name elements that the document does not hold: ${ends}")
        endif()
        if(NOT doc MATCHES "\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\"")
            fail("${sbom_name}: the document DESCRIBES nothing")
        endif()
        # A licence that SPDX does not list comes with its text.
        string(REGEX MATCHALL "\"license(Concluded|Declared)\": \"[^\"]*\"" licences "${doc}")
        string(REGEX MATCHALL "LicenseRef-[A-Za-z0-9.-]+" references "${licences}")
        foreach(reference IN LISTS references)
            if(NOT doc MATCHES "\"licenseId\": \"${reference}\"")
                fail("${sbom_name} uses ${reference} without its text (hasExtractedLicensingInfos)")
            endif()
        endforeach()
        message(STATUS "${sbom_name}: SPDX 2.3, ${file_count} files with their checksums, ${package_count} packages")
    endforeach()

    list(REMOVE_DUPLICATES listed)
    if(UNLISTED STREQUAL "fail")
        list_files(present)
        list(REMOVE_ITEM present ${listed})
        if(present)
            fail("in ${FOLDER} but in no SBOM: ${present}")
        endif()
    endif()
    if(LIST)
        list(SORT listed)
        list(JOIN listed "\n" text)
        file(WRITE ${LIST} "${text}\n")
    endif()
endfunction()

if(NOT DEFINED FOLDER OR NOT IS_DIRECTORY "${FOLDER}")
    fail("-DFOLDER= must name a folder")
endif()
file(REAL_PATH "${FOLDER}" FOLDER)
if(ACTION STREQUAL "write")
    write_sbom()
elseif(ACTION STREQUAL "check")
    check_sboms()
else()
    fail("-DACTION=write or -DACTION=check")
endif()
