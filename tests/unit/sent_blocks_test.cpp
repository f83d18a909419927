#include "transmit/sent_blocks.h"

#include <gtest/gtest.h>

namespace tandro {
namespace {

TEST(SentBlocks, AnAckShowsItsBlockHeldAndEverySendingBeforeIt) {
  SentBlocks s;
  s.new_file(10);
  for (uint16_t n = 1; n <= 5; ++n) s.sent(n, 100 + n);
  s.acked(2);
  s.acked(4);
  EXPECT_TRUE(s.held(2));
  EXPECT_TRUE(s.held(4));
  EXPECT_FALSE(s.held(3)) << "a gap below an ACK stays a gap";
  EXPECT_FALSE(s.held(0));
  EXPECT_FALSE(s.held(11)) << "past the file";
  s.acked(11);  // nothing past the file is recorded
  EXPECT_FALSE(s.held(11));

  // A block sent only once: every request for it is real, however fresh.
  EXPECT_FALSE(s.stale(5, 106, 100));

  // Block 3 went again at 120. A NAK at 130 (within the round trip, nothing after the copy
  // acknowledged) crossed the copy; one at 230 did not.
  s.sent(3, 120);
  EXPECT_TRUE(s.stale(3, 130, 100));
  EXPECT_FALSE(s.stale(3, 230, 100));
  // Once a block sent after the copy is acknowledged, the remote has seen the copy: a NAK
  // now means the copy was damaged too.
  s.sent(6, 121);
  s.acked(6);
  EXPECT_FALSE(s.stale(3, 130, 100));

  // A new file forgets everything.
  s.new_file(10);
  EXPECT_FALSE(s.held(2));
  EXPECT_EQ(s.sent_at(3), 0u);
}

TEST(SentBlocks, AStaleRequestComesDueWhenItsCopyGoesUnacknowledged) {
  SentBlocks s;
  s.new_file(10);
  s.sent(4, 100);
  s.sent(4, 200);
  s.sent(7, 100);
  s.sent(7, 210);
  s.defer(4);
  s.defer(4);  // once only
  s.defer(7);
  EXPECT_EQ(s.due(250, 100), 0) << "the copies may still be on their way";
  s.acked(7);  // the copy of 7 arrived: its request is dropped
  EXPECT_EQ(s.due(300, 100), 4);
  EXPECT_EQ(s.due(400, 100), 0) << "each deferred block comes due once";
}

}  // namespace
}  // namespace tandro
