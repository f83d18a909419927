// Frames that vanish without a trace under minimal blocks.
#include <gtest/gtest.h>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

// Known fault: a whole frame that vanishes leaves nothing that marks the sequence uncertain.
// Enable once the receiver (or the sender) guards against it.
TEST(HostileFrames, DISABLED_AnFFrameLostWithoutATrace) {
  Transfer t;
  t.both("-NM");
  t.both("-S256");
  std::string data;
  for (int i = 0; data.size() < 8000; ++i) data += std::string(256, static_cast<char>('a' + i % 26));
  t.a.send("text.bin", data);
  t.line().a_to_b.frames = {{FaultKind::lose_frame, 'F', 3}};
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_EQ(r.run.faults.size(), 1u) << r.run.summary();
}

}  // namespace
}  // namespace tandro::sim
