// Ticks, deadlines and the characters-per-second figure.
//
// All timing is in ticks of 1/18.2 second read from the platform clock, which never
// restarts; a deadline is now + N and is reached when the tick count is at or past it.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tandro {

// The day length the classic clock used for its midnight correction (seconds of a day x
// 18.2). Our clock never restarts, so the correction only matters for a start tick that
// lies in the future.
inline constexpr int32_t kTicksPerDay = 1572480;

// Milliseconds to ticks (ms x 182 / 10000) and ticks to whole seconds (ticks x 10 / 182),
// both in 32-bit signed arithmetic, truncating.
constexpr int32_t ms_to_ticks(int32_t ms) { return ms * 182 / 10000; }
constexpr int32_t seconds_from_ticks(int32_t ticks) { return ticks * 10 / 182; }

// The rate shown before a second has passed: no figure yet.
inline constexpr uint32_t kNoRateYetCps = 9999;

// Characters per second for `bytes` moved in `elapsed_ticks`: kNoRateYetCps below 19 ticks
// (about a second); bytes x 18.2 / ticks otherwise, in full (a fast link passes 65535), with
// the byte count divided first above 11,000,000 as the figure has always been formed.
uint32_t cps_from(int32_t elapsed_ticks, int64_t bytes);
// The figure a log line gives for a file: the last one shown (`last_cps`) when the file took
// a second or more and a figure was shown; for a shorter file, or one whose last figure was
// formed before its first second (a small file whose close came later), its true rate over
// the ticks it took (at least one). A log never says 9999 for "too fast to tell".
uint32_t log_cps_from(int32_t elapsed_ticks, int64_t bytes, uint32_t last_cps);

class TickClock {
 public:
  explicit TickClock(Clock& clock) : clock_(clock) {}

  uint32_t ticks_now();
  // Ticks elapsed since start, 32-bit signed; a start in the future counts one day back.
  int32_t ticks_since(uint32_t start);
  uint32_t throughput_cps(uint32_t start, int64_t bytes) { return cps_from(ticks_since(start), bytes); }
  uint32_t log_cps(uint32_t start, int64_t bytes, uint32_t last_cps) {
    return log_cps_from(ticks_since(start), bytes, last_cps);
  }
  // Deadline test: now >= deadline.
  bool reached(uint32_t deadline) { return ticks_now() >= deadline; }

 private:
  Clock& clock_;
};

}  // namespace tandro
