# From a native build: cross-build the program for 64-bit ARM and for
# big-endian s390x, and run the end-to-end table and the runs from a file
# against each under qemu-user, when the tools are there.

foreach(machine aarch64 s390x)
  set(target ${machine}-linux-gnu)
  find_program(CHARSEARCH_${machine}_CXX ${target}-g++)
  find_program(CHARSEARCH_${machine}_QEMU qemu-${machine})
  if(NOT CHARSEARCH_${machine}_CXX OR NOT CHARSEARCH_${machine}_QEMU)
    charsearch_skipped_test(e2e_${machine}
      "no ${machine} build: install g++-${target} and qemu-user to test on ${machine}"
      qemu ${machine})
    continue()
  endif()

  set(dir ${CMAKE_BINARY_DIR}/${machine})
  charsearch_cross_build(charsearch_${machine} ${PROJECT_SOURCE_DIR} ${dir} linux-cross.cmake
                         ${dir}/charsearch -DCHARSEARCH_TARGET=${target})
  foreach(name e2e_pipe e2e_file)
    add_dependencies(${name}_test charsearch_${machine})
    gtest_discover_tests(${name}_test TEST_PREFIX "${machine}."
      EXTRA_ARGS ${CHARSEARCH_${machine}_QEMU} -L /usr/${target} ${dir}/charsearch
      PROPERTIES SKIP_REGULAR_EXPRESSION "${skip_marker}" TEST_LIST ${name}_${machine}_tests)
    charsearch_label_found(${name}_${machine}_tests qemu ${machine})
  endforeach()
endforeach()
