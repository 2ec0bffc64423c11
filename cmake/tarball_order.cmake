# Run by CPack after it has made the release tarball: CPack adds the staged files in the order the
# file system lists them, which differs from one file system, or one folder's history, to the next.
# Written again with GNU tar, its members sorted by path, each folder before what it holds, with
# what CPack gave them: every time stamp the source's date, owner and group root (0), the modes
# as staged, and no member for the top folder itself. Compressed with `gzip -9n`, which keeps no
# name or time of its own.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
find_program(divcheck_tar tar REQUIRED)
find_program(divcheck_gzip gzip REQUIRED)
execute_process(COMMAND ${divcheck_tar} --version OUTPUT_VARIABLE version
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT version MATCHES "GNU tar")
  message(FATAL_ERROR "divcheck: the release tarball needs GNU tar, for its --sort; "
                      "${divcheck_tar} is another")
endif()
foreach(tarball IN LISTS CPACK_PACKAGE_FILES)
  # The folder staged for it: the tarball's top, beside it.
  string(REGEX REPLACE "\\.tar\\.gz$" "" top "${tarball}")
  get_filename_component(parent "${top}" DIRECTORY)
  file(GLOB children RELATIVE "${parent}" "${top}/*")
  list(SORT children)
  set(plain "${top}.tar")
  execute_process(
    COMMAND ${divcheck_tar} --create --file=${plain} --format=ustar --sort=name
            --mtime=@$ENV{SOURCE_DATE_EPOCH} --owner=root:0 --group=root:0 -C ${parent}
            ${children}
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${divcheck_gzip} -9n -c ${plain} OUTPUT_FILE ${tarball}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${plain})
endforeach()
