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

# Debian's usual hardening for a packaged program.
target_compile_definitions(divcheck_core PRIVATE _FORTIFY_SOURCE=2)
target_link_options(divcheck PRIVATE -Wl,-z,relro -Wl,-z,now)
# The compiler's version notes are of no use in a packaged binary.
add_custom_command(TARGET divcheck POST_BUILD
                   COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment $<TARGET_FILE:divcheck>)
