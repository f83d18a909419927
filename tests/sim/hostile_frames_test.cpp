// Frames that vanish without a trace under minimal blocks.
#include <gtest/gtest.h>

#include <algorithm>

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

// Between two ends that agreed bound frames, blocks go without their numbers unless -NM- is
// given; toward a plain peer only -NM does that. Once the line has damaged a frame, the
// blocks after it go as 'D' again.
TEST(HostileFrames, MinimalBlocksByDefaultBetweenTwoEndsOfThisProgram) {
  struct Case {
    const char* what;
    std::vector<std::string> a_options, b_options;
    std::vector<FrameFault> faults;
    size_t d_frames;  // 'D' packets A sends
  } cases[] = {
      {"defaults", {}, {}, {}, 1},
      {"-NM- at the sender", {"-NM-"}, {}, {}, 20},
      {"a plain receiver", {}, {"-NE"}, {}, 20},
      {"-NM toward a plain receiver", {"-NM"}, {"-NE"}, {}, 1},
      // Block 3 cut short: it goes again as 'D', and so does every block after the NAK
      // (blocks 4 and 5 had gone as 'E' before it came).
      {"a frame hit", {}, {}, {{FaultKind::truncate, 'E', 2, 0, 40}}, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    t.both("-S1024");
    for (const std::string& o : c.a_options) t.a.options.push_back(o);
    for (const std::string& o : c.b_options) t.b.options.push_back(o);
    t.a.send("data.bin", random_bytes(20 * 1024, 3));  // the set changes from block to block
    t.line().a_to_b.frames = c.faults;
    TransferResult r = t.run();
    r.expect_all_delivered();
    const std::string codes = frame_codes(r.run.a_to_b.trace.sent_bytes());
    EXPECT_EQ(static_cast<size_t>(std::count(codes.begin(), codes.end(), 'D')), c.d_frames) << codes;
  }
}

// A damaged 'D' at the head of a run of 'E' and 'F' packets: between two ends that agreed
// bound frames the receiver counts them on from the block the 'D' was taken for, so only the
// damaged block goes again; on the plain wire each packet up to the next 'D' is asked for.
TEST(HostileFrames, TheShortPacketsAfterADamagedDAreTaken) {
  struct Case {
    const char* what;
    uint16_t keep;  // bytes of the 'D' that arrive
    size_t data_frames;  // 'D', 'E' and 'F' packets A sends for the file's 20 blocks
  } cases[] = {
      {"cut early", 40, 21},
      {"cut late", 1000, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    t.both("-S1024");
    t.a.send("data.bin", random_bytes(20 * 1024, 3));
    t.line().a_to_b.frames = {{FaultKind::truncate, 'D', 1, 0, c.keep}};
    TransferResult r = t.run();
    r.expect_all_delivered();
    const std::string codes = frame_codes(r.run.a_to_b.trace.sent_bytes());
    EXPECT_EQ(static_cast<size_t>(std::count_if(codes.begin(), codes.end(),
                                                [](char k) { return k == 'D' || k == 'E' || k == 'F'; })),
              c.data_frames)
        << codes;
  }
}

// An empty file has no block to acknowledge. Between two ends that agreed it, its header is
// answered, so a header (or its answer) lost on the way is sent again and the sender logs the
// file as sent only once the receiver holds it; on the plain wire the sender cannot know.
TEST(HostileFrames, AnEmptyFilesHeaderIsAnswered) {
  struct Case {
    const char* what;
    uint8_t lost_code;
    uint32_t nth;
  } cases[] = {{"nothing lost", 0, 0}, {"the header lost", 'O', 1}, {"its answer lost", 'A', 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    t.a.send("empty.txt", "");
    t.a.send("after.txt", "the file after the empty one");
    if (c.lost_code == 'O') t.line().a_to_b.frames = {{FaultKind::lose_frame, 'O', c.nth}};
    if (c.lost_code == 'A') t.line().b_to_a.frames = {{FaultKind::lose_frame, 'A', c.nth}};
    TransferResult r = t.run();
    r.expect_all_delivered();
    EXPECT_EQ(r.run.faults.size(), c.lost_code != 0 ? 1u : 0u) << r.run.summary();
  }
  // The plain wire, for contrast: a lost header of an empty file is logged as sent all the same.
  Transfer t;
  t.a.options.push_back("-NE");
  t.a.send("empty.txt", "");
  t.line().a_to_b.frames = {{FaultKind::lose_frame, 'O', 1}};
  TransferResult r = t.run();
  EXPECT_FALSE(r.run.b.file("empty.txt").has_value());
  EXPECT_EQ(lines_starting(r.log(End::a), 'h'), 1u) << r.log(End::a);
}

}  // namespace
}  // namespace tandro::sim
