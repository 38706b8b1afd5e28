# The warnings every target of the project and of the tests' own Windows
# programs is built with; CHARSEARCH_STRICT_WARNINGS and CHARSEARCH_WERROR
# as their projects set them.
add_compile_options(-Wall -Wextra -Wpedantic)
if(CHARSEARCH_STRICT_WARNINGS)
  add_compile_options(-Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
endif()
if(CHARSEARCH_WERROR)
  add_compile_options(-Werror)
endif()
