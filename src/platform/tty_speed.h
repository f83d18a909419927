// Line speeds of a Linux tty in bits per second, any the driver takes (not only the
// classic B-constants), through the kernel's termios2 interface.
//
// This is the one file that includes the kernel's termios header: it cannot share a
// translation unit with <termios.h>.
#pragma once

#include <cstdint>

namespace tandro {

// The highest speed -B asks a device for.
inline constexpr int32_t kMaxTtySpeedBps = 4000000;

// Sets both directions of the tty on fd to bps. False with `error` set to the errno when the
// device refuses (or bps is outside 1..kMaxTtySpeedBps: EINVAL).
bool set_tty_speed(int fd, int32_t bps, int* error);
// The output speed of the tty on fd, or 0 when it cannot be read.
int32_t tty_speed(int fd);

}  // namespace tandro
