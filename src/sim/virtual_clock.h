// The Clock of one simulated end: virtual time read from the scheduler.
//
// Ticks are kFirstTick + ms x 182 / 10000, the same scaling as the real clock. Every `idle`
// hands the baton to the other end, and so does every second `ticks_now` without an idle in
// between: a loop that waits on the clock alone then lets time pass instead of spinning.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "sim/scheduler.h"

namespace tandro::sim {

constexpr uint32_t ticks_at_ms(uint64_t ms) {
  return kFirstTick + static_cast<uint32_t>(ms * kTicksPer10Seconds / 10000);
}

class VirtualClock final : public Clock {
 public:
  VirtualClock(Scheduler& scheduler, End end) : scheduler_(scheduler), end_(end) {}

  uint32_t ticks_now() override {
    scheduler_.note_clock_read(end_);
    return ticks_at_ms(scheduler_.now_ms());
  }
  void idle() override { scheduler_.yield(end_); }

 private:
  Scheduler& scheduler_;
  End end_;
};

}  // namespace tandro::sim
