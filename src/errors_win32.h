#pragma once

// What the console's body on Windows makes of a system error: the errno
// value whose text the person reads in the message, as the runtime's own
// calls would map it, but for a pipe whose reader has gone, which reads as
// POSIX says it ("Broken pipe").
namespace console {

int errno_from(unsigned long error);

} // namespace console
