// Resuming files in a later run: a transfer cut short by a carrier drop or an abort and
// kept with -K goes on at the first block the copy lacks; copies that are identical,
// longer, different in the middle or missing are settled by the VERIFY exchange. Every
// file ends byte-identical, and both ends show and log what happened.
#include <gtest/gtest.h>

#include <string>

#include "resume_story.h"

namespace tandro::sim {
namespace {

const std::vector<std::string> kResuming = {"-R", "-O", "-K"};

// The block number in "Crash recovery at block %u" as `text` shows it, or 0.
unsigned recovery_block(const std::string& text) {
  const std::string what = "Crash recovery at block ";
  const size_t at = text.find(what);
  return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(text.substr(at + what.size())));
}

// Both ends ended well, B holds A's file byte for byte, and both logged it.
void expect_resumed_whole(const ResumeStory& s, const Result& r, const std::string& name, char a_log = 'h',
                          int a_code = 0) {
  EXPECT_EQ(r.a.code, a_code) << r.summary() << r.a.text();
  EXPECT_EQ(r.b.code, 0) << r.summary() << r.b.text();
  const auto got = s.received(name);
  ASSERT_TRUE(got.has_value()) << name;
  EXPECT_TRUE(*got == s.sent(name)) << name << ": " << got->size() << " of " << s.sent(name).size() << " bytes\n"
                                    << r.summary();
  const std::string size = std::to_string(s.sent(name).size());
  const std::string logged = std::string(1, 'H') + std::string(7 - size.size(), ' ') + size + " ";
  EXPECT_EQ(s.log(End::b).rfind(logged, 0), 0u) << s.log(End::b);
  EXPECT_EQ(s.log(End::a).rfind(std::string(1, a_log) + " ", 0), 0u) << s.log(End::a);
}

TEST(ResumeTransfer, AnInterruptedFileGoesOnWhereItStopped) {
  struct Case {
    const char* what;
    void (*cut)(Scenario&);
    int a_code, b_code;
  } cases[] = {
      {"carrier drop", [](Scenario& sc) { sc.line.a_to_b.carrier_drop_after_bytes = 25000; }, 10, 10},
      // An abort leaves exit code 1 or 2, raised to 4 since no file was sent or received.
      {"receiver's abort", [](Scenario& sc) { sc.b.keys = control_x_abort(6000); }, 4, 4},
      {"sender's abort", [](Scenario& sc) { sc.a.keys = control_x_abort(6000); }, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResumeStory s;
    s.send("data.bin", random_bytes(60000, 11));
    Scenario first = s.scenario({}, {"-K"});
    c.cut(first);
    const Result cut = s.run(first);
    EXPECT_EQ(cut.a.code, c.a_code) << cut.summary();
    EXPECT_EQ(cut.b.code, c.b_code) << cut.summary();
    const auto partial = s.received("data.bin");
    ASSERT_TRUE(partial.has_value()) << "kept with -K";
    ASSERT_GT(partial->size(), 0u);
    ASSERT_LT(partial->size(), 60000u);
    ASSERT_EQ(partial->size() % 1024, 0u) << "whole blocks are written";

    const Result r = s.run(s.scenario({}, kResuming));
    expect_resumed_whole(s, r, "data.bin");
    // The copy's blocks all verify; the file goes on with the first block it lacks.
    const unsigned expected = static_cast<unsigned>(partial->size() / 1024 + 1);
    EXPECT_EQ(recovery_block(shown(r.b)), expected) << r.b.text();
    EXPECT_EQ(recovery_block(shown(r.a)), expected) << r.a.text();
    EXPECT_NE(shown(r.a).find("Verify blocks 1 to 59"), std::string::npos) << r.a.text();
    EXPECT_NE(shown(r.b).find("Verify blocks 1 to 59"), std::string::npos) << r.b.text();
    // Only what was missing crossed the line again.
    EXPECT_LT(r.a_to_b.counters.on_wire, 60000u - partial->size() + 8000u) << r.summary();
  }
}

TEST(ResumeTransfer, ThreeHundredBlocksIdenticalUpTo250) {
  // Three VERIFY packets of 100 blocks; the third finds block 251 different.
  ResumeStory s;
  const std::string data = random_bytes(299 * 512 + 100, 12);
  s.send("long.bin", data);
  s.hold("long.bin", data.substr(0, 250 * 512) + random_bytes(40 * 512, 13));
  const Result r = s.run(s.scenario({"-S512"}, {"-R", "-O", "-S512"}));
  expect_resumed_whole(s, r, "long.bin");
  for (const End e : {End::a, End::b}) {
    const std::string t = shown(r.end(e));
    for (const char* range : {"Verify blocks 1 to 100", "Verify blocks 101 to 200", "Verify blocks 201 to 300"}) {
      EXPECT_EQ(count_of(t, range), 1u) << end_name(e) << " " << range << "\n" << t;
    }
    EXPECT_EQ(recovery_block(t), 251u) << end_name(e) << "\n" << t;
  }
  // The bytes of 250 blocks never cross the line.
  EXPECT_LT(r.a_to_b.counters.on_wire, 50u * 512 + 6000u) << r.summary();
}

TEST(ResumeTransfer, CopiesThatAgreeOrDiffer) {
  const std::string data = random_bytes(40 * 1024, 14);
  std::string middle = data;
  middle[19 * 1024 + 77] ^= 0x40;  // block 20
  struct Case {
    const char* what;
    std::string copy;
    unsigned resume_at;  // 0: identical
  } cases[] = {
      {"identical", data, 0},
      {"longer by whole blocks", data + random_bytes(3000, 15), 0},
      {"different in block 20", middle, 20},
      {"shorter and longer: other bytes in the last block", data.substr(0, 39 * 1024) + random_bytes(1500, 16), 40},
      {"empty", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResumeStory s;
    s.send("copy.bin", data);
    s.hold("copy.bin", c.copy);
    const Result r = s.run(s.scenario({}, kResuming));
    if (c.resume_at == 0) {
      // A has neither sent nor received a file: exit code 4.
      expect_resumed_whole(s, r, "copy.bin", 'e', 4);
      EXPECT_NE(shown(r.b).find("Files are identical!"), std::string::npos) << r.b.text();
      EXPECT_NE(shown(r.a).find("File skipped by remote!"), std::string::npos) << r.a.text();
      EXPECT_EQ(shown(r.b).find("received OK"), std::string::npos) << r.b.text();
      EXPECT_NE(shown(r.b).find("1 file received."), std::string::npos) << r.b.text();
      EXPECT_LT(r.a_to_b.counters.on_wire, 2000u) << "no block goes again";
    } else {
      expect_resumed_whole(s, r, "copy.bin");
      EXPECT_EQ(recovery_block(shown(r.a)), c.resume_at) << r.a.text();
      EXPECT_EQ(recovery_block(shown(r.b)), c.resume_at) << r.b.text();
    }
  }
}

TEST(ResumeTransfer, AFileTheRemoteHoldsAlreadyCountsAsMoved) {
  // The remote skips the first file after its copy verified identical: that file is where
  // it was meant to go, so the batch ends with 0, not with "some file did not move".
  ResumeStory s;
  const std::string held = random_bytes(20 * 1024, 31);
  s.send("held.bin", held);
  s.send("new.bin", random_bytes(9000, 32));
  s.hold("held.bin", held);
  const Result r = s.run(s.scenario({}, kResuming));
  EXPECT_NE(shown(r.b).find("Files are identical!"), std::string::npos) << r.b.text();
  EXPECT_EQ(r.a.code, 0) << r.summary() << r.a.text();
  EXPECT_EQ(r.b.code, 0) << r.summary() << r.b.text();
  EXPECT_TRUE(s.received("new.bin") == s.sent("new.bin")) << r.summary();
  // The sender's log keeps the skip as 'e'; the receiver's has both files.
  EXPECT_EQ(s.log(End::a).rfind("e ", 0), 0u) << s.log(End::a);
  EXPECT_EQ(count_of(s.log(End::b), "\nH "), 1u) << s.log(End::b);
}

TEST(ResumeTransfer, DamagedAndLostVerifyPackets) {
  // 300 blocks of 512, the copy identical in its first 250.
  const std::string data = random_bytes(300 * 512, 22);
  struct Case {
    const char* what;
    FrameFault fault;
    std::string copy;
    unsigned resume_at;
  } cases[] = {
      // The whole file is verified once more, and the decision is the one without damage.
      {"first packet damaged", {FaultKind::truncate, 'V', 1, 0, 40}, data.substr(0, 250 * 512), 251},
      {"last packet damaged", {FaultKind::truncate, 'V', 3, 0, 40}, data.substr(0, 250 * 512), 251},
      // Blocks 101-200 are never checked: the identical copy goes on from 101.
      {"middle packet lost", {FaultKind::lose_frame, 'V', 2}, data, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResumeStory s;
    s.send("v.bin", data);
    s.hold("v.bin", c.copy);
    Scenario sc = s.scenario({"-S512"}, {"-R", "-O", "-S512"});
    sc.line.a_to_b.frames = {c.fault};
    const Result r = s.run(sc);
    expect_resumed_whole(s, r, "v.bin");
    EXPECT_EQ(recovery_block(shown(r.a)), c.resume_at) << r.a.text();
    EXPECT_EQ(recovery_block(shown(r.b)), c.resume_at) << r.b.text();
    const bool damaged = c.fault.kind == FaultKind::truncate;
    EXPECT_EQ(count_of(shown(r.b), "Bad VERIFY CRC\r\n"), damaged ? 1u : 0u) << r.b.text();
    EXPECT_EQ(count_of(shown(r.a), "Verify blocks 1 to 100"), damaged ? 2u : 1u) << r.a.text();
  }
}

TEST(ResumeTransfer, AFileNotHeldGoesWhole) {
  ResumeStory s;
  s.send("new.bin", random_bytes(30000, 17));
  const Result r = s.run(s.scenario({}, kResuming));
  expect_resumed_whole(s, r, "new.bin");
  for (const End e : {End::a, End::b}) {
    EXPECT_EQ(shown(r.end(e)).find("Verify blocks"), std::string::npos) << r.end(e).text();
    EXPECT_EQ(shown(r.end(e)).find("Crash recovery"), std::string::npos) << r.end(e).text();
  }
  EXPECT_NE(shown(r.b).find("File 1 received OK"), std::string::npos) << r.b.text();
}

TEST(ResumeTransfer, OnANoisyLineAfterACarrierDrop) {
  // Noise in both runs and both directions: damaged blocks, replies and VERIFY packets.
  // Whatever the first run kept, the second finishes the file exactly.
  for (const uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    ResumeStory s;
    s.send("noisy.bin", random_bytes(120000, 18 + seed));
    auto noisy = [&](Scenario sc) {
      sc.seed = seed;
      sc.line.a_to_b.bit_error = one_in(40000);
      sc.line.b_to_a.bit_error = one_in(20000);
      sc.line.a_to_b.drop = one_in(50000);
      return sc;
    };
    Scenario first = noisy(s.scenario({"-S512"}, {"-K", "-S512"}));
    first.line.a_to_b.carrier_drop_after_bytes = 60000;
    const Result cut = s.run(first);
    EXPECT_EQ(cut.b.code, 10) << cut.summary();
    const auto partial = s.received("noisy.bin");
    ASSERT_TRUE(partial.has_value());

    const Result r = s.run(noisy(s.scenario({"-S512"}, {"-R", "-O", "-K", "-S512"})));
    expect_resumed_whole(s, r, "noisy.bin");
    const unsigned at = recovery_block(shown(r.b));
    EXPECT_GT(at, 1u) << r.b.text();
    EXPECT_EQ(recovery_block(shown(r.a)), at) << r.a.text();
  }
}

}  // namespace
}  // namespace tandro::sim
