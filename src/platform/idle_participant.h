// What the real clock asks of the objects it waits for.
//
// `PosixClock::idle` blocks in poll() only when nothing moved on the link since the previous
// idle. The serial driver, the keyboard and the console take part through this interface:
// each is told that an idle pass has begun (the driver moves its rings, the console writes
// out what has waited long enough), says whether anything moved since the last pass, and,
// when the clock is about to block, gets ready for the wait and names the descriptors that
// should end it.
#pragma once

#include <vector>

#include <poll.h>

namespace tandro {

class IdleParticipant {
 public:
  virtual ~IdleParticipant() = default;

  // An idle pass begins.
  virtual void on_idle() {}
  // True when bytes moved since the previous call; the call resets it.
  virtual bool take_progress() { return false; }
  // The clock is about to block (for at most one tick).
  virtual void before_wait() {}
  // Descriptors (and events) whose readiness should end the wait.
  virtual void add_poll_fds(std::vector<pollfd>& fds) { (void)fds; }
};

}  // namespace tandro
