#include "link/tick_clock.h"


namespace tandro {

uint16_t cps_from(int32_t elapsed_ticks, int32_t bytes) {
  if (elapsed_ticks < 19) return 9999;
  int32_t cps;
  if (bytes > 11000000) {
    cps = ((bytes / 10) * 182) / elapsed_ticks;
  } else {
    // bytes x 182 fits in 31 bits up to 11.8 million bytes, but a negative count (bytes
    // skipped exceeding bytes moved) could go below; compute in 64 bits and keep 32.
    cps = static_cast<int32_t>((static_cast<int64_t>(bytes) * 182) / (static_cast<int64_t>(elapsed_ticks) * 10));
  }
  return static_cast<uint16_t>(cps);
}

uint32_t TickClock::ticks_now() { return clock_.ticks_now(); }

int32_t TickClock::ticks_since(uint32_t start) {
  int32_t e = static_cast<int32_t>(ticks_now() - start);
  if (e < 0) e += kTicksPerDay;
  return e;
}

}  // namespace tandro
