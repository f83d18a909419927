// The receiving end keeps every file whole whatever the line does to single frames: blocks
// lost next to damaged ones, minimal blocks whose number or set can no longer be trusted,
// code letters hit so that a data packet turns into some other packet. And a file that
// cannot be finished is never kept as if it were whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

TEST(ReceiveIntegrity, BlockLostWholeBeforeADamagedOne) {
  // Block 5 never arrives and block 6 arrives cut short: 6 becomes the gap that is asked
  // for, and 5, lost without a trace, must be asked for as well.
  Transfer t;
  t.both("-S512");
  t.both("-NM-");
  t.a.send("data.bin", random_bytes(30000, 5));
  t.line().a_to_b.frames = {{FaultKind::lose_frame, 'D', 5}, {FaultKind::truncate, 'D', 6, 0, 40}};
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_EQ(r.run.faults.size(), 2u);
}

TEST(ReceiveIntegrity, MinimalBlocksAfterDamage) {
  struct Case {
    const char* what;
    std::vector<FrameFault> faults;
  } cases[] = {
      {"F cut short", {{FaultKind::truncate, 'F', 3, 0, 30}, {FaultKind::truncate, 'F', 9, 0, 2}}},
      {"E cut short", {{FaultKind::truncate, 'E', 2, 0, 30}}},
      {"STX of an F hit", {{FaultKind::flip_stx, 'F', 4, 0x01}, {FaultKind::flip_stx, 'F', 10, 0x80}}},
      // A 'D' goes out again after a block is asked for again.
      {"STX of a D hit", {{FaultKind::truncate, 'F', 2, 0, 9}, {FaultKind::flip_stx, 'D', 2, 0x04}}},
      // F (46h) becomes D, N or V; D (44h) becomes F or an unknown code; E (45h) becomes M.
      {"F turned into D", {{FaultKind::flip_code, 'F', 5, 0x02}}},
      {"F turned into N", {{FaultKind::flip_code, 'F', 5, 0x08}}},
      {"F turned into V", {{FaultKind::flip_code, 'F', 5, 0x10}}},
      {"D turned into F", {{FaultKind::truncate, 'F', 2, 0, 9}, {FaultKind::flip_code, 'D', 2, 0x02}}},
      {"D lost as a bad code", {{FaultKind::truncate, 'F', 2, 0, 9}, {FaultKind::flip_code, 'D', 2, 0x20}}},
      {"E turned into M", {{FaultKind::flip_code, 'E', 2, 0x08}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Text blocks keep the substitution set (they go as 'F'), random ones change it (they
    // go as 'E').
    Transfer t;
    t.both("-NM");
    t.both("-S256");
    std::string data;
    for (uint64_t i = 0; data.size() < 20000; ++i) data += i % 2 ? random_bytes(256, i) : std::string(256, 'a' + i % 26);
    t.a.send("mixed.bin", data);
    t.line().a_to_b.frames = c.faults;
    TransferResult r = t.run();
    r.expect_all_delivered();
    EXPECT_EQ(r.run.faults.size(), c.faults.size()) << r.run.summary();
  }
}

TEST(ReceiveIntegrity, CarrierLossLeavesNoFileThatLooksWhole) {
  for (const bool keep : {false, true}) {
    Transfer t;
    if (keep) t.b.options.push_back("-K");
    const std::string data = random_bytes(60000, 9);
    t.a.send("cut.bin", data);
    t.line().a_to_b.carrier_drop_after_bytes = 25000;
    TransferResult r = t.run();
    EXPECT_EQ(r.run.b.code, 10) << r.run.summary();
    const std::string log = r.log(End::b);
    EXPECT_EQ(log.substr(0, 2), "L ") << log;
    const auto partial = r.run.b.file("cut.bin");
    EXPECT_EQ(partial.has_value(), keep) << log;
    if (partial) {
      // Whatever was kept is the start of the file, never more than arrived.
      EXPECT_LT(partial->size(), data.size());
      const size_t logged = std::stoul(log.substr(2, 6));
      EXPECT_EQ(partial->substr(0, logged), data.substr(0, logged));
    }
  }
}

TEST(ReceiveIntegrity, BlockedUploadsAreSkippedBySender) {
  Transfer t;
  t.b.options.push_back("-NU");
  t.a.send("no.bin", random_bytes(3000, 3));
  TransferResult r = t.run();
  EXPECT_FALSE(r.run.b.file("no.bin").has_value());
  EXPECT_NE(r.run.b.text().find("Upload request blocked: no.bin"), std::string::npos) << r.run.b.text();
  EXPECT_EQ(r.log(End::a).substr(0, 2), "e ") << r.log(End::a);
}

}  // namespace
}  // namespace tandro::sim
