// Files cross in both directions at once over a clean line, with every option that changes
// what goes on the wire.
#include <gtest/gtest.h>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

TEST(TransferBothWays, SeveralFilesEachWay) {
  Transfer t;
  t.a.send("empty.txt", "");
  // At 1024 bytes a block, this file fills exactly one and the next, at 1025, spills a single byte
  // into a second; the empty file above has no data at all.
  t.a.send("one.bin", random_bytes(1024, 1));
  t.a.send("more.bin", random_bytes(1025, 2));
  t.a.send("big.bin", random_bytes(100000, 3));
  t.b.send("text.txt", std::string(20000, 'x') + "end\n");
  t.b.send("small.bin", random_bytes(7, 4));
  TransferResult r = t.run();
  r.expect_all_delivered();
  // The counts cover only the a-to-b direction; the two files from b are checked by
  // expect_all_delivered alone.
  EXPECT_NE(r.run.a.text().find("4 files transmitted."), std::string::npos);
  EXPECT_NE(r.run.b.text().find("4 files received."), std::string::npos);
}

// Each case pairs the options of a with those of b, and most pairs differ, so the ends must work
// together under unequal settings.
TEST(TransferBothWays, OptionsThatChangeTheWire) {
  struct Case {
    std::vector<std::string> a, b;
  } cases[] = {
      {{"-S256"}, {"-S4096"}},
      {{"-S2"}, {}},
      {{"-W1"}, {"-W1"}},
      {{"-W0"}, {}},
      {{"-A"}, {"-A"}},
      {{"-NM"}, {"-NM"}},
      {{"-NC"}, {"-NC", "-NM"}},
      {{"-!", "-S512", "-NM"}, {"-S4096", "-W2"}},
      {{"-NC", "-NM", "-S4096", "-A"}, {"-!", "-W3"}},
  };
  for (const Case& c : cases) {
    // A fresh Transfer for each case keeps options and queued files from carrying over.
    Transfer t;
    t.a.options = c.a;
    t.b.options = c.b;
    t.a.send("a.bin", random_bytes(30000, 5));
    t.a.send("a.txt", std::string(9000, ' '));
    t.b.send("b.bin", random_bytes(12345, 6));
    // Must stand before the run, so that a failed delivery names the option pair.
    SCOPED_TRACE(testing::PrintToString(c.a) + " / " + testing::PrintToString(c.b));
    t.run().expect_all_delivered();
  }
}

TEST(TransferBothWays, FullScreenDisplay) {
  Transfer t;
  // Only a gets the full-screen display; the test checks delivery, not what is drawn.
  t.a.full_screen = true;
  t.a.send("a.bin", random_bytes(20000, 7));
  t.b.send("b.bin", random_bytes(20000, 8));
  t.run().expect_all_delivered();
}

}  // namespace
}  // namespace tandro::sim
