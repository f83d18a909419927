// One end of the emulated cable: the master side of a pseudo-terminal whose slave a user
// program opens as its serial line.
//
// The master is non-blocking and the pty is put in raw mode once, at creation, with the
// line speed as its baud rate when termios has that rate (so a program that asks its port
// for the speed learns the emulated one); later the user sets its own modes on the slave
// and they are left alone. Whether a user has the slave
// open is seen on the master: it reports a hang-up (POLLHUP, and EIO on read once the
// buffered bytes are read) while no slave is open. Depending on the kernel that is so before
// the first open as well, or only after a close, so an end counts as having been opened once
// the master has been seen without a hang-up, and as closed again when the hang-up returns.
// Closing the master hangs up the slave: its user reads end of file or EIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace tandro::nullmodem {

class PtyEnd {
 public:
  PtyEnd() = default;
  ~PtyEnd() { close_master(); }
  PtyEnd(const PtyEnd&) = delete;
  PtyEnd& operator=(const PtyEnd&) = delete;

  // Creates the pty for a line of `bps` (0: unthrottled, no rate set); false with `error`
  // set when the system refuses.
  bool create(int64_t bps, std::string* error);
  int fd() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }

  // Records what a poll of the master reported (or, with `probe`, asks by itself) about
  // whether a user holds the slave open.
  void note_revents(short revents, int64_t now_ns);
  void probe(int64_t now_ns);

  // True while no user holds the slave open (as far as the master can tell).
  bool hung_up() const { return hung_up_; }
  bool ever_opened() const { return ever_opened_; }
  // Since when the slave has been closed; meaningful while hung_up().
  int64_t hung_up_since_ns() const { return hung_up_since_ns_; }

  // Non-blocking transfers. Return the count moved, 0 when the master would block; -1 on
  // EIO (the slave is gone and nothing is left to read) or another error.
  ssize_t read_some(uint8_t* buffer, size_t max);
  ssize_t write_some(const uint8_t* data, size_t count);

  // Hangs up the slave for good.
  void close_master();

 private:
  int master_ = -1;
  std::string slave_name_;
  bool hung_up_ = false;
  bool ever_opened_ = false;
  int64_t hung_up_since_ns_ = 0;
};

}  // namespace tandro::nullmodem
