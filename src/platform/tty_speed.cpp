#include "platform/tty_speed.h"

#include <cerrno>

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tandro {

bool set_tty_speed(int fd, int32_t bps, int* error) {
  if (bps <= 0 || bps > kMaxTtySpeedBps) {
    *error = EINVAL;
    return false;
  }
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) {
    *error = errno;
    return false;
  }
  // BOTHER: the speed is the number in c_ospeed (and c_ispeed, with the input speed bits
  // cleared so that it follows), not one of the coded rates.
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ospeed = static_cast<speed_t>(bps);
  t.c_ispeed = static_cast<speed_t>(bps);
  if (ioctl(fd, TCSETS2, &t) != 0) {
    *error = errno;
    return false;
  }
  // A driver that cannot come near the speed says so by what it kept.
  termios2 back{};
  if (ioctl(fd, TCGETS2, &back) == 0 && back.c_ospeed == 0) {
    *error = EINVAL;
    return false;
  }
  return true;
}

int32_t tty_speed(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed > static_cast<speed_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(t.c_ospeed);
}

}  // namespace tandro
