# The release build: the program against musl, linked statically and position-independent, with
# the stack protector on. The host's g++ compiles it without any C++ library: the program uses
# the language and the C library alone, so the C library's own headers are all it includes, and
# it links the C library, the compiler's support library and the start files, nothing else.
#
# Where musl is not installed (Debian: musl-tools), nothing here applies and the build uses the
# host's compiler and C library as they are.
set(divcheck_musl_triple ${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-musl)
set(divcheck_musl_include /usr/include/${divcheck_musl_triple})
set(divcheck_musl_lib /usr/lib/${divcheck_musl_triple})
find_program(divcheck_musl_gxx NAMES g++)
# The file is read more than once in a configure run; it says what it chose once.
get_property(divcheck_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(divcheck_musl_said GLOBAL PROPERTY DIVCHECK_MUSL_SAID)
set_property(GLOBAL PROPERTY DIVCHECK_MUSL_SAID ON)

if(divcheck_musl_gxx AND EXISTS ${divcheck_musl_include}/stdint.h
   AND EXISTS ${divcheck_musl_lib}/libc.a AND EXISTS ${divcheck_musl_lib}/rcrt1.o)
  set(DIVCHECK_MUSL ON)
  set(CMAKE_CXX_COMPILER ${divcheck_musl_gxx})
  # The compiler's own files: its headers (stddef.h, the vector intrinsics), its start and end
  # files for position-independent programs, and its support library.
  foreach(name include crtbeginS.o crtendS.o libgcc.a)
    execute_process(COMMAND ${divcheck_musl_gxx} -print-file-name=${name}
                    OUTPUT_VARIABLE divcheck_file OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(MAKE_C_IDENTIFIER ${name} divcheck_key)
    set(divcheck_gcc_${divcheck_key} ${divcheck_file})
  endforeach()
  set(CMAKE_CXX_FLAGS_INIT
      "-nostdinc -nostdinc++ -isystem ${divcheck_musl_include} -isystem ${divcheck_gcc_include} -fPIE -fstack-protector-strong")
  set(CMAKE_CXX_LINK_EXECUTABLE
      "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -static-pie ${divcheck_musl_lib}/rcrt1.o ${divcheck_musl_lib}/crti.o ${divcheck_gcc_crtbeginS_o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -L${divcheck_musl_lib} -lc ${divcheck_gcc_libgcc_a} ${divcheck_gcc_crtendS_o} ${divcheck_musl_lib}/crtn.o")
  if(NOT divcheck_in_try_compile AND NOT divcheck_musl_said)
    message(STATUS "divcheck: building against musl in ${divcheck_musl_lib}, static-pie")
  endif()
else()
  set(DIVCHECK_MUSL OFF)
  if(NOT divcheck_in_try_compile AND NOT divcheck_musl_said)
    message(STATUS "divcheck: musl is not installed (Debian: musl-tools); building a static "
                   "program against the host's C library instead")
  endif()
endif()
