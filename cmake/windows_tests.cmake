# From a native build: cross-build charsearch.exe beside it and run the
# end-to-end table against it under Wine, when the tools are there.

find_program(CHARSEARCH_MINGW_CXX i686-w64-mingw32-g++)
find_program(CHARSEARCH_MINGW_OBJDUMP i686-w64-mingw32-objdump)
find_program(CHARSEARCH_WINE wine)
find_program(CHARSEARCH_WINESERVER wineserver)

if(CHARSEARCH_MINGW_CXX)
  set(_windows_default ON)
else()
  set(_windows_default OFF)
endif()
option(CHARSEARCH_WINDOWS "Cross-build the Windows program and test it under Wine"
       ${_windows_default})

if(NOT CHARSEARCH_WINDOWS)
  charsearch_skipped_test(e2e_windows
    "no Windows build: install g++-mingw-w64-i686 or set -DCHARSEARCH_WINDOWS=ON" windows)
  return()
endif()

set(windows_dir ${CMAKE_BINARY_DIR}/windows)
set(windows_program ${windows_dir}/charsearch.exe)
charsearch_cross_build(charsearch_windows ${PROJECT_SOURCE_DIR} ${windows_dir}
                       mingw-w64-i686.cmake ${windows_program})
add_dependencies(e2e_pipe_test charsearch_windows)
add_dependencies(e2e_terminal_test charsearch_windows)
add_dependencies(e2e_file_test charsearch_windows)

add_test(NAME windows_executable
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=${windows_program} -DOBJDUMP=${CHARSEARCH_MINGW_OBJDUMP}
          -DVERSION=${PROJECT_VERSION}
          "-DCOPYRIGHT=${CHARSEARCH_NOTICE}"
          -P ${PROJECT_SOURCE_DIR}/cmake/check_windows_executable.cmake)
set_tests_properties(windows_executable PROPERTIES LABELS windows)

if(NOT CHARSEARCH_WINE)
  charsearch_skipped_test(e2e_windows
    "Wine not found: charsearch.exe was built but not run (install wine and wine32)" windows)
  return()
endif()

# The tests' own small Windows programs, built with the same compiler.
set(windows_tests_dir ${CMAKE_BINARY_DIR}/windows-tests)
charsearch_cross_build(charsearch_windows_tests ${PROJECT_SOURCE_DIR}/tests/windows
                       ${windows_tests_dir} mingw-w64-i686.cmake
                       "${windows_tests_dir}/broken_pipe_test.exe;${windows_tests_dir}/console_keys.exe"
                       -DCHARSEARCH_SOURCE=${PROJECT_SOURCE_DIR})
add_dependencies(e2e_terminal_test charsearch_windows_tests)
target_compile_definitions(e2e_terminal_test
                           PRIVATE CHARSEARCH_CONSOLE_KEYS="${windows_tests_dir}/console_keys.exe")

# Wine's first start makes its prefix and leaves helper processes that
# inherit the pipes of whatever it runs first; start them before the cases,
# with no pipes of the tests, and stop them after.
set(wine_prefix ${CMAKE_BINARY_DIR}/wineprefix)
set(wine_environment WINEPREFIX=${wine_prefix} WINEDEBUG=-all)
add_test(NAME wine_start
  COMMAND ${CMAKE_COMMAND} -E env ${wine_environment}
          sh -c "mkdir -p '${wine_prefix}' && '${CHARSEARCH_WINESERVER}' -p </dev/null >/dev/null 2>&1 && '${CHARSEARCH_WINE}' cmd /c exit </dev/null >/dev/null 2>&1")
add_test(NAME wine_stop
  COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${CHARSEARCH_WINESERVER} -k)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS windows)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows)

gtest_discover_tests(e2e_pipe_test TEST_PREFIX "windows."
  EXTRA_ARGS env ${wine_environment} ${CHARSEARCH_WINE} ${windows_program}
  PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine LABELS windows
             SKIP_REGULAR_EXPRESSION "${skip_marker}")
# The table once more with the portable kernel forced, so that both kernels
# of the 32-bit build are proven, and the search for Ctrl-Z beside each.
gtest_discover_tests(e2e_pipe_test TEST_PREFIX "windows.portable."
  TEST_FILTER "Table/PipeTest.*:PipeReportTest.*:PipeFaultTest.CtrlZ*"
  EXTRA_ARGS env ${wine_environment} CHARSEARCH_KERNELS=portable ${CHARSEARCH_WINE}
             ${windows_program}
  PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine LABELS windows
             SKIP_REGULAR_EXPRESSION "${skip_marker}")
# Where a file is left for the next reader, as the runtime's stream leaves it,
# a file that is also the output, and one changed between the readings.
gtest_discover_tests(e2e_file_test TEST_PREFIX "windows."
  TEST_FILTER "FileTest.LeavesTheRestWhereTheRuntimesStreamDoes:FileTest.ATargetEndingABlockLeavesTheRestAtTheNextByte:FileTest.OutputIntoTheInputFileItself:FileTest.ACtrlZFarIntoALargeFileEndsTheInputOnWindows:FileTest.AFileChangedBetweenTheReadingsGivesOneFilesAnswerOrSaysSo"
  EXTRA_ARGS env ${wine_environment} ${CHARSEARCH_WINE} ${windows_program}
  PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine LABELS windows
             SKIP_REGULAR_EXPRESSION "${skip_marker}")
# At a console, under Wine's: the prompt's timing, a waiting target, and the
# pause waiting for a key on the console's screen, whatever standard output
# and COMSPEC are, and only when input is the console.
gtest_discover_tests(e2e_terminal_test TEST_PREFIX "windows."
  TEST_FILTER "ConsoleTest.*:WindowsConsoleTest.*"
  EXTRA_ARGS env ${wine_environment} ${CHARSEARCH_WINE} ${windows_program}
  PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine SKIP_REGULAR_EXPRESSION "${skip_marker}"
  TEST_LIST windows_console_tests)
charsearch_label_found(windows_console_tests windows terminal)
# The program's own mapping of the errors that a write to a pipe whose
# reader has gone can give, in-process.
add_test(NAME windows.BrokenPipeTest.EveryErrorOfAGoneReaderIsToldAsBrokenPipe
  COMMAND ${CMAKE_COMMAND} -E env ${wine_environment} ${CHARSEARCH_WINE}
          ${windows_tests_dir}/broken_pipe_test.exe)
set_tests_properties(windows.BrokenPipeTest.EveryErrorOfAGoneReaderIsToldAsBrokenPipe
  PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine LABELS windows)
