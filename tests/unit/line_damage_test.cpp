#include "transmit/line_damage.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

// Frames of `wire_bytes`, `hits` of every 25 asked for again.
LineDamage line(uint32_t frames, uint32_t wire_bytes, uint32_t hits) {
  LineDamage d;
  for (uint32_t i = 0; i < frames; ++i) {
    d.sent(wire_bytes);
    if (i % 25 < hits) d.damaged();
  }
  return d;
}

TEST(LineDamage, PicksTheBlockSizeTheErrorRateSuits) {
  struct Case {
    const char* what;
    uint32_t frames, wire_bytes, hits;
    uint16_t negotiated, min, max;
  } cases[] = {
      {"no damage keeps the negotiated size", 400, 1039, 0, 1024, 1024, 1024},
      {"too little evidence keeps it", 10, 1039, 12, 1024, 1024, 1024},
      // 1039-byte frames, 56 % hit: a bit-error rate near 1e-4, best near 137 bytes.
      {"1e-4", 300, 1039, 14, 1024, 120, 150},
      // 8 % hit: near 1e-5, best near 430 bytes.
      {"1e-5", 400, 1039, 2, 1024, 380, 480},
      {"never above the negotiated size", 400, 1039, 2, 256, 256, 256},
      {"never below the floor", 400, 100, 25, 1024, kMinPickedBlock, kMinPickedBlock},
  };
  for (const Case& c : cases) {
    const LineDamage d = line(c.frames, c.wire_bytes, c.hits);
    const uint16_t picked = d.block_size(c.negotiated);
    EXPECT_GE(picked, c.min) << c.what;
    EXPECT_LE(picked, c.max) << c.what;
  }
}

TEST(LineDamage, FollowsALineThatHeals) {
  LineDamage d = line(400, 1039, 14);
  EXPECT_LT(d.block_size(1024), 200);
  for (uint32_t i = 0; i < 3000; ++i) d.sent(1039);
  EXPECT_EQ(d.block_size(1024), 1024) << "the old damage decays away";
  EXPECT_LT(d.frames(), kDecayFrames);
}

}  // namespace
}  // namespace tandro
