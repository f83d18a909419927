/*
 * Creates the master side of a pty, puts the line in raw mode and moves bytes through it without
 * blocking. Creation must succeed before any transfer; after that, poll results feed the open or
 * closed state that the relay consults before it reads or writes. Closing resets the descriptor to
 * -1, which the relay and the probe both test for.
 */
#include "pty_end.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tandro::nullmodem {
namespace {

// The termios code of a standard rate, or B0 when there is none.
speed_t termios_rate(int64_t bps) {
  static constexpr struct {
    int64_t bps;
    speed_t code;
  } kRates[] = {{300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
                {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
                {921600, B921600}};
  for (const auto& rate : kRates) {
    if (rate.bps == bps) return rate.code;
  }
  // B0 means "hang up" to termios, so the caller leaves the speed alone: 38400 gives B38400, but
  // 31250 sets nothing.
  return B0;
}

}  // namespace

bool PtyEnd::create(int64_t bps, std::string* error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) {
    *error = std::string("posix_openpt: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
    *error = std::string("cannot unlock the pty: ") + std::strerror(errno);
    close_master();
    return false;
  }
  slave_name_ = name;
  // The termios of a pty pair belong to its slave; setting them through the master makes the
  // slave raw for a user that opens it without setting modes of its own.
  termios modes{};
  if (tcgetattr(master_, &modes) != 0) {
    *error = slave_name_ + ": tcgetattr: " + std::strerror(errno);
    close_master();
    return false;
  }
  // Raw mode also turns echo off; otherwise bytes sent to this slave would come back from its
  // master as if its user had typed them.
  cfmakeraw(&modes);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (speed_t rate = termios_rate(bps); rate != B0) cfsetspeed(&modes, rate);
  if (tcsetattr(master_, TCSANOW, &modes) != 0) {
    *error = slave_name_ + ": tcsetattr: " + std::strerror(errno);
    close_master();
    return false;
  }
  // Sets the hang-up state before the relay's first pass. The time 0 cannot end a run early, as
  // closing also requires that the end was seen open.
  probe(0);
  return true;
}

void PtyEnd::note_revents(short revents, int64_t now_ns) {
  const bool hup = (revents & POLLHUP) != 0;
  // Only the change to hung up is stamped. Restamping on each probe, every 20 ms, would keep the
  // 250 ms closing grace from ever running out.
  if (hup && !hung_up_) hung_up_since_ns_ = now_ns;
  if (!hup) ever_opened_ = true;
  hung_up_ = hup;
}

void PtyEnd::probe(int64_t now_ns) {
  if (master_ < 0) return;
  pollfd p{master_, 0, 0};
  if (poll(&p, 1, 0) >= 0) note_revents(p.revents, now_ns);
}

ssize_t PtyEnd::read_some(uint8_t* buffer, size_t max) {
  for (;;) {
    const ssize_t n = read(master_, buffer, max);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return -1;
  }
}

ssize_t PtyEnd::write_some(const uint8_t* data, size_t count) {
  for (;;) {
    const ssize_t n = write(master_, data, count);
    // A short count is passed on as it is; the relay consumes only that many bytes and keeps the
    // rest queued.
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

void PtyEnd::close_master() {
  if (master_ >= 0) ::close(master_);
  // Makes a repeated call harmless, such as the destructor's after a timed hang-up.
  master_ = -1;
}

}  // namespace tandro::nullmodem
