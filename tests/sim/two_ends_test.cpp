// Two ends find each other: start orders, a late start, giving up alone, both kinds of
// abort, carrier loss, the settings merge over the line, and a noisy line.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "sim/runner.h"
#include "support/random_bytes.h"
#include "support/wire_frames.h"
#include "wire/ready_packet.h"

namespace tandro::sim {
namespace {

// A Session that starts only at `start_ms` of virtual time.
Program starting_at(uint32_t start_ms) {
  return [start_ms](Platform& platform, const std::vector<std::string>& words) {
    const uint32_t start = kFirstTick + start_ms * 182 / 10000;
    while (platform.clock.ticks_now() < start) platform.clock.idle();
    return session_program()(platform, words);
  };
}

Scenario no_files() {
  Scenario s;
  s.a.args = {"tandro", "-P1", "-NF"};
  s.b.args = {"tandro", "-P1", "-NF"};
  s.line.bps = 9600;
  return s;
}

bool shows(const EndResult& e, const std::string& text) { return e.text().find(text) != std::string::npos; }

TEST(TwoEnds, EitherStartOrderAndALateStartEndWithNothingMoved) {
  for (uint32_t b_start_ms : {0u, 3000u, 60000u}) {
    for (bool b_first : {false, true}) {
      Scenario s = no_files();
      const Program late = starting_at(b_start_ms);
      const Result r = b_first ? run(s, late, session_program()) : run(s, session_program(), late);
      SCOPED_TRACE("start " + std::to_string(b_start_ms) + (b_first ? " a late" : " b late"));
      EXPECT_EQ(r.a.code, 4) << r.summary() << r.a.text();
      EXPECT_EQ(r.b.code, 4) << r.summary() << r.b.text();
      for (const EndResult* e : {&r.a, &r.b}) {
        EXPECT_TRUE(shows(*e, "0 files transmitted.")) << e->text();
        EXPECT_TRUE(shows(*e, "Tandro finished! (t:0 r:0)  Exit code = 4")) << e->text();
        EXPECT_TRUE(shows(*e, "Remote version: 1.13") || shows(*e, "Window: 8")) << e->text();
      }
      if (b_start_ms >= 60000) {
        EXPECT_TRUE(shows(b_first ? r.b : r.a, "Waiting for remote.")) << "the early end waited";
      }
    }
  }
}

TEST(TwoEnds, AloneGivesUpAfterTwoMinutes) {
  Scenario s = no_files();
  const Program silent = [](Platform& platform, const std::vector<std::string>&) {
    while (platform.clock.ticks_now() < kFirstTick + 200 * 182 / 10) platform.clock.idle();
    return 0;
  };
  const Result r = run(s, session_program(), silent);
  EXPECT_EQ(r.a.code, 5) << r.a.text();
  EXPECT_TRUE(shows(r.a, "Waiting for remote.")) << r.a.text();
  EXPECT_TRUE(shows(r.a, "Remote not responding!")) << r.a.text();
  // 120 s, give or take the last service pass and the 3-second pause.
  EXPECT_GE(r.a.end_ms, 120000u);
  EXPECT_LE(r.a.end_ms, 125000u);
}

TEST(TwoEnds, OperatorAbortReachesTheRemote) {
  // One small file gets through first, so that the run is not one in which nothing moved
  // (that code, 4, outranks both aborts); the abort falls in the middle of the big one.
  Scenario s = no_files();
  for (const char* name : {"small.txt", "big.bin"}) s.a.args.push_back(name);
  s.a.files["small.txt"] = "small";
  // Random bytes: a file that compresses would be over before the abort.
  s.a.files["big.bin"] = random_bytes(200000, 1);
  for (uint32_t t : {8000u, 8010u, 8020u, 8030u}) s.a.keys.push_back({t, kControlXKey});
  const Result r = run(s);
  EXPECT_EQ(r.a.code, 1) << r.a.text();
  EXPECT_TRUE(shows(r.a, "Control-X abort!")) << r.a.text();
  EXPECT_EQ(r.b.code, 2) << r.b.text();
  EXPECT_EQ(r.b.file("small.txt"), "small");
  EXPECT_FALSE(r.b.file("big.bin").has_value()) << "the partial file is deleted";
}

TEST(TwoEnds, CarrierLossEndsBothWithTen) {
  Scenario s = no_files();
  s.a.args.push_back("big.bin");
  s.a.files["big.bin"] = random_bytes(200000, 2);
  s.line.carrier_drop_at_ms = 8000;
  const Result r = run(s);
  for (const EndResult* e : {&r.a, &r.b}) {
    EXPECT_EQ(e->code, 10) << e->text();
    const std::string text = e->text();
    const size_t first = text.find("Carrier Lost!");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("Carrier Lost!", first + 1), std::string::npos) << "shown once";
  }
}

TEST(TwoEnds, AHostThatHangsUpAsItsEndFinishesEndsTheCall) {
  // Without ACKs the sender's last blocks, its end of batch and its closing run are still
  // queued when it exits, and its host hangs up the moment they have left: a call that
  // ended after both batches is no lost carrier at either end.
  for (uint32_t bps : {9600u, 115200u}) {
    Scenario s = no_files();
    s.line.bps = bps;
    s.a.args.insert(s.a.args.end(), {"-A", "big.bin"});
    s.a.files["big.bin"] = std::string(20000, 'z');
    s.a.hang_up_on_exit = true;
    const Result r = run(s);
    SCOPED_TRACE(std::to_string(bps) + " bps");
    EXPECT_EQ(r.a.code, 0) << r.a.text();
    EXPECT_EQ(r.b.code, 0) << r.b.text();
    EXPECT_EQ(r.b.file("big.bin"), std::string(20000, 'z'));
  }
}

TEST(TwoEnds, PriorityImposesBlockSizeAndWindowOverTheLine) {
  struct Case {
    const char* what;
    std::vector<std::string> a, b;
    const char* a_sees;
    const char* b_sees;
  } cases[] = {
      {"no priority, both send", {"-S512", "-W3"}, {"-S2048", "-W5"}, "Window: 3  Block size: 512",
       "Window: 5  Block size: 2048"},
      {"a takes priority", {"-!", "-S512", "-W3"}, {"-S2048", "-W5"}, "Window: 3  Block size: 512",
       "Window: 3  Block size: 512"},
      {"acks off on one side spreads", {"-A"}, {}, "Window: NONE", "Window: NONE"},
  };
  for (const Case& c : cases) {
    Scenario s = no_files();
    for (const auto& o : c.a) s.a.args.push_back(o);
    for (const auto& o : c.b) s.b.args.push_back(o);
    s.a.args.push_back("a.txt");
    s.a.files["a.txt"] = "a";
    s.b.args.push_back("b.txt");
    s.b.files["b.txt"] = "b";
    const Result r = run(s);
    EXPECT_EQ(r.a.code, 0) << c.what << r.a.text();
    EXPECT_TRUE(shows(r.a, c.a_sees)) << c.what << "\n" << r.a.text();
    EXPECT_TRUE(shows(r.b, c.b_sees)) << c.what << "\n" << r.b.text();
  }
}

// The extensions an end offers ride in every ready packet; they are on only where both ends
// offer them, and an end with -NE offers nothing and sends the plain wire: zero in the word,
// plain CRCs on its 'E' and 'F' packets.
TEST(TwoEnds, ExtensionsAreOnOnlyWhereBothEndsOfferThem) {
  struct Case {
    const char* what;
    bool a_plain, b_plain;
  } cases[] = {{"both offer", false, false}, {"a with -NE", true, false}, {"b with -NE", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s = no_files();
    s.a.args = {"tandro", "-P1", "-NF", "-NM", "-S128", "f.txt"};
    s.a.files["f.txt"] = std::string(2000, 'x');
    s.b.args.push_back("-S128");  // an end without files hands its block size to the sender
    if (c.a_plain) s.a.args.push_back("-NE");
    if (c.b_plain) s.b.args.push_back("-NE");
    const Result r = run(s);
    EXPECT_EQ(r.a.code, 0) << r.summary() << r.a.text();
    EXPECT_EQ(r.b.file("f.txt"), std::string(2000, 'x')) << r.summary();
    const bool agreed = !c.a_plain && !c.b_plain;
    for (const EndResult* e : {&r.a, &r.b}) EXPECT_EQ(shows(*e, "Extensions: frames"), agreed) << e->text();
    // What each end offered, and whether the 'F' packets of a kept a plain CRC.
    const std::string sent = r.a_to_b.trace.sent_bytes();
    size_t bare = 0, plain_bare = 0;
    for (const test::SplitFrame& f : test::split_wire(std::span(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()))) {
      if (f.code == 'R' && f.crc_good()) {
        EXPECT_EQ(ReadyPacket::decode(f.payload.data()).capabilities, c.a_plain ? 0u : kExtSupported);
      }
      if (f.code == 'F') {
        ++bare;
        if (f.crc_good()) ++plain_bare;
      }
    }
    EXPECT_GT(bare, 5u);
    EXPECT_EQ(plain_bare, agreed ? 0u : bare);
  }
}

TEST(TwoEnds, CompletesOnANoisyLine) {
  for (uint64_t seed = 1; seed <= 5; ++seed) {
    Scenario s = no_files();
    s.seed = seed;
    s.line.a_to_b.bit_error = one_in(10000);
    s.line.b_to_a.bit_error = one_in(10000);
    s.line.a_to_b.insert = one_in(2000);
    s.line.b_to_a.drop = one_in(2000);
    const Result r = run(s);
    EXPECT_EQ(r.a.code, 4) << r.summary() << r.a.text();
    EXPECT_EQ(r.b.code, 4) << r.summary() << r.b.text();
  }
}

}  // namespace
}  // namespace tandro::sim
