# Installing, and the packages: a .deb from a native build, a zip from the
# Windows build. `cpack -G DEB` or `cpack -G ZIP` in the build tree.

include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME charsearch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "find every position of one character in a typed sequence")
set(CPACK_PACKAGE_DESCRIPTION
    "charsearch reads a count, then that many characters, then the character to
look for, from standard input, exactly as a C++ stream reads them, and writes
one line for every position, counted from 0, at which that character stands.
At a terminal it then waits for one key.

A regular file on standard input is searched where it lies, in a few
megabytes whatever its size; bad input and failed reads or writes are told
on standard error, with exit status 1.")
# The installed files lose their symbols and debug sections.
set(CPACK_STRIP_FILES ON)

# The time that the packages' files carry: SOURCE_DATE_EPOCH's, else the
# commit's, else that of the sources' top CMakeLists.txt, as this build found
# them (cmake/cpack_project.cmake hands it to cpack).
set(CPACK_CHARSEARCH_SOURCE_TIME "$ENV{SOURCE_DATE_EPOCH}")
find_package(Git QUIET)
if(CPACK_CHARSEARCH_SOURCE_TIME STREQUAL "" AND GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE commit_time
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed)
    set(CPACK_CHARSEARCH_SOURCE_TIME "${commit_time}")
  endif()
endif()
if(NOT CPACK_CHARSEARCH_SOURCE_TIME MATCHES "^[0-9]+$")
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt CPACK_CHARSEARCH_SOURCE_TIME "%s" UTC)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)

if(WIN32)
  # The version resource and the manifest, from the one project version.
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(version_${part} ${PROJECT_VERSION_${part}})
    if("${version_${part}}" STREQUAL "")
      set(version_${part} 0)
    endif()
  endforeach()
  set(CHARSEARCH_VERSION_QUAD ${version_MAJOR}.${version_MINOR}.${version_PATCH}.${version_TWEAK})
  set(CHARSEARCH_VERSION_COMMAS ${version_MAJOR},${version_MINOR},${version_PATCH},${version_TWEAK})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/charsearch.exe.manifest.in
                 ${CMAKE_BINARY_DIR}/charsearch.exe.manifest @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/charsearch.rc.in ${CMAKE_BINARY_DIR}/charsearch.rc
                 @ONLY)
  enable_language(RC)
  target_sources(charsearch PRIVATE ${CMAKE_BINARY_DIR}/charsearch.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/charsearch.rc PROPERTIES OBJECT_DEPENDS
                              ${CMAKE_BINARY_DIR}/charsearch.exe.manifest)

  # The runtimes linked in bring debug sections that a release build has no
  # use for: they would more than double the file.
  target_link_options(charsearch PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)

  install(TARGETS charsearch RUNTIME DESTINATION .)
  # A Windows user reads them in Notepad: Windows line ends.
  foreach(text packaging/README.txt:README.txt LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" text ${text})
    list(GET text 0 from)
    list(GET text 1 to)
    file(READ ${PROJECT_SOURCE_DIR}/${from} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${CMAKE_BINARY_DIR}/${to} "${content}")
    install(FILES ${CMAKE_BINARY_DIR}/${to} DESTINATION .)
  endforeach()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME charsearch-${PROJECT_VERSION}-win32)
  # Unpacked, it makes one folder of that name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # Who answers for the .deb and signs its changelog: as Debian's own tools
  # take it, from DEBFULLNAME and DEBEMAIL, else a name that says whose
  # package it is at an address reserved for examples, for whoever
  # publishes it to set.
  if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(maintainer_default "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  else()
    set(maintainer_default "charsearch developers <charsearch@example.org>")
  endif()
  set(CHARSEARCH_MAINTAINER "${maintainer_default}"
      CACHE STRING "The Debian package's maintainer, as: Name <address>")

  install(TARGETS charsearch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual page and the changelog gzipped as Debian wants them: at the
  # most compression, with no name or time stamp inside, so that the
  # package is the same from build to build.
  find_program(CHARSEARCH_GZIP gzip REQUIRED)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/charsearch)
  configure_file(${PROJECT_SOURCE_DIR}/man/charsearch.1.in ${CMAKE_BINARY_DIR}/charsearch.1 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog @ONLY)
  foreach(text charsearch.1 changelog)
    execute_process(COMMAND ${CHARSEARCH_GZIP} -9nc ${text} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                    OUTPUT_FILE ${CMAKE_BINARY_DIR}/${text}.gz COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/charsearch.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${doc})

  # The newest entry of the changelog is this version's.
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog newest LIMIT_COUNT 1)
  if(NOT newest MATCHES "^charsearch \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog begins with '${newest}': "
                        "give version ${PROJECT_VERSION} an entry there")
  endif()

  # The copyright file in Debian's machine-readable format, from LICENSE.
  # Debian calls this licence Expat, since "MIT" names several.
  string(REGEX REPLACE "^Copyright \\(c\\) " "" holders "${CHARSEARCH_COPYRIGHT}")
  # The terms: all that follows the copyright line.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE terms)
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n\n" "" terms "${terms}")
  string(REGEX REPLACE "\n+$" "" terms "${terms}")
  string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REGEX REPLACE "\n" "\n " terms "${terms}")
  file(WRITE ${CMAKE_BINARY_DIR}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: charsearch\n"
       "\n"
       "Files: *\n"
       "Copyright: ${holders}\n"
       "License: Expat\n"
       " ${terms}\n")
  install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${doc})

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGE_CONTACT "${CHARSEARCH_MAINTAINER}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The C runtime that the program links against, as dpkg-shlibdeps
  # (dpkg-dev) finds it in the files that `file` says are programs; named
  # by hand where either is not installed. The C++ runtime is linked in.
  find_program(CHARSEARCH_SHLIBDEPS dpkg-shlibdeps)
  find_program(CHARSEARCH_FILE file)
  if(CHARSEARCH_SHLIBDEPS AND CHARSEARCH_FILE)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  endif()
endif()

include(CPack)
