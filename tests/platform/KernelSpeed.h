#pragma once

// The line speed the kernel holds for a terminal, in bits per second, also
// for custom rates that struct termios cannot express. Separate from the
// tests because the kernel's termios headers clash with the C library's.

namespace serialtest {

// Returns -1 when the kernel does not answer.
long kernelOutputSpeed(int fd);

} // namespace serialtest
