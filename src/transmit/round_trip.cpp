/*
 * Times blocks from first sending to ACK and derives the ACK wait from the smoothed samples.
 */
#include "transmit/round_trip.h"

#include <algorithm>

namespace tandro {

void RoundTrip::new_file() { stamps_.fill(Stamp{}); }

void RoundTrip::sent(uint16_t block, uint32_t tick, bool first) {
  // Blocks 128 apart share a slot, and the newer stamp replaces the older, whose ACK then gives no
  // sample.
  Stamp& s = stamps_[block % kSlots];
  if (first) {
    s = Stamp{block, tick};
  } else if (s.block == block) {
    s = Stamp{};
  }
}

void RoundTrip::acked(uint16_t block, uint32_t tick) {
  Stamp& s = stamps_[block % kSlots];
  if (s.block != block || block == 0) return;
  const uint32_t sample = tick - s.tick;
  const uint32_t sample_x8 = sample * 8;
  s = Stamp{};
  if (samples_ == 0 || sample < base_ticks_) base_ticks_ = sample;
  if (samples_++ == 0) {
    mean_x8_ = sample_x8;
    // A first sample of 10 ticks gives mean 80 and deviation 40, so limit_ticks() returns (80 +
    // 160 + 7) / 8 = 30 unless the floor is higher.
    deviation_x8_ = sample_x8 / 2;
    return;
  }
  const uint32_t error = sample_x8 > mean_x8_ ? sample_x8 - mean_x8_ : mean_x8_ - sample_x8;
  deviation_x8_ = deviation_x8_ - deviation_x8_ / 4 + error / 4;
  mean_x8_ = mean_x8_ - mean_x8_ / 8 + sample_x8 / 8;
}

uint32_t RoundTrip::limit_ticks(uint32_t floor_ticks) const {
  return std::max(floor_ticks, (mean_x8_ + 4 * deviation_x8_ + 7) / 8);
}

}  // namespace tandro
