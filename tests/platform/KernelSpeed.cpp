/*
 * Asks through TCGETS2, whose c_ospeed holds the rate as a plain number.
 */
#include "KernelSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serialtest {

long kernelOutputSpeed(int fd)
{
    termios2 tio = {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    return long(tio.c_ospeed);
}

} // namespace serialtest
