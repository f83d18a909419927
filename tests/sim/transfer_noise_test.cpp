// Files cross both ways over noisy lines: every kind of damage the line can do, with and
// without minimal blocks. Whatever happens on the way, every file arrives whole and both
// ends finish with exit code 0.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

struct Noise {
  const char* what;
  std::function<void(Faults&)> apply;
};

// Frame faults are scripted (the n-th frame of a code), so that they fall on data and
// replies and never on the end of batch: a lost 'Z' leaves both ends waiting for good. A
// code letter hit never falls on 'C' either: 'C' and 'K' carry nothing, so one turned into
// the other cannot be told from the real one, and the file is skipped.
std::vector<FrameFault> frame_faults(FaultKind kind, uint8_t mask = 0, uint16_t keep = 1) {
  std::vector<FrameFault> out;
  for (auto [code, nth] : std::vector<std::pair<uint8_t, uint32_t>>{
           {'D', 2}, {'D', 9}, {'F', 3}, {'F', 11}, {'E', 2}, {'A', 4}, {'A', 9}, {'N', 1}, {'S', 1}, {'C', 1}}) {
    if (kind == FaultKind::flip_code && code == 'C') continue;
    out.push_back(FrameFault{kind, code, nth, mask, keep});
  }
  return out;
}

const Noise kNoises[] = {
    {"bit errors", [](Faults& f) { f.bit_error = one_in(60000); }},
    {"dropped bytes", [](Faults& f) { f.drop = one_in(8000); }},
    {"duplicated bytes", [](Faults& f) { f.duplicate = one_in(8000); }},
    {"inserted bytes", [](Faults& f) { f.insert = one_in(8000); }},
    {"bursts", [](Faults& f) { f.burst = Burst{one_in(20000), one_in(40), one_in(8)}; }},
    {"STX hit", [](Faults& f) { f.frames = frame_faults(FaultKind::flip_stx); }},
    {"code letter hit, one bit", [](Faults& f) { f.frames = frame_faults(FaultKind::flip_code); }},
    {"code letter hit, two bits", [](Faults& f) { f.frames = frame_faults(FaultKind::flip_code, 0x0A); }},
    {"frames cut short", [](Faults& f) { f.frames = frame_faults(FaultKind::truncate, 0, 3); }},
    {"everything at once",
     [](Faults& f) {
       f.bit_error = one_in(200000);
       f.drop = one_in(30000);
       f.duplicate = one_in(30000);
       f.insert = one_in(30000);
       f.frames = frame_faults(FaultKind::flip_code);
       for (const FrameFault& x : frame_faults(FaultKind::flip_stx)) f.frames.push_back({x.kind, x.code, x.nth + 3});
     }},
};

void run_noisy(const Noise& noise, const std::vector<std::string>& options, uint64_t seed) {
  Transfer t;
  for (const auto& o : options) t.both(o);
  t.scenario.seed = seed;
  t.a.send("a1.bin", random_bytes(40000, seed));
  t.a.send("a2.txt", std::string(15000, 'a'));
  t.b.send("b1.bin", random_bytes(50000, seed + 1));
  noise.apply(t.line().a_to_b);
  noise.apply(t.line().b_to_a);
  SCOPED_TRACE(std::string(noise.what) + " " + testing::PrintToString(options) + " seed " + std::to_string(seed));
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_GT(r.run.faults.size(), 0u) << "the line did no damage";
}

TEST(TransferNoise, FullBlocks) {
  for (const Noise& n : kNoises) run_noisy(n, {"-NM-"}, 11);
}

TEST(TransferNoise, MinimalBlocks) {
  for (const Noise& n : kNoises) run_noisy(n, {"-NM"}, 12);
}

TEST(TransferNoise, Defaults) {
  // Minimal blocks until the line damages a frame, full blocks after it.
  for (const Noise& n : kNoises) run_noisy(n, {}, 15);
}

TEST(TransferNoise, SmallBlocksNarrowWindow) {
  for (const Noise& n : kNoises) run_noisy(n, {"-S128", "-W2", "-NM"}, 13);
}

TEST(TransferNoise, LostFramesWithFullBlocks) {
  // A frame that vanishes without a trace cannot be noticed in front of an 'E' or 'F', which
  // carry no block number; with full blocks every loss shows.
  run_noisy({"lost frames", [](Faults& f) { f.frames = frame_faults(FaultKind::lose_frame); }}, {"-NM-"}, 14);
}

TEST(TransferNoise, ManySeeds) {
  for (uint64_t seed = 100; seed < 110; ++seed) {
    run_noisy(kNoises[9], {seed % 2 ? "-NM" : "-S512"}, seed);
  }
}

