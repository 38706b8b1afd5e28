# Debian's hardening (what `dpkg-buildflags` gives with hardening=+all on
# Debian 12) for every optimised build, with each flag only where the
# compiler and linker take it: the strong stack protector, format checks,
# FORTIFY_SOURCE (which needs optimisation), a position-independent
# executable, read-only relocations and immediate binding. The sanitizers
# (ThreadSanitizer too) bring their own checks and conflict with FORTIFY, and a Windows
# executable is not an ELF file, so neither gets them. Nor does the Windows
# build get the stack protector: MinGW's (libssp, linked in statically) seeds
# its guard at start through the system's cryptographic provider, whose
# libraries more than double what a run on a few characters costs under Wine
# (26 to 59 ms of processor time).

option(CHARSEARCH_HARDENING "Build with Debian's hardening flags (not in Debug builds)" ON)
if(NOT CHARSEARCH_HARDENING OR CHARSEARCH_SANITIZE OR CHARSEARCH_TSAN OR WIN32)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

set(optimised $<NOT:$<CONFIG:Debug>>)
# The format error needs the format warnings beside it.
foreach(flags -fstack-protector-strong "-Wformat -Werror=format-security")
  string(MAKE_C_IDENTIFIER "CHARSEARCH_CXX_TAKES${flags}" taken)
  check_cxx_compiler_flag("${flags}" ${taken})
  if(${taken})
    separate_arguments(flags)
    foreach(flag IN LISTS flags)
      add_compile_options($<${optimised}:${flag}>)
    endforeach()
  endif()
endforeach()
# Undefined first: some compilers define a level of their own.
add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)

foreach(flag -Wl,-z,relro -Wl,-z,now)
  string(MAKE_C_IDENTIFIER "CHARSEARCH_LINKER_TAKES${flag}" taken)
  check_linker_flag(CXX ${flag} ${taken})
  if(${taken})
    add_link_options($<${optimised}:${flag}>)
  endif()
endforeach()

check_pie_supported(LANGUAGES CXX)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # The static libraries are then compiled as for a shared one, where any
  # function could be replaced from outside and so is never inlined; ours
  # end up in an executable, where none can be. Without this the report's
  # inner step is called, not inlined, and a long report costs 7 % more.
  check_cxx_compiler_flag(-fno-semantic-interposition CHARSEARCH_CXX_TAKES_NO_INTERPOSITION)
  if(CHARSEARCH_CXX_TAKES_NO_INTERPOSITION)
    add_compile_options(-fno-semantic-interposition)
  endif()
endif()
