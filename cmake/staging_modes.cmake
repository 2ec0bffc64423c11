# Run by CPack on the staged tree before it packs it: folders 0755 and every file 0644, but for
# programs, which stay 0755, whatever umask the builder works under.
file(GLOB_RECURSE divcheck_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(APPEND divcheck_staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(path IN LISTS divcheck_staged)
  if(IS_DIRECTORY "${path}" OR path MATCHES "/bin/[^/]+$")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
