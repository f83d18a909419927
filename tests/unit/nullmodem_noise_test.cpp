// The line emulator's noise: uniform draws, and the average error rate with and without
// bursts.
#include "nullmodem/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace tandro::nullmodem {
namespace {

// For n = 3 * 2^62, `next() % n` lands in [0, 2^62) twice as often as it should: half the
// draws instead of a third.
TEST(NullmodemNoise, DrawsAreUniformWhereModuloWouldNotBe) {
  const uint64_t n = 3 * (uint64_t{1} << 62);
  NoiseSource noise(11);
  int low = 0;
  constexpr int kDraws = 30000;
  for (int i = 0; i < kDraws; ++i) {
    const uint64_t r = noise.below(n);
    ASSERT_LT(r, n);
    if (r < (uint64_t{1} << 62)) ++low;
  }
  EXPECT_NEAR(static_cast<double>(low) / kDraws, 1.0 / 3, 0.02);

  EXPECT_FALSE(noise.one_in(0));
  EXPECT_TRUE(noise.one_in(1));
  EXPECT_EQ(noise.below(1), 0u);
}

struct Damage {
  uint64_t flipped_bits = 0;
  uint64_t changed_bytes = 0;
  uint64_t runs = 0;  // stretches of consecutive changed bytes
};

// Sends `count` zero bytes through an unpaced wire and looks at what comes out.
Damage damage_of(uint64_t bit_error_rate, uint64_t burst, size_t count, uint64_t seed) {
  Wire wire(WireConfig{.bps = 0, .bit_error_rate = bit_error_rate, .burst = burst}, seed);
  const std::vector<uint8_t> zeros(Wire::kBufferBytes, 0);
  std::vector<uint8_t> out(Wire::kBufferBytes);
  Damage d;
  bool in_run = false;
  for (size_t sent = 0; sent < count;) {
    const size_t n = std::min(wire.room(), count - sent);
    wire.take(zeros.data(), n, 0);
    sent += n;
    const size_t due = wire.peek_due(0, out.data(), out.size());
    for (size_t i = 0; i < due; ++i) {
      d.flipped_bits += static_cast<uint64_t>(std::popcount(out[i]));
      if (out[i] != 0) {
        ++d.changed_bytes;
        if (!in_run) ++d.runs;
      }
      in_run = out[i] != 0;
    }
    wire.consume(due);
  }
  return d;
}

TEST(NullmodemNoise, BurstsKeepTheAverageRateAndComeInRuns) {
  constexpr size_t kBytes = 512 * 1024;
  constexpr uint64_t kRate = 500;  // one bit in 500
  const double expected_bits = 8.0 * kBytes / kRate;

  const Damage single = damage_of(kRate, 0, kBytes, 5);
  EXPECT_NEAR(static_cast<double>(single.flipped_bits), expected_bits, 0.05 * expected_bits);
  // Independent errors seldom hit neighbouring bytes.
  EXPECT_LT(static_cast<double>(single.changed_bytes), 1.1 * static_cast<double>(single.runs));

  const Damage burst = damage_of(kRate, 8, kBytes, 5);
  EXPECT_NEAR(static_cast<double>(burst.flipped_bits), expected_bits, 0.2 * expected_bits);
  EXPECT_GT(static_cast<double>(burst.changed_bytes), 6.0 * static_cast<double>(burst.runs));
}

}  // namespace
}  // namespace tandro::nullmodem
