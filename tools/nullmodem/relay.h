// The relay loop of the nullmodem: two pty ends joined by two wires, one per direction.
//
// One thread, one poll. Each pass moves what the wires have made due into the receiving
// masters, reads from a sending master only while its wire has room (so a full wire stops
// reading and the sender's own writes back up), and then sleeps in poll until a master is
// ready, the next byte is due, a signal arrives or a deadline passes. A master whose slave is
// closed reports a hang-up on every poll, so it is left out of the poll set and looked at
// again every few milliseconds instead: the loop never spins.
//
// The run ends when both ends have been opened and then closed for a moment, when the
// hang-up time comes (the masters are closed, which hangs up both slaves), at the time
// limit, or when a termination signal arrives on `signal_fd`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <poll.h>

#include "line_options.h"
#include "pty_end.h"
#include "wire.h"

namespace tandro::nullmodem {

enum class RelayEnd { kBothClosed, kHungUp, kTimeLimit, kSignal, kError };

class Relay {
 public:
  Relay(const LineOptions& options, PtyEnd& a, PtyEnd& b);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay();

  // Runs until one of the ends above; `signal_fd` is a signalfd (or -1).
  RelayEnd run(int signal_fd);

  const Wire& a_to_b() const { return a_to_b_; }
  const Wire& b_to_a() const { return b_to_a_; }

 private:
  struct Direction {
    PtyEnd& from;
    PtyEnd& to;
    Wire& wire;
    bool write_blocked = false;  // the receiving master would not take more
    bool readable = true;        // the sending master may have bytes (poll said so)
    FILE* record = nullptr;      // --record: what the sender wrote, before any noise
  };

  void deliver(Direction& d, int64_t now_ns);
  bool collect(Direction& d, int64_t now_ns);
  bool both_closed(int64_t now_ns) const;
  // When the loop must look again without an event: the next byte due, a probe of a closed
  // end, the end of the closing grace, or `limit_ns`.
  int64_t next_wake_ns(int64_t now_ns, int64_t limit_ns) const;
  // The masters' entries of the poll set (A, then B).
  void fill_poll_set(pollfd fds[2]) const;

  LineOptions options_;
  PtyEnd& a_;
  PtyEnd& b_;
  Wire a_to_b_;
  Wire b_to_a_;
  Direction directions_[2];  // A to B, B to A
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonic_ns();

}  // namespace tandro::nullmodem
