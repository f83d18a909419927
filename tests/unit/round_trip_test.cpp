#include "transmit/round_trip.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(RoundTrip, SmoothsFirstSendingsAndIgnoresBlocksSentAgain) {
  RoundTrip rt;
  EXPECT_FALSE(rt.known());
  EXPECT_EQ(rt.limit_ticks(18), 18u);
  rt.sent(1, 100, true);
  rt.acked(1, 116);
  ASSERT_TRUE(rt.known());
  EXPECT_EQ(rt.mean_ticks(), 16u);
  EXPECT_EQ(rt.base_ticks(), 16u);
  EXPECT_EQ(rt.limit_ticks(0), 16u + 4 * 8);  // the first deviation is half the sample

  // Block 2 went again before its ACK: which sending the ACK answers is unknown.
  rt.sent(2, 200, true);
  rt.sent(2, 300, false);
  rt.acked(2, 310);
  EXPECT_EQ(rt.mean_ticks(), 16u);

  // Steady samples pull the deviation down and keep the mean.
  for (uint16_t b = 3; b < 40; ++b) {
    rt.sent(b, b * 100u, true);
    rt.acked(b, b * 100u + 16);
  }
  EXPECT_EQ(rt.mean_ticks(), 16u);
  EXPECT_LE(rt.limit_ticks(0), 18u);
  EXPECT_EQ(rt.limit_ticks(30), 30u);

  // A new file forgets the stamps, not the estimate.
  rt.sent(50, 1000, true);
  rt.new_file();
  rt.acked(50, 5000);
  EXPECT_EQ(rt.mean_ticks(), 16u);
  // An ACK for a block with no stamp, or for the block of another slot, gives no sample.
  rt.sent(3, 6000, true);
  rt.acked(3 + 128, 6010);
  EXPECT_EQ(rt.mean_ticks(), 16u);

  // The base is the shortest sample: a queue that builds up moves the mean, not the base.
  rt.sent(41, 7000, true);
  rt.acked(41, 7040);
  EXPECT_GT(rt.mean_ticks(), 16u);
  EXPECT_EQ(rt.base_ticks(), 16u);
  rt.sent(42, 7100, true);
  rt.acked(42, 7112);
  EXPECT_EQ(rt.base_ticks(), 12u);
}

}  // namespace
}  // namespace tandro
