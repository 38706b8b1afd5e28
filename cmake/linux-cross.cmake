# Linux on another processor, with Debian's cross compilers:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#         -DCHARSEARCH_TARGET=aarch64-linux-gnu
# (or s390x-linux-gnu, for a big-endian machine).
if(NOT CHARSEARCH_TARGET)
  set(CHARSEARCH_TARGET aarch64-linux-gnu)
endif()
string(REGEX REPLACE "-.*" "" _processor "${CHARSEARCH_TARGET}")
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_processor})
set(CMAKE_CXX_COMPILER ${CHARSEARCH_TARGET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CHARSEARCH_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
