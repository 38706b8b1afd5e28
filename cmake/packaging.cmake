# Installing, and the packages: a .deb from a native build, a zip from the
# Windows build. `cpack -G DEB` or `cpack -G ZIP` in the build tree.

include(GNUInstallDirs)

if(WIN32)
  install(TARGETS charsearch RUNTIME DESTINATION .)
  # A Windows user reads it in Notepad: Windows line ends.
  file(READ ${PROJECT_SOURCE_DIR}/packaging/README.txt readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME charsearch-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  install(TARGETS charsearch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/man/charsearch.1.in ${CMAKE_BINARY_DIR}/charsearch.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/charsearch.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

set(CPACK_PACKAGE_NAME charsearch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "find every position of one character in a typed sequence")
set(CPACK_PACKAGE_CONTACT "charsearch developers <charsearch@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The C runtime that the program links against, as dpkg-shlibdeps finds it;
# named by hand where that is not installed. The C++ runtime is linked in.
find_program(CHARSEARCH_SHLIBDEPS dpkg-shlibdeps)
if(CHARSEARCH_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
include(CPack)
