// Frames that vanish without a trace under minimal blocks.
#include <gtest/gtest.h>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

// Minimal blocks: an 'E' or 'F' carries no block number, so a data frame that vanishes whole
// (a receiver overrun, a modem dropping a buffer) leaves nothing that marks the sequence
// uncertain. Between two ends that agreed bound data packets, the next 'E' or 'F' then fails
// its CRC and is asked for again; every file arrives whole.
TEST(HostileFrames, AnFFrameLostWithoutATrace) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<FrameFault> lost;
    size_t size;
  } cases[] = {
      {"one 'F' lost", {"-NM", "-S256"}, {{FaultKind::lose_frame, 'F', 3}}, 8000},
      {"two 'F' lost, no code substitution",
       {"-NM", "-NC", "-S1024"},
       {{FaultKind::lose_frame, 'F', 10}, {FaultKind::lose_frame, 'F', 40}},
       96 * 1024},
      {"an 'E' lost", {"-NM", "-S256"}, {{FaultKind::lose_frame, 'E', 2}}, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    for (const std::string& o : c.options) t.both(o);
    std::string data;
    if (c.lost[0].code == 'E') {
      data = random_bytes(c.size, 7);  // the set changes from block to block: 'E' packets
    } else {
      for (int i = 0; data.size() < c.size; ++i) data += std::string(256, static_cast<char>('a' + i % 26));
    }
    t.a.send("text.bin", data);
    t.line().a_to_b.frames = c.lost;
    TransferResult r = t.run();
    r.expect_all_delivered();
    EXPECT_EQ(r.run.faults.size(), c.lost.size()) << r.run.summary();
  }
}

}  // namespace
}  // namespace tandro::sim
