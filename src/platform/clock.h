// The tick clock and the way a waiting loop gives up time.
//
// Every interval of the protocol is counted in ticks of 1/18.2 second. `ticks_now` is
// monotonic and never restarts (a 32-bit count at 18.2 Hz lasts more than seven years), so a
// deadline formed as now + N is always reached after N ticks. `idle` is called by every
// waiting loop on every pass: the real clock blocks for at most one tick when nothing moved
// on the link since the previous call, the simulated one hands the turn to the other end.
#pragma once

#include <cstdint>

namespace tandro {

// Ticks per second, as a ratio: 182 ticks every 10 seconds.
inline constexpr uint32_t kTicksPer10Seconds = 182;
// The first tick count a clock reports. Not 0, because several counters use a start tick of
// 0 to mean "not started".
inline constexpr uint32_t kFirstTick = 1000;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint32_t ticks_now() = 0;
  virtual void idle() = 0;
};

}  // namespace tandro
