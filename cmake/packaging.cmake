# Two artifacts: the Debian package (a build configured with DIVCHECK_DEBIAN, linked
# dynamically) and a release tarball of the static program (`cpack -G TGZ` in any other build).
set(DIVCHECK_MAINTAINER "divcheck maintainers <maintainers@divcheck.invalid>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME divcheck)
set(CPACK_PACKAGE_VENDOR "the divcheck contributors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "say whether one whole number divides another")
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

# The same source gives the same bytes: every time stamp in the artifacts is the source's date
# and every folder's and file's mode is set by the build, whatever the builder's umask.
include(cmake/source_date.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/staging_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_members.cmake
                               ${PROJECT_SOURCE_DIR}/cmake/tarball_order.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/divcheck_cpack.cmake)
# dpkg-shlibdeps, which CPack runs for the package's Depends, looks for the libraries of the
# package's architecture: its C library's as dpkg has them installed (libc6:<arch>), not a cross
# toolchain's copy.
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} @DIVCHECK_SOURCE_DATE_EPOCH@)
endif()
if(NOT "@DIVCHECK_DEBIAN_ARCH@" STREQUAL "")
  set(ENV{DEB_HOST_ARCH} @DIVCHECK_DEBIAN_ARCH@)
endif()
]] @ONLY)

# CPack puts the summary on the Description line itself; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "divcheck asks for two whole numbers at the terminal, reads them from standard\ninput and says whether the first divides the second, or that they are the\nsame number, or that one of them is zero. It then waits for one key press,\nread from the terminal itself, and exits with that key's code.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIVCHECK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(DIVCHECK_DEBIAN_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${DIVCHECK_DEBIAN_ARCH})
endif()

if(DIVCHECK_DEBIAN)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
