# Read by cpack for each package it makes. Every file in a package carries
# the time of the commit it was built from (or SOURCE_DATE_EPOCH's, when the
# caller sets one), not the time of the build, so that two builds of one
# commit give the same package byte for byte.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "${CPACK_CHARSEARCH_SOURCE_TIME}" STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_CHARSEARCH_SOURCE_TIME}")
endif()
