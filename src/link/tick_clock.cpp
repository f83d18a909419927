/*
 * Turns byte counts and tick spans into rates with integers only, multiplying by 182 and dividing
 * by 10 in place of 18.2.
 */
#include "link/tick_clock.h"

#include <cstdint>

namespace tandro {

namespace {

constexpr int32_t kFirstSecondTicks = 19;

// A negative count (bytes skipped exceeding bytes moved) is no rate at all.
uint32_t clamp_rate(int64_t cps) {
  if (cps < 0) return 0;
  return cps > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(cps);
}

}  // namespace

uint32_t cps_from(int32_t elapsed_ticks, int64_t bytes) {
  if (elapsed_ticks < kFirstSecondTicks) return kNoRateYetCps;
  int64_t cps;
  if (bytes > 11000000) {
    cps = ((bytes / 10) * 182) / elapsed_ticks;
  } else {
    cps = (bytes * 182) / (static_cast<int64_t>(elapsed_ticks) * 10);
  }
  return clamp_rate(cps);
}

uint32_t log_cps_from(int32_t elapsed_ticks, int64_t bytes, uint32_t last_cps) {
  if (elapsed_ticks >= kFirstSecondTicks && last_cps != kNoRateYetCps) return last_cps;
  // Counting at least one tick avoids a division by zero; 500 bytes in 4 ticks give 91000 / 40 =
  // 2275.
  const int64_t ticks = elapsed_ticks < 1 ? 1 : elapsed_ticks;
  return clamp_rate(bytes * 182 / (ticks * 10));
}

uint32_t TickClock::ticks_now() { return clock_.ticks_now(); }

int32_t TickClock::ticks_since(uint32_t start) {
  int32_t e = static_cast<int32_t>(ticks_now() - start);
  // A start 10 ticks ahead gives -10 and so returns 1572470.
  if (e < 0) e += kTicksPerDay;
  return e;
}

}  // namespace tandro
