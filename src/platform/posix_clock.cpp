#include "platform/posix_clock.h"

#include "platform/signals.h"

namespace tandro {
namespace {

constexpr int64_t kMicrosecondsPer10Seconds = 10'000'000;

}  // namespace

PosixClock::PosixClock() { clock_gettime(CLOCK_MONOTONIC, &start_); }

int64_t PosixClock::elapsed_us() const {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<int64_t>(now.tv_sec) - start_.tv_sec) * 1'000'000 +
         (static_cast<int64_t>(now.tv_nsec) - start_.tv_nsec) / 1000;
}

uint32_t PosixClock::ticks_now() {
  const int64_t ticks = elapsed_us() * kTicksPer10Seconds / kMicrosecondsPer10Seconds;
  return kFirstTick + static_cast<uint32_t>(ticks);
}

void PosixClock::idle() {
  for (IdleParticipant* p : participants_) p->on_idle();
  bool moved = false;
  // Every participant is asked, so that each one's progress flag is reset by this pass.
  for (IdleParticipant* p : participants_) moved = p->take_progress() || moved;
  if (moved) return;

  for (IdleParticipant* p : participants_) p->before_wait();
  fds_.clear();
  for (IdleParticipant* p : participants_) p->add_poll_fds(fds_);
  const int signal_fd = signals::wakeup_fd();
  if (signal_fd >= 0) fds_.push_back({signal_fd, POLLIN, 0});

  // Up to the start of the next tick, so that the loop sees the count move when it wakes.
  const int64_t now_us = elapsed_us();
  const int64_t tick = now_us * kTicksPer10Seconds / kMicrosecondsPer10Seconds;
  const int64_t next_us = ((tick + 1) * kMicrosecondsPer10Seconds + kTicksPer10Seconds - 1) / kTicksPer10Seconds;
  int64_t timeout_ms = (next_us - now_us + 999) / 1000;
  if (timeout_ms < 1) timeout_ms = 1;
  ++waits_;
  poll(fds_.data(), fds_.size(), static_cast<int>(timeout_ms));
  if (signal_fd >= 0 && (fds_.back().revents & POLLIN)) signals::drain_wakeup();
}

}  // namespace tandro
