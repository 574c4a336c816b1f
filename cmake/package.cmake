# The binary package: what "cmake --install" puts under the prefix, packed
# as keyferry-<version>-linux-<arch>.tar.gz to unpack in that prefix on the
# handheld (/usr/local unless configured otherwise, or given to cpack as
# -D CPACK_INSTALL_PREFIX=DIR). Executables are stripped.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Debian's name for the target's ABI when the toolchain gives one (armel).
if(KEYFERRY_TARGET_ARCH)
  set(package_arch ${KEYFERRY_TARGET_ARCH})
else()
  set(package_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()
string(TOLOWER "${CMAKE_SYSTEM_NAME}" package_system)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${package_system}-${package_arch})
set(CPACK_GENERATOR TGZ)
# The install runs with the prefix the archive is for and the staging tree
# as DESTDIR, so that the boot files, written at install time, name the
# relay under that prefix rather than in the staging tree. Paths in the
# archive start at the prefix all the same (bin/keyferry, share/...):
# repack-as-root.cmake packs the staged prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/repack-as-root.cmake)
include(CPack)
