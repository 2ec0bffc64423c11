# How the program is linked: the strongest kind the C library offers, found by trying it.
# Static-pie starts as fast as a program can and keeps address-space randomisation; plain static
# where the C library has no static-pie start files (glibc on several architectures); dynamic
# where it has no static library at all, or when DIVCHECK_STATIC is off. Says which, and why.
include(CheckCXXSourceCompiles)

function(divcheck_try_link result flags)
  set(CMAKE_REQUIRED_FLAGS ${flags})
  set(CMAKE_REQUIRED_LINK_OPTIONS ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles("int main() { return 0; }" ${result})
endfunction()

if(DIVCHECK_MUSL)
  set(divcheck_link "static-pie on musl")
elseif(NOT DIVCHECK_STATIC)
  set(divcheck_link "dynamic, as asked (DIVCHECK_STATIC is off)")
else()
  divcheck_try_link(DIVCHECK_LINKS_STATIC_PIE -fPIE -static-pie)
  if(DIVCHECK_LINKS_STATIC_PIE)
    set_property(TARGET divcheck divcheck_core PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_link_options(divcheck PRIVATE -static-pie)
    set(divcheck_link "static-pie (the C library has static-pie start files)")
  else()
    divcheck_try_link(DIVCHECK_LINKS_STATIC "" -static)
    if(DIVCHECK_LINKS_STATIC)
      target_link_options(divcheck PRIVATE -static)
      set(divcheck_link "static, not static-pie (the C library has no static-pie start file, rcrt1.o)")
    else()
      set(divcheck_link "dynamic (the C library has no static library to link)")
    endif()
  endif()
endif()
message(STATUS "divcheck: linking ${divcheck_link}")
