// The replies to incoming data blocks, scenario by scenario, and the integrity rules that
// keep a file from closing with a hole or a misplaced block.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "receive_fake.h"

namespace tandro {
namespace {

using fake::Replies;
using fake::ReceiveRig;

constexpr uint16_t kBlock = 16;

std::string random_content(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  // Plenty of the special values, so the substitution matters.
  for (auto& c : s) c = static_cast<char>(rng() % 4 == 0 ? "\x02\x11\x13\x1b\x1e\x91\x82"[rng() % 7] : rng());
  return s;
}

// One event on the line: a good packet ("D", "E", "F"), a damaged one ("xD", "xF"), and
// what the receiver must answer to it.
struct Step {
  std::string op;
  uint16_t n;
  Replies expect;
};

struct Scenario {
  const char* name;
  uint16_t blocks;
  bool acks_off;
  std::vector<Step> steps;
  bool complete;  // after the sender's 'C'
};

void run_step(ReceiveRig& r, const Step& st) {
  if (st.op == "D" || st.op == "E" || st.op == "F") {
    r.block(st.op[0], st.n);
  } else if (st.op == "xD" || st.op == "xF") {
    r.damaged(st.op[1], st.n);
  } else {
    FAIL() << "unknown op " << st.op;
  }
}

std::vector<Step> in_sequence(uint16_t from, uint16_t to) {
  std::vector<Step> out;
  for (uint16_t n = from; n <= to; ++n) out.push_back({"D", n, {{'A', n}}});
  return out;
}

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Scenario kScenarios[] = {
    {"worked example: 3 lost, NAK at 4 and at distance 10, closed by 3", 20, false,
     join({in_sequence(1, 2),
           {{"D", 4, {{'N', 3}}}},
           in_sequence(5, 12),
           {{"D", 13, {{'N', 3}, {'A', 13}}}, {"D", 3, {{'A', 3}}}},
           in_sequence(14, 20)}),
     true},
    {"acks off: one ACK, for the last block", 5, true,
     {{"D", 1, {}}, {"D", 2, {}}, {"D", 3, {}}, {"D", 4, {}}, {"D", 5, {{'A', 5}}}}, true},
    {"last block with a gap: two SEEKs, then nothing for its repeat", 5, false,
     join({in_sequence(1, 2),
           {{"D", 4, {{'N', 3}}}, {"D", 5, {{'S', 3}, {'S', 3}}}, {"D", 5, {}}, {"D", 3, {{'A', 3}}}}}),
     true},
    {"a block twice is ACKed once", 3, false,
     join({in_sequence(1, 2), {{"D", 2, {{'A', 2}}}, {"D", 3, {{'A', 3}}}}}), true},
    {"damaged packet whose presumed block is held draws nothing", 4, false,
     join({in_sequence(1, 3), {{"D", 1, {{'A', 1}}}, {"xF", 2, {}}, {"D", 4, {{'A', 4}}}}}), true},
    {"gap closed by the last block: it is ACKed", 5, false,
     join({in_sequence(1, 4), {{"xD", 5, {{'N', 5}}}, {"D", 5, {{'A', 5}}}}}), true},
    {"while recovering, a block ahead is only ACKed", 6, false,
     join({in_sequence(1, 1),
           {{"D", 3, {{'N', 2}}}, {"D", 5, {{'A', 5}}}, {"D", 2, {{'A', 2}}}, {"D", 4, {{'A', 4}}}, {"D", 6, {{'A', 6}}}}}),
     true},
    {"an earlier block sent again over a held run: skip ahead", 12, false,
     join({in_sequence(1, 10), {{"D", 1, {{'A', 1}}}, {"D", 2, {{'A', 2}, {'S', 10}}}, {"D", 11, {{'A', 11}}}, {"D", 12, {{'A', 12}}}}}),
     true},
    {"block 5 lost whole and 6 damaged: 5 is asked for as well", 12, false,
     join({in_sequence(1, 4),
           {{"xD", 6, {{'N', 6}}}, {"D", 7, {{'A', 7}}}},
           in_sequence(8, 11),
           {{"D", 12, {{'S', 5}, {'S', 5}}}, {"D", 5, {{'A', 5}}}, {"D", 6, {{'A', 6}}}, {"D", 7, {{'A', 7}, {'S', 12}}}, {"D", 12, {{'A', 12}}}}}),
     true},
    {"minimal blocks: after a damaged F no F is trusted until a D", 8, false,
     {{"D", 1, {{'A', 1}}},
      {"F", 2, {{'A', 2}}},
      {"xF", 3, {{'N', 3}}},
      {"F", 4, {{'N', 4}}},
      {"F", 5, {{'N', 5}}},
      {"D", 3, {{'A', 3}}},
      {"D", 4, {{'A', 4}}},
      {"D", 5, {{'A', 5}}},
      {"F", 6, {{'A', 6}}},
      {"F", 7, {{'A', 7}}},
      {"F", 8, {{'A', 8}}}},
     true},
    {"a hole never closes as complete", 6, false,
     join({in_sequence(1, 2), {{"D", 4, {{'N', 3}}}, {"D", 5, {{'A', 5}}}, {"D", 6, {{'S', 3}, {'S', 3}}}}}), false},
};

void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

class ReplyRules : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReplyRules, RepliesAndOutcome) {
  const Scenario& sc = GetParam();
  ReceiveRig r;
  r.s.options.acks_disabled = sc.acks_off;
  r.header("T.BIN", random_content(static_cast<size_t>(sc.blocks) * kBlock - 5, 3), kBlock);
  ASSERT_TRUE(r.s.incoming.file_open()) << r.text();
  r.replies();
  for (size_t i = 0; i < sc.steps.size(); ++i) {
    run_step(r, sc.steps[i]);
    EXPECT_EQ(r.replies(), sc.steps[i].expect) << "step " << i << ": " << sc.steps[i].op << sc.steps[i].n;
  }
  r.signal('C');
  EXPECT_FALSE(r.s.incoming.file_open());
  EXPECT_EQ(r.s.completion.files_received, sc.complete ? 1 : 0) << r.text();
  if (sc.complete) {
    EXPECT_EQ(r.dir.read("T.BIN"), r.content);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ReplyRules, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return "S" + std::to_string(info.index); });

TEST(ReplyRules, WorkedExampleShowsTheGapOnItsLines) {
  ReceiveRig r;
  r.header("T.BIN", random_content(20 * kBlock, 1), kBlock);
  r.block('D', 1);
  r.block('D', 2);
  r.text();
  r.block('D', 4);
  EXPECT_NE(r.text().find("Out of sequence 4 (3)\r"), std::string::npos);
  r.block('D', 5);
  EXPECT_NE(r.text().find("Block 5 (80 bytes) "), std::string::npos);
  r.block('D', 5);
  const std::string repeat = r.text();
  EXPECT_NE(repeat.find(" cps RE3\r"), std::string::npos) << repeat;
  // A second block ahead while recovering gives no second out-of-sequence line.
  r.block('D', 7);
  EXPECT_EQ(r.text().find("Out of sequence"), std::string::npos);
}

TEST(ReplyRules, BlocksThreeAndFourLostTheGapMovesOnlyToFour) {
  ReceiveRig r;
  r.header("T.BIN", random_content(30 * kBlock, 2), kBlock);
  for (uint16_t n : {1, 2}) r.block('D', n);
  for (uint16_t n = 5; n <= 20; ++n) r.block('D', n);
  EXPECT_EQ(r.s.incoming.state.first_missing, 3);
  r.block('D', 3);
  EXPECT_EQ(r.s.incoming.state.first_missing, 4);
  EXPECT_EQ(r.s.incoming.state.highest_block, 20);
}

TEST(ReplyRules, DamageIsReportedByKind) {
  struct Case {
    int delta;  // payload length against the block's
    const char* text;
  } cases[] = {{-7, "Dropped bytes -7 (2) "}, {0, "Bad data CRC 0 (2) "}, {3, "Noise burst 3 (2) "}};
  for (const Case& c : cases) {
    ReceiveRig r;
    r.header("T.BIN", random_content(4 * kBlock, 4), kBlock);
    r.block('D', 1);
    r.replies();
    auto p = r.data_payload('F', 2);
    p.resize(p.size() + c.delta, 0x41);
    auto f = encode_frame('F', p.data(), p.size(), false);
    // A length mismatch alone is damage; the CRC is left good except for the equal case.
    if (c.delta == 0) ReceiveRig::hit_last_byte(f);
    r.raw(f);
    EXPECT_NE(r.text().find(c.text), std::string::npos) << c.delta;
    EXPECT_EQ(r.replies(), (Replies{{'N', 2}})) << c.delta;
  }
}

// A data frame that ends inside its CRC bytes carried nothing: it is damage of length 0,
// never reported with the length of the payload read before it (here a chat packet's).
TEST(ReplyRules, AFrameCutInItsCrcCarriesNothingOfTheFrameBefore) {
  ReceiveRig r;
  r.header("T.BIN", random_content(4 * kBlock, 4), kBlock);
  r.block('D', 1);
  r.frame('H', {'h', 'i', 0});
  r.replies();
  r.text();
  r.raw({kStx, 'F', 0x41, 0x41, kFrameEsc});
  const std::string shown = r.text();
  EXPECT_NE(shown.find("Dropped bytes -" + std::to_string(kBlock) + " (2) "), std::string::npos) << shown;
  EXPECT_EQ(r.replies(), (Replies{{'N', 2}}));
}

TEST(ReplyRules, AnAckWithItsCodeHitIsNotWrittenAsABlock) {
  // 'A' (41h) and 'F' (46h) are close: a 3-byte reply arriving as 'F' passes its CRC.
  ReceiveRig r;
  r.header("T.BIN", random_content(4 * kBlock, 5), kBlock);
  r.block('D', 1);
  r.replies();
  r.frame('F', {1, 1, 0});
  EXPECT_EQ(r.replies(), (Replies{{'N', 2}}));
  EXPECT_FALSE(r.s.incoming.is_received(2));
  // The next F may stand for any block now: it is asked for again, not written.
  r.block('F', 2);
  EXPECT_EQ(r.replies(), (Replies{{'N', 3}}));
  for (uint16_t n : {2, 3, 4}) r.block('D', n);
  r.signal('C');
  EXPECT_EQ(r.dir.read("T.BIN"), r.content);
}

TEST(ReplyRules, AFrameLostWholeMakesTheFollowingFUntrusted) {
  ReceiveRig r;
  r.header("T.BIN", random_content(5 * kBlock, 6), kBlock);
  r.block('D', 1);
  r.block('F', 2);
  // Block 3's STX is hit: the whole frame is dropped between frames, without an error.
  const auto p = r.data_payload('F', 3);
  auto f = encode_frame('F', p.data(), p.size(), false);
  f[0] = 0x03;
  r.raw(f);
  r.replies();
  r.block('F', 4);  // counted as block 3
  EXPECT_EQ(r.replies(), (Replies{{'N', 3}}));
  EXPECT_FALSE(r.s.incoming.is_received(3));
  for (uint16_t n : {3, 4, 5}) r.block('D', n);
  r.signal('C');
  EXPECT_EQ(r.s.completion.files_received, 1);
  EXPECT_EQ(r.dir.read("T.BIN"), r.content);
}

TEST(ReplyRules, BadSubstitutionSetIsDamage) {
  ReceiveRig r;
  r.header("T.BIN", random_content(2 * kBlock, 7), kBlock);
  r.replies();
  for (const SubstitutionSet& bad : {SubstitutionSet{0x91, 0x91, 0x9E, 0x82, 0x9B}, SubstitutionSet{0x11, 0x93, 0x9E, 0x82, 0x9B}}) {
    r.block('D', 1, bad);
    EXPECT_EQ(r.replies(), (Replies{{'N', 1}}));
    EXPECT_FALSE(r.s.incoming.is_received(1));
  }
}

TEST(ReplyRules, BatchNumbers) {
  ReceiveRig r;
  r.header("T.BIN", random_content(2 * kBlock, 8), kBlock, 5);
  r.replies();
  r.text();
  auto p = r.data_payload('D', 1);
  p[0] = 4;  // a late block of the file before
  r.frame('D', p);
  EXPECT_NE(r.text().find("Bad batch number 4 5\r\n"), std::string::npos);
  EXPECT_EQ(r.replies(), Replies{});
  p[0] = 6;  // the sender has moved on to a file whose header we missed
  r.frame('D', p);
  const std::string t = r.text();
  EXPECT_NE(t.find("Bad batch number 6 5\r\n"), std::string::npos);
  EXPECT_NE(t.find("Restarting file (7)\r\n"), std::string::npos);
  EXPECT_EQ(r.replies(), (Replies{{'P', 0}}));
}

TEST(ReplyRules, DataWithoutAnOpenFileIsIgnored) {
  ReceiveRig r;
  r.block('D', 1);
  EXPECT_EQ(r.replies(), Replies{});
}

TEST(ReceiveTimeout, AckAndSeekEvery400SilentTicks) {
  ReceiveRig r;
  r.header("T.BIN", random_content(8 * kBlock, 9), kBlock);
  r.block('D', 1);
  r.block('D', 2);
  r.replies();
  r.text();
  const uint32_t last_frame = r.clock.ticks;
  for (uint32_t t = last_frame; t < last_frame + 399; ++t) {
    r.clock.ticks = t;
    r.s.receiver.poll_receive();
  }
  EXPECT_EQ(r.replies(), Replies{});
  r.clock.ticks = last_frame + 400;
  r.s.receiver.poll_receive();
  // The ACK of block 2 was sent already and is not repeated.
  EXPECT_EQ(r.replies(), (Replies{{'S', 3}}));
  EXPECT_NE(r.text().find("Receive timeout"), std::string::npos);
  r.s.receiver.poll_receive();  // arms the next period
  r.clock.ticks += 400;
  r.s.receiver.poll_receive();
  EXPECT_EQ(r.replies(), (Replies{{'S', 3}}));
}

TEST(ReceiveTimeout, NeverWithoutAnOpenFile) {
  ReceiveRig r;
  for (int i = 0; i < 3; ++i) {
    r.s.receiver.poll_receive();
    r.clock.ticks += 1000;
  }
  EXPECT_EQ(r.replies(), Replies{});
}

TEST(ReceivedBlocks, TableAliasesTheBitmapDoesNot) {
  ReceivedBlocks b;
  b.reset();
  EXPECT_TRUE(b.is_received(0));
  EXPECT_EQ(b.lowest_missing(10), 1);
  b.mark(1);
  b.mark(501);
  EXPECT_FALSE(b.is_received(1));
  EXPECT_TRUE(b.holds(1));
  EXPECT_EQ(b.lowest_missing(501), 2);
  for (uint16_t n = 2; n <= 500; ++n) b.mark(n);
  EXPECT_EQ(b.lowest_missing(501), 0);
  EXPECT_TRUE(b.all_through(501));
  EXPECT_FALSE(b.all_through(502));
  b.mark(65535);
  EXPECT_FALSE(b.all_through(65535));
}

}  // namespace
}  // namespace tandro
