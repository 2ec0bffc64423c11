# The release build: the program against musl, linked statically and position-independent, with
# the stack protector on. g++ compiles it without any C++ library: the program uses the
# language and the C library alone, so the C library's own headers are all it includes, and it
# links the C library, the compiler's support library and the start files, nothing else.
#
# For this machine's processor by default; with DIVCHECK_TARGET, for that architecture of
# cmake/targets, with its cross compiler (cmake/cross.cmake) and Debian's musl-dev:<arch>.
# Where musl is not installed, nothing here applies and the build uses the compiler and C library
# as they are.
if(DIVCHECK_TARGET)
  include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
  set(divcheck_musl_triple ${DIVCHECK_TARGET_MUSL})
  set(divcheck_musl_gxx ${CMAKE_CXX_COMPILER})
  set(divcheck_musl_package "musl-dev:${DIVCHECK_TARGET} (dpkg --add-architecture ${DIVCHECK_TARGET} first)")
else()
  set(divcheck_musl_triple ${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-musl)
  find_program(divcheck_musl_gxx NAMES g++)
  set(divcheck_musl_package musl-tools)
endif()
set(divcheck_musl_include /usr/include/${divcheck_musl_triple})
set(divcheck_musl_lib /usr/lib/${divcheck_musl_triple})
# The file is read more than once in a configure run; it says what it chose once.
get_property(divcheck_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
get_property(divcheck_musl_said GLOBAL PROPERTY DIVCHECK_MUSL_SAID)
set_property(GLOBAL PROPERTY DIVCHECK_MUSL_SAID ON)
if(divcheck_in_try_compile OR divcheck_musl_said)
  set(divcheck_musl_quiet ON)
endif()

if(divcheck_musl_triple AND divcheck_musl_gxx AND EXISTS ${divcheck_musl_include}/stdint.h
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
  # What -static-pie means to the linker, said outright: the compilers for armhf, riscv64 and
  # mips64el pass none of it on, and would link musl's shared C library instead.
  set(CMAKE_CXX_LINK_EXECUTABLE
      "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -static-pie -Wl,-static,-pie,--no-dynamic-linker,-z,text ${divcheck_musl_lib}/rcrt1.o ${divcheck_musl_lib}/crti.o ${divcheck_gcc_crtbeginS_o} <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -L${divcheck_musl_lib} -lc ${divcheck_gcc_libgcc_a} ${divcheck_gcc_crtendS_o} ${divcheck_musl_lib}/crtn.o")
  if(NOT divcheck_musl_quiet)
    message(STATUS "divcheck: building against musl in ${divcheck_musl_lib}, static-pie")
  endif()
else()
  set(DIVCHECK_MUSL OFF)
  if(divcheck_musl_quiet)
  elseif(DIVCHECK_TARGET AND NOT divcheck_musl_triple)
    message(STATUS "divcheck: Debian has no musl for ${DIVCHECK_TARGET}; building against glibc")
  else()
    message(STATUS "divcheck: musl is not installed (Debian: ${divcheck_musl_package}); "
                   "building against the C library the compiler has")
  endif()
endif()
