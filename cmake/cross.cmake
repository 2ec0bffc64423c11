# A cross build for one architecture of cmake/targets, named by DIVCHECK_TARGET
# (-DDIVCHECK_TARGET=arm64): Debian's cross compiler for it, its C library's files under
# /usr/<triple>, and qemu-user to run what it builds (the tests, and the program they drive),
# called explicitly as CMake's emulator. Nothing is registered with the kernel.
#
# Sets DIVCHECK_TARGET_TRIPLE and DIVCHECK_TARGET_MUSL (the musl triple, or empty where Debian
# has no musl for the architecture).
if(NOT DIVCHECK_TARGET)
  message(FATAL_ERROR "divcheck: name the architecture, e.g. -DDIVCHECK_TARGET=arm64 (see cmake/targets)")
endif()
# Try-compiles read this file again, in a project of their own: hand them the name.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DIVCHECK_TARGET)

file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/targets divcheck_target_line REGEX "^${DIVCHECK_TARGET} ")
if(NOT divcheck_target_line)
  message(FATAL_ERROR "divcheck: ${DIVCHECK_TARGET} is not an architecture of cmake/targets")
endif()
string(REGEX REPLACE " +" ";" divcheck_target_fields "${divcheck_target_line}")
list(GET divcheck_target_fields 1 DIVCHECK_TARGET_TRIPLE)
list(GET divcheck_target_fields 2 divcheck_target_processor)
list(GET divcheck_target_fields 3 divcheck_target_emulator)
list(GET divcheck_target_fields 4 DIVCHECK_TARGET_MUSL)
if(DIVCHECK_TARGET_MUSL STREQUAL "-")
  set(DIVCHECK_TARGET_MUSL "")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${divcheck_target_processor})

find_program(divcheck_cross_gxx NAMES ${DIVCHECK_TARGET_TRIPLE}-g++)
if(NOT divcheck_cross_gxx)
  message(FATAL_ERROR "divcheck: no C++ compiler for ${DIVCHECK_TARGET} "
                      "(Debian: apt-get install g++-${DIVCHECK_TARGET_TRIPLE})")
endif()
set(CMAKE_CXX_COMPILER ${divcheck_cross_gxx})

# The target's libraries and headers only, never the host's; programs are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${DIVCHECK_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(divcheck_emulator NAMES ${divcheck_target_emulator}-static)
if(divcheck_emulator)
  # -L: where a program linked dynamically (DIVCHECK_STATIC off) finds the target's C library.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${divcheck_emulator} -L /usr/${DIVCHECK_TARGET_TRIPLE})
else()
  get_property(divcheck_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  if(NOT divcheck_in_try_compile)
    message(STATUS "divcheck: no emulator for ${DIVCHECK_TARGET}: its programs build but do not "
                   "run here (Debian: apt-get install qemu-user-static)")
  endif()
endif()