TEST(TransferNoise, LaterFilesGoWithTheBlockSizeTheLineSuits) {
  // At a bit-error rate of 1e-4 more than half of the 1024-byte frames are hit: once the
  // first file has shown it, the next ones go with much smaller blocks (their headers say
  // so), and everything still arrives whole. Without extensions, so that no parity repairs
  // the frames that show it.
  Transfer t;
  t.both("-NE");
  t.scenario.seed = 21;
  for (int i = 1; i <= 4; ++i) t.a.send("f" + std::to_string(i) + ".bin", random_bytes(32768, 20 + i));
  t.line().a_to_b.bit_error = one_in(10000);
  t.line().b_to_a.bit_error = one_in(10000);
  TransferResult r = t.run();
  r.expect_all_delivered();
  const std::string text = r.run.a.text();
  EXPECT_NE(text.find("f1.bin (32 blocks, 32768 bytes)"), std::string::npos) << text;
  const size_t last = text.find("f4.bin (");
  ASSERT_NE(last, std::string::npos) << text;
  const int blocks = std::stoi(text.substr(last + 8));
  EXPECT_GT(blocks, 128) << "blocks of less than 256 bytes: " << text.substr(last, 40);
}

TEST(TransferNoise, RepeatsAreSelectiveBetweenTwoEnds) {
  // At a bit-error rate of 1e-4 every ninth 128-byte frame is hit. Toward an end of this
  // program only what the remote lacks goes again, so fewer frames cross than under -NE,
  // where a SEEK takes a whole stretch again; the files arrive whole either way.
  size_t frames[2] = {0, 0};
  for (const bool plain : {false, true}) {
    Transfer t;
    t.scenario.seed = 31;
    t.both("-S128");
    if (plain) t.both("-NE");
    t.a.send("a.bin", random_bytes(65536, 31));
    t.line().a_to_b.bit_error = one_in(10000);
    t.line().b_to_a.bit_error = one_in(10000);
    SCOPED_TRACE(plain ? "-NE" : "extensions");
    TransferResult r = t.run();
    r.expect_all_delivered();
    frames[plain] = find_frames(r.run.a_to_b.trace.sent_bytes()).size();
  }
  EXPECT_LT(frames[0], frames[1]) << frames[0] << " " << frames[1];
  EXPECT_LT(frames[0], 512u * 3 / 2) << "512 blocks, about one in nine hit";
}

TEST(TransferNoise, ABlockHitOverAndOverStillGoesAgain) {
  // Eight files of 32 KiB in blocks of 1024 at 1e-4: more than half of the frames are hit,
  // and a block whose copies are hit again and again is NAKed right back each time, before
  // anything sent after it is acknowledged. Such a NAK looks as if it crossed the copy, and
  // with nothing else of the file left to answer the remote asks no more: the block must go
  // again once its copy is overdue, not wait for the ACK time-outs (five of them failed the
  // run with exit 5).
  Transfer t;
  t.scenario.seed = 7;
  for (int i = 0; i < 8; ++i) t.a.send("a" + std::to_string(i) + ".bin", random_bytes(32768, 1));
  t.line().a_to_b.bit_error = one_in(10000);
  t.line().b_to_a.bit_error = one_in(10000);
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_EQ(r.run.a.text().find("ACK timeout"), std::string::npos) << r.run.a.text();
}

TEST(TransferNoise, TheBlockSizeFollowsTheLineWithinAFile) {
  // One file of 128 KiB at 1e-4 both ways: the 1024-byte blocks it starts with are hit often,
  // and two ends of this program go on with smaller ones within the file ("Block size S from
  // block n" on both ends).
  // The resize packet may be lost or a data frame may arrive under its code letter; the
  // file still arrives whole. Toward the plain wire (-NE on either end) no resize is sent.
  struct Case {
    const char* what;
    std::vector<std::string> a_options;
    std::vector<FrameFault> frames;
    bool resized;
  };
  const std::vector<Case> cases = {
      {"clean resize", {}, {}, true},
      {"minimal blocks", {"-NM"}, {}, true},
      {"resize packets lost",
       {},
       {FrameFault{FaultKind::lose_frame, 'B', 1}, FrameFault{FaultKind::lose_frame, 'B', 2},
        FrameFault{FaultKind::lose_frame, 'B', 4}},
       true},
      {"a data frame hit into 'B'", {}, {FrameFault{FaultKind::flip_code, 'D', 30, 'D' ^ 'B'}}, true},
      {"plain wire", {"-NE"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    t.scenario.seed = 41;
    for (const auto& o : c.a_options) t.a.options.push_back(o);
    t.a.send("a.bin", random_bytes(131072, 41));
    t.line().a_to_b.bit_error = one_in(10000);
    t.line().b_to_a.bit_error = one_in(10000);
    t.line().a_to_b.frames = c.frames;
    TransferResult r = t.run();
    r.expect_all_delivered();
    size_t resizes = 0, scripted = 0;
    for (const Frame& f : find_frames(r.run.a_to_b.trace.sent_bytes())) resizes += f.code == 'B';
    for (const FaultRecord& f : r.run.faults) {
      scripted += f.kind == FaultKind::lose_frame || f.kind == FaultKind::flip_code;
    }
    EXPECT_EQ(scripted, c.frames.size()) << "every scripted fault fell";
    const std::string b_text = r.run.b.text();
    if (!c.resized) {
      EXPECT_EQ(resizes, 0u);
      continue;
    }
    EXPECT_GT(resizes, 0u);
    EXPECT_NE(r.run.a.text().find(" from block "), std::string::npos) << r.run.a.text();
    EXPECT_NE(b_text.find(" from block "), std::string::npos) << b_text;
  }
}

}  // namespace
}  // namespace tandro::sim
