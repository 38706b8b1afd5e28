# The manual page renders without a warning, and names every option that
# the usage text names.
#   cmake -DMANUAL=charsearch.1 -DPROGRAM=charsearch -DGROFF=groff -P check_manual.cmake

execute_process(COMMAND ${GROFF} -man -ww -z ${MANUAL}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${MANUAL} (status ${status}):\n${warnings}")
endif()

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE status OUTPUT_VARIABLE text)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help exited with ${status}")
endif()
file(READ ${MANUAL} manual)
string(REGEX MATCHALL "(^|[ ,])-[-a-z]+" options "${text}")
list(TRANSFORM options STRIP)
list(TRANSFORM options REPLACE "^[ ,]" "")
list(REMOVE_DUPLICATES options)
if(options STREQUAL "")
  message(FATAL_ERROR "no options found in the usage text:\n${text}")
endif()
foreach(option IN LISTS options)
  string(REPLACE "-" "\\-" escaped "${option}")
  string(FIND "${manual}" "${escaped}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the usage text names ${option}, the manual page does not")
  endif()
endforeach()
message(STATUS "the manual page renders cleanly and names ${options}")
