// The end-to-end tests run whatever program their arguments name, so that
// one test binary checks the native build, the same build under valgrind and
// the Windows build under Wine:
//
//   e2e_pipe_test [gtest flags] PROGRAM...   e.g.  e2e_pipe_test wine charsearch.exe

#include "process.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    set_program_command(std::vector<std::string>(argv + 1, argv + argc));
    return RUN_ALL_TESTS();
}
