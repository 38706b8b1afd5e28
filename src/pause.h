#pragma once

// The closing "press any key" pause, when a person is at the console. One
// face, one body per platform: pause_posix.cpp or pause_win32.cpp.
namespace console {

void pause();

} // namespace console
