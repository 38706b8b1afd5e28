# From a native build: a build of `source` for another system, with the
# toolchain file `toolchain`, in `binary`, entered at every build of this one
# so that a change of the sources reaches it. It is a release build with this
# build's warnings; `byproducts` are the programs it makes, and any further
# arguments are more of its cache settings.

include(ExternalProject)

function(charsearch_cross_build name source binary toolchain byproducts)
  ExternalProject_Add(${name}
    SOURCE_DIR ${source}
    BINARY_DIR ${binary}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
               -DCMAKE_BUILD_TYPE=Release
               -DCHARSEARCH_WERROR=${CHARSEARCH_WERROR}
               -DCHARSEARCH_STRICT_WARNINGS=${CHARSEARCH_STRICT_WARNINGS}
               ${ARGN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${byproducts})
endfunction()
