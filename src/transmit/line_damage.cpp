/*
 * Turns counts of the data frames sent, their bytes and the repeat requests into a bit-error rate
 * and a block size. sent() and damaged() feed the counts; the results are worked out from them at
 * each call.
 */
#include "transmit/line_damage.h"

#include <algorithm>
#include <cmath>

namespace tandro {

namespace {

// The bytes a data frame carries beyond its block.
constexpr double kFrameOverhead = 15.0;
// Too few frames, or too few hits, say nothing about the line.
constexpr uint32_t kMinFrames = 16;
constexpr uint32_t kMinHits = 2;

}  // namespace

void LineDamage::sent(uint32_t wire_bytes) {
  ++frames_;
  bytes_ += wire_bytes;
  if (frames_ >= kDecayFrames) {
    frames_ /= 2;
    hits_ /= 2;
    bytes_ /= 2;
  }
}

void LineDamage::damaged() {
  // A frame asked for twice counts twice, so the cap keeps the share of hits at most 1.
  if (hits_ < frames_) ++hits_;
}

double LineDamage::bit_error_rate() const {
  if (frames_ < kMinFrames || hits_ < kMinHits || bytes_ == 0) return 0.0;
  const double share = std::min(0.95, static_cast<double>(hits_) / static_cast<double>(frames_));
  const double bits_per_frame = 8.0 * static_cast<double>(bytes_) / static_cast<double>(frames_);
  // With 2 hits in 20 frames of 1000 bytes, -ln(0.9) / 8000 gives about 1.3e-5, for which
  // block_size() picks 377.
  return -std::log1p(-share) / bits_per_frame;
}

double LineDamage::efficiency(uint16_t block, double p) {
  const double frame = static_cast<double>(block) + kFrameOverhead;
  return static_cast<double>(block) / frame * std::exp(8.0 * frame * std::log1p(-std::min(p, 0.5)));
}

uint16_t LineDamage::block_size(uint16_t negotiated) const {
  const double bit_error_rate = this->bit_error_rate();
  if (bit_error_rate <= 0.0) return negotiated;
  const double best = std::sqrt(kFrameOverhead / (8.0 * bit_error_rate));
  if (!(best < static_cast<double>(negotiated))) return negotiated;
  const auto picked = static_cast<uint16_t>(std::max(static_cast<double>(kMinPickedBlock), std::floor(best)));
  // A negotiated size below kMinPickedBlock still wins.
  return std::min(picked, negotiated);
}

}  // namespace tandro
