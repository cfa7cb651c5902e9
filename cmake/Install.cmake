# SPDX-License-Identifier: MIT
# What `cmake --install` lays out, and the CMake package that hosts find it
# by. Paths below the prefix (GNUInstallDirs):
#
#   Linux                               Windows
#   lib/cloth/Cloth.kzm                 bin/Cloth.kzm (beside executables)
#   include/cloth/ClothPlugin.h, ClothVersion.h
#   lib/cmake/Cloth/                    the package: ClothConfig.cmake & co.
#   share/doc/Cloth/                    LICENSE, THIRD-PARTY-NOTICES,
#                                       CHANGELOG.md, SECURITY.md, docs/,
#                                       examples/minimal-host/
#
# The module is loaded at run time and never linked, so it is not a library
# of the package's targets: ClothConfig.cmake names its path.
include(CMakePackageConfigHelpers)

if(WIN32)
    set(CLOTH_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
    set(CLOTH_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/cloth)
endif()
set(CLOTH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Cloth)

install(TARGETS Cloth LIBRARY DESTINATION ${CLOTH_INSTALL_MODULEDIR})
install(TARGETS cloth_headers EXPORT ClothTargets)
install(FILES ${PROJECT_SOURCE_DIR}/include/cloth/ClothPlugin.h ${PROJECT_BINARY_DIR}/include/cloth/ClothVersion.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cloth)
# The repository's README is for its developers; a release archive carries a
# README of its own at its top (packaging/README.md.in, scripts/release.sh).
install(FILES LICENSE THIRD-PARTY-NOTICES CHANGELOG.md SECURITY.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY examples/minimal-host DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

install(EXPORT ClothTargets NAMESPACE Cloth:: DESTINATION ${CLOTH_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/templates/ClothConfig.cmake.in ${PROJECT_BINARY_DIR}/ClothConfig.cmake
                              INSTALL_DESTINATION ${CLOTH_INSTALL_CMAKEDIR} PATH_VARS CLOTH_INSTALL_MODULEDIR)
# A 1.x host takes any 1.y module. The version file also refuses a package
# built for another pointer size (CMake's rules, ClothVersionRules.cmake) or
# for another system (cmake/templates/ClothConfigVersion.cmake.in).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ClothVersionRules.cmake COMPATIBILITY SameMajorVersion)
if(WIN32)
    set(CLOTH_PACKAGE_PLATFORM "Windows x64")
else()
    set(CLOTH_PACKAGE_PLATFORM "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
endif()
configure_file(cmake/templates/ClothConfigVersion.cmake.in ${PROJECT_BINARY_DIR}/ClothConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ClothConfig.cmake ${PROJECT_BINARY_DIR}/ClothConfigVersion.cmake
              ${PROJECT_BINARY_DIR}/ClothVersionRules.cmake DESTINATION ${CLOTH_INSTALL_CMAKEDIR})
