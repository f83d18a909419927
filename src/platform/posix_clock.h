// The real tick clock and the real idle wait.
//
// Ticks are CLOCK_MONOTONIC scaled to 18.2 a second, counted from kFirstTick at
// construction; at 18.2 a second a 32-bit count lasts more than seven years, so it never
// wraps within a run.
//
// `idle` is called by every waiting loop on every pass. It first lets each participant (the
// serial driver, the keyboard, the console) do its share of an idle pass, then asks whether
// anything moved on the link since the previous idle. If so it returns at once, so a busy
// transfer is never slowed. If not, it blocks in poll() on the participants' descriptors and
// on the signal pipe until one of them is ready or the next tick begins (never longer than
// one tick), so that a loop waiting for the remote costs almost no processor time.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include <poll.h>

#include "platform/clock.h"
#include "platform/idle_participant.h"

namespace tandro {

class PosixClock final : public Clock {
 public:
  PosixClock();

  // Participants must outlive the clock's use.
  void add_participant(IdleParticipant& participant) { participants_.push_back(&participant); }

  uint32_t ticks_now() override;
  void idle() override;

  // How many idle calls blocked in poll(), for the curious (tests, benchmarks).
  uint64_t waits() const { return waits_; }

 private:
  int64_t elapsed_us() const;

  timespec start_{};
  std::vector<IdleParticipant*> participants_;
  std::vector<pollfd> fds_;
  uint64_t waits_ = 0;
};

}  // namespace tandro
