# SPDX-License-Identifier: MIT
# Lays out the Blender add-on as it installs: the folder cloth_plugin/ with
# the add-on's Python files, the package cloth inside it, and the module and
# the kit library of each platform given, in cloth/<platform>/. The build
# (blender/CMakeLists.txt) and scripts/release.sh both make it here.
#
#   cmake -DSOURCE=<repository> -DOUTPUT=<.../cloth_plugin> -DVERSION=x.y.z
#         [-DLINUX_BINARIES=<folder of Cloth.kzm and ClothHostKit.so>]
#         [-DWINDOWS_BINARIES=<folder of Cloth.kzm and ClothHostKit.dll>] -P StageAddon.cmake
cmake_minimum_required(VERSION 3.19)

foreach(var SOURCE OUTPUT VERSION)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "StageAddon: -D${var}= is needed")
    endif()
endforeach()
if(NOT LINUX_BINARIES AND NOT WINDOWS_BINARIES)
    message(FATAL_ERROR "StageAddon: give the binaries of at least one platform (-DLINUX_BINARIES=, -DWINDOWS_BINARIES=)")
endif()

# bl_info is read by Blender without running the file, so the version is
# written there as it stands; it must be the project's.
file(READ ${SOURCE}/blender/cloth_plugin/__init__.py init)
string(REPLACE "." ", " tuple "${VERSION}")
if(NOT init MATCHES "\"version\": \\(${tuple}\\),")
    message(FATAL_ERROR "StageAddon: bl_info of blender/cloth_plugin/__init__.py does not say the version "
                        "(${tuple}) of project() in CMakeLists.txt")
endif()

file(REMOVE_RECURSE ${OUTPUT})
file(GLOB addon ${SOURCE}/blender/cloth_plugin/*.py)
file(GLOB package ${SOURCE}/python/cloth/*.py)
file(COPY ${addon} ${SOURCE}/blender/README.md DESTINATION ${OUTPUT})
file(COPY ${SOURCE}/LICENSE ${SOURCE}/THIRD-PARTY-NOTICES DESTINATION ${OUTPUT})
file(COPY ${package} DESTINATION ${OUTPUT}/cloth)
foreach(platform LINUX_BINARIES WINDOWS_BINARIES)
    if(NOT ${platform})
        continue()
    endif()
    if(platform STREQUAL "LINUX_BINARIES")
        set(folder linux-x86_64)
        set(kit ClothHostKit.so)
    else()
        set(folder windows-x86_64)
        set(kit ClothHostKit.dll)
    endif()
    foreach(file Cloth.kzm ${kit})
        if(NOT EXISTS ${${platform}}/${file})
            message(FATAL_ERROR "StageAddon: no ${file} in ${${platform}}")
        endif()
        file(COPY ${${platform}}/${file} DESTINATION ${OUTPUT}/cloth/${folder})
    endforeach()
endforeach()
