# Run by CPack after it has made the Debian package: the package's ar archive records each
# member's mode, owner and time, which CPack takes from the files it wrote under the builder's
# umask. Written again in ar's deterministic mode (owner 0, time 0, mode 0644), in the same order.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(divcheck_ar ar REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(work "${CPACK_TOPLEVEL_DIRECTORY}/deb-members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ${divcheck_ar} t "${deb}" OUTPUT_VARIABLE members
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" members "${members}")
  execute_process(COMMAND ${divcheck_ar} x "${deb}" WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${deb}")
  execute_process(COMMAND ${divcheck_ar} rcD "${deb}" ${members} WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
