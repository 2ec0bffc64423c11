# The install layout Debian policy asks for: manual page and changelog compressed with
# `gzip -9n` (no name or time stamp, so the bytes repeat), the copyright file in its
# machine-readable form, and no other licence text.
find_program(DIVCHECK_GZIP gzip REQUIRED)

# The changelog's newest entry names the version being packaged.
file(STRINGS packaging/debian/changelog divcheck_changelog_head LIMIT_COUNT 1)
if(NOT divcheck_changelog_head MATCHES "^divcheck \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with version ${PROJECT_VERSION}")
endif()

set(divcheck_compressed)
foreach(pair "doc/divcheck.1;divcheck.1.gz" "packaging/debian/changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 compressed)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${DIVCHECK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${compressed}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  list(APPEND divcheck_compressed ${PROJECT_BINARY_DIR}/${compressed})
endforeach()
add_custom_target(divcheck_compressed_docs ALL DEPENDS ${divcheck_compressed})

install(FILES ${PROJECT_BINARY_DIR}/divcheck.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz packaging/debian/copyright
        DESTINATION ${DIVCHECK_DOCDIR})

# The Debian architecture the package is for: the cross build's (the names of cmake/targets are
# Debian's), else this machine's.
if(DIVCHECK_TARGET)
  set(DIVCHECK_DEBIAN_ARCH ${DIVCHECK_TARGET})
else()
  find_program(DIVCHECK_DPKG dpkg REQUIRED)
  execute_process(COMMAND ${DIVCHECK_DPKG} --print-architecture
                  OUTPUT_VARIABLE DIVCHECK_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

# Debian's build flags for that architecture, as dpkg-buildflags gives them for a package that
# asks for all the hardening (as a debian/rules file does with DEB_BUILD_MAINT_OPTIONS): stack
# protector, FORTIFY_SOURCE, format checks, RELRO, bind-now and PIE; and the file-prefix map that
# keeps the build folder out of the binary. dpkg-architecture sets up the host architecture, and
# is told the compiler so that it knows the two agree. Configure from the source folder, as
# dpkg-buildpackage does.
find_program(DIVCHECK_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
find_program(DIVCHECK_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
foreach(flags CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            CC=${CMAKE_CXX_COMPILER} ${DIVCHECK_DPKG_ARCHITECTURE} -a${DIVCHECK_DEBIAN_ARCH}
            -c ${DIVCHECK_DPKG_BUILDFLAGS} --get ${flags}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE divcheck_${flags} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
string(APPEND CMAKE_CXX_FLAGS " ${divcheck_CPPFLAGS} ${divcheck_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${divcheck_LDFLAGS}")
# The compiler's version notes are of no use in a packaged binary.
add_custom_command(TARGET divcheck POST_BUILD
                   COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:divcheck>)
