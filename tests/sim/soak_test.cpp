// A short seeded slice of the soak campaign, and the pieces that judge it.
//
// The slice runs a few dozen planned runs (small files, every kind of damage, a sample of
// the code-letter sweep) and wants no bugs among them. A failure prints the run's story and
// the command that replays it: scripts/soak 1 SEED --ci --verbose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wire/fec.h"
#include "wire/frame.h"
#include "sim/soak_campaign.h"
#include "sim/soak_check.h"
#include "sim/soak_frames.h"
#include "sim/soak_log.h"
#include "sim/soak_pace.h"
#include "sim/soak_plan.h"
#include "sim/soak_run.h"
#include "unit/temp_dir.h"

namespace tandro::sim::soak {
namespace {

// The checker's verdict on one case of a table: an inherent case has no bug and one
// inherent finding (of `kind`, when one is named), any other case has a bug.
void expect_verdict(const PhaseOutcome& out, const char* what, bool inherent, const char* kind = nullptr) {
  EXPECT_EQ(out.bugs.empty(), inherent) << what << ": " << (out.bugs.empty() ? "" : out.bugs[0].detail);
  EXPECT_EQ(out.inherent.size(), inherent ? 1u : 0u) << what;
  if (kind != nullptr && inherent && !out.inherent.empty()) {
    EXPECT_EQ(out.inherent[0].kind, kind) << what;
  }
}

TEST(Soak, ThePlanFollowsFromTheSeedAlone) {
  for (uint64_t seed : std::vector<uint64_t>{1, 77, sweep_seed('Z', 0x0A)}) {
    EXPECT_EQ(plan_run(seed, kCiProfile).describe(), plan_run(seed, kCiProfile).describe()) << seed;
  }
  EXPECT_NE(plan_run(1, kCiProfile).describe(), plan_run(2, kCiProfile).describe());
  const auto sweep = sweep_seeds();
  EXPECT_EQ(sweep.size(), (sizeof kSweepCodes - 1) * (8 + 28));
  EXPECT_EQ(std::set<uint64_t>(sweep.begin(), sweep.end()).size(), sweep.size());
  EXPECT_NE(plan_run(sweep_seed('D', 0x05), kCiProfile).describe().find("code 'D' mask 0x05"), std::string::npos);
}

// Frames cut from a trace in which the line did three kinds of damage.
TEST(Soak, TheAuditTellsEscapesFromCodeLetterHits) {
  auto frame = [](uint8_t code, std::vector<uint8_t> payload) {
    const auto f = encode_frame(code, payload.data(), payload.size(), false);
    return std::string(f.begin(), f.end());
  };
  const std::string data = frame('D', {1, 2, 0, 'a', 'b', 'c', 'd', 'e', 'x', 'y'});
  const std::string ack = frame('A', {1, 2, 0});
  std::string broken = data;
  broken[broken.size() - 2] ^= 0x01;  // fails its CRC: one random trial of the check
  LineTrace trace;
  auto add = [](std::vector<TraceByte>& to, const std::string& bytes) {
    for (char c : bytes) to.push_back(TraceByte{0, static_cast<uint8_t>(c), Fate::kept});
  };
  add(trace.sent, data + ack);
  add(trace.arrived, data);                                            // intact
  add(trace.arrived, frame('D', {1, 2, 0, 'a', 'b', 'c', 'Q', 'e'}));  // passes, never sent
  add(trace.arrived, frame('F', {1, 2, 0}));                           // the ACK's payload as 'F'
  add(trace.arrived, broken);
  const LineAudit audit = audit_line(trace, {}, Dir::a_to_b);
  EXPECT_EQ(audit.frames_sent, 2u);
  EXPECT_EQ(audit.frames_arrived, 4u);
  EXPECT_EQ(audit.damaged, 3u);
  EXPECT_EQ(audit.crc_checked, 2u);
  ASSERT_EQ(audit.escapes.size(), 1u);
  EXPECT_EQ(audit.escapes[0].code, 'D');
  ASSERT_EQ(audit.code_hits.size(), 1u);
  EXPECT_EQ(audit.code_hits[0].code, 'F');
  EXPECT_EQ(audit.code_hits[0].sent_code, 'A');
}

// An 'F' after a damaged 'D' cannot be placed by the receiver, which takes it as damaged:
// it is no intact data frame the receiver could have answered (seed 3302782).
TEST(Soak, AnIntactBareBlockAfterADamagedOneCannotBePlaced) {
  auto frame = [](uint8_t code, std::vector<uint8_t> payload) {
    const auto f = encode_frame(code, payload.data(), payload.size(), false);
    return std::string(f.begin(), f.end());
  };
  const std::string data = frame('D', {1, 7, 0, 1, 2, 3, 4, 5, 'x', 'y'});
  const std::string bare = frame('F', {'x', 'y'});
  std::string broken = data;
  broken[broken.size() - 2] ^= 0x01;
  struct Case {
    const char* what;
    std::string first;  // the 'D' as it arrived before the 'F'
    uint32_t last_intact;
  };
  const Case cases[] = {
      {"after an intact 'D'", data, 2000},
      {"after a damaged 'D'", broken, 0},
  };
  for (const Case& c : cases) {
    LineTrace trace;
    auto add = [](std::vector<TraceByte>& to, const std::string& bytes, uint32_t ms) {
      for (char b : bytes) to.push_back(TraceByte{ms, static_cast<uint8_t>(b), Fate::kept});
    };
    add(trace.sent, data, 1000);
    add(trace.sent, bare, 2000);
    add(trace.arrived, c.first, 1000);
    add(trace.arrived, bare, 2000);
    const LineAudit audit = audit_line(trace, {}, Dir::a_to_b);
    EXPECT_EQ(audit.last_intact_data_ms, c.last_intact) << c.what;
  }
}

// The 'F' frames after a 'D' that vanished are written from the block after the one the
// receiver had last: after a 'D' that went back in the file, above the blocks they carry.
// A 'D' whose code letter alone turned into that of a control packet the receiver accepts
// (its payload has that packet's shape) is gone just the same; under an unknown code, or
// one whose shape it does not have, the receiver notices the damage.
TEST(Soak, AVanishedDataFrameOpensTheBlocksThatMayShift) {
  auto frame = [](uint8_t code, std::vector<uint8_t> payload) {
    const auto f = encode_frame(code, payload.data(), payload.size(), false);
    return std::string(f.begin(), f.end());
  };
  auto data = [&](uint16_t block) {
    return frame('D', {1, static_cast<uint8_t>(block), static_cast<uint8_t>(block >> 8), 1, 2, 3, 4, 5, 'x', 'y'});
  };
  const std::string bare = frame('F', {'x', 'y'});
  struct Case {
    const char* what;
    uint16_t before, lost;  // the 'D' that arrived, the one that vanished
    FaultKind kind;
    uint8_t mask;           // for a code flip
    bool opens;
    uint16_t first, last;
  };
  const Case cases[] = {
      {"back in the file", 49, 35, FaultKind::lose_frame, 0, true, 35, 52},
      {"forward in the file", 10, 20, FaultKind::lose_frame, 0, true, 11, 23},
      {"taken for a chat packet", 2, 32, FaultKind::flip_code, 'D' ^ 'H', true, 3, 35},
      {"taken for a long NAK", 2, 32, FaultKind::flip_code, 'D' ^ 'M', true, 3, 35},
      {"under an unknown code", 2, 32, FaultKind::flip_code, 'D' ^ 'U', false, 0, 0},
      {"too long for an ACK", 2, 32, FaultKind::flip_code, 'D' ^ 'A', false, 0, 0},
  };
  for (const Case& c : cases) {
    LineTrace trace;
    const std::string head = data(c.before);
    for (char b : head + data(c.lost) + bare + bare + bare) {
      trace.sent.push_back(TraceByte{0, static_cast<uint8_t>(b), Fate::kept});
    }
    const uint64_t at = head.size() + (c.kind == FaultKind::flip_code ? 1 : 0);
    const FaultLog faults = {{0, Dir::a_to_b, c.kind, at, c.mask}};
    const LineAudit audit = audit_line(trace, faults, Dir::a_to_b);
    if (!c.opens) {
      EXPECT_TRUE(audit.lost_ranges.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(audit.lost_ranges.size(), 1u) << c.what;
    EXPECT_EQ(audit.lost_ranges[0].first, c.first) << c.what;
    EXPECT_EQ(audit.lost_ranges[0].last, c.last) << c.what;
  }
}

// The other driver's XOFF or XON can fall between any two bytes of a frame; the receiving
// driver obeys it and takes it out, so the frame arrives as it was meant.
// A data frame sent with parity that arrives cut just before its parity reads as the plain
// frame of the very payload that was sent: that is damage, not a CRC escape (seed 721301).
TEST(Soak, ADataFrameWithItsParityCutOffIsNoEscape) {
  const std::vector<uint8_t> payload{1, 9, 0, 'a', 'b', 'c', 'd'};
  const FecCodec codec;
  std::vector<uint8_t> with_parity, scratch;
  append_fec_frame(with_parity, 'D', payload.data(), payload.size(), false, kCrcBytesOnWire, kCrc32Init, codec, 0,
                   scratch);
  const auto plain = encode_frame('D', payload.data(), payload.size(), false);
  LineTrace trace;
  for (uint8_t b : with_parity) trace.sent.push_back(TraceByte{0, b, Fate::kept});
  for (uint8_t b : plain) trace.arrived.push_back(TraceByte{0, b, Fate::kept});
  const LineAudit audit = audit_line(trace, {}, Dir::a_to_b);
  EXPECT_EQ(audit.damaged, 1u);
  EXPECT_TRUE(audit.escapes.empty());
}

TEST(Soak, AFlowByteInsideAFrameIsNoDamage) {
  const auto ack = encode_frame('A', std::vector<uint8_t>{1, 2, 0}.data(), 3, false);
  LineTrace trace;
  for (size_t i = 0; i < ack.size(); ++i) {
    if (i == 3) {
      trace.sent.push_back(TraceByte{0, 0x13, Fate::kept});
      trace.arrived.push_back(TraceByte{0, 0x13, Fate::flow});
    }
    trace.sent.push_back(TraceByte{0, ack[i], Fate::kept});
    trace.arrived.push_back(TraceByte{0, ack[i], Fate::kept});
  }
  const LineAudit audit = audit_line(trace, {}, Dir::a_to_b);
  EXPECT_EQ(audit.damaged, 0u);
  EXPECT_TRUE(audit.escapes.empty());
}

// End signals carry no CRC: what the audit tells of one lost or made by damage.
TEST(Soak, TheAuditTellsEndSignalsLostOrMadeByDamage) {
  auto bytes = [](std::initializer_list<uint8_t> b) {
    std::vector<TraceByte> out;
    for (uint8_t c : b) out.push_back(TraceByte{0, c, Fate::kept});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<TraceByte> sent;
    FaultRecord fault;
    bool z_hit;
  } cases[] = {
      {"'C' loses its terminator and runs into the 'Z'",
       bytes({0x02, 'C', 0x1B, 0x02, 'Z', 0x1B}),
       {0, Dir::a_to_b, FaultKind::bit_error, 2, 0x80},
       true},
      {"a resync 1Bh ends the damaged 'C' first",
       bytes({0x02, 'C', 0x1B, 0x1B, 0x02, 'Z', 0x1B}),
       {0, Dir::a_to_b, FaultKind::bit_error, 2, 0x80},
       false},
      {"'C' hit at its code letter",
       bytes({0x02, 'C', 0x1B, 0x02, 'Z', 0x1B}),
       {0, Dir::a_to_b, FaultKind::flip_code, 1, 0x08},
       false},
  };
  for (const Case& c : cases) {
    LineTrace trace;
    trace.sent = c.sent;
    trace.arrived = c.sent;
    const LineAudit audit = audit_line(trace, {c.fault}, Dir::a_to_b);
    EXPECT_TRUE(hit(audit, 'C')) << c.what;
    EXPECT_EQ(hit(audit, 'Z'), c.z_hit) << c.what;
  }
  // A 'C' that arrived as 'K': a 'K' nobody sent.
  LineTrace trace;
  trace.sent = bytes({0x02, 'C', 0x1B, 0x02, 'K', 0x1B});
  trace.arrived = bytes({0x02, 'K', 0x1B, 0x02, 'K', 0x1B});
  const LineAudit audit = audit_line(trace, {}, Dir::a_to_b);
  EXPECT_TRUE(has_code(audit.phantom_codes, 'K'));
  EXPECT_FALSE(has_code(audit.phantom_codes, 'C'));
}

// Each file's verification counts on its own: the audit names the file of the latest one
// and its furthest packet since that file's header.
TEST(Soak, TheAuditFollowsTheLatestVerification) {
  auto frame = [](uint8_t code, std::vector<uint8_t> payload) {
    const auto f = encode_frame(code, payload.data(), payload.size(), false);
    return std::string(f.begin(), f.end());
  };
  auto header = [&](const std::string& name) {
    std::vector<uint8_t> h(46, 0);
    std::copy(name.begin(), name.end(), h.begin());
    return frame('O', h);
  };
  auto verify = [&](uint16_t from) {
    return frame('V', {static_cast<uint8_t>(from), static_cast<uint8_t>(from >> 8), 1, 0, 1, 2, 3, 4});
  };
  LineTrace trace;
  for (char c : header("A1.BIN") + verify(1) + verify(101) + verify(1) + header("A2.BIN") + verify(1)) {
    trace.sent.push_back(TraceByte{0, static_cast<uint8_t>(c), Fate::kept});
  }
  const LineAudit audit = audit_line(trace, {}, Dir::a_to_b);
  EXPECT_EQ(audit.verify_sent, 4u);
  EXPECT_EQ(audit.verify_restarts, 1u);
  EXPECT_EQ(audit.verify_file, "A2.BIN");
  EXPECT_EQ(audit.verify_furthest, 1u);
}

TEST(Soak, LogLinesReadBack) {
  const ParsedLog log = parse_log(
      "H   1025 38400 bps 3401 cps   2 errors     0    1 /d/a1-mr.bin 0\r\n"
      "e    128  2400 bps   11 cps  14 errors     0  128 /d/out/b2-rt.txt 0 5\r\n"
      "H 12 bps\r\n"
      "L      0  9600 bps    0 cps   0 errors     0  128 /d/a3-er.bin 0");
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].letter, 'H');
  EXPECT_EQ(log.lines[0].bytes, 1025);
  EXPECT_EQ(log.lines[0].name(), "a1-mr.bin");
  EXPECT_FALSE(log.lines[0].exit_code.has_value());
  EXPECT_EQ(log.lines[1].exit_code, 5);
  EXPECT_EQ(log.lines[1].name(), "b2-rt.txt");
  // A line of the wrong shape, and one cut off before its CR LF.
  EXPECT_EQ(log.malformed.size(), 2u);
}

// The resumed run logs to a log of its own: a file the first run received (and logged)
// that the resumed run never reaches is still at the receiver, with no line in the new log.
TEST(Soak, AResumedRunOwnsOnlyWhatItChanged) {
  struct Case {
    const char* what;
    bool kept;             // the first run left a copy
    const char* kept_was;  // its contents then
    bool bug;
  };
  const Case cases[] = {
      {"as the first run left it", true, "part", false},
      {"changed since the first run", true, "pa", true},
      {"not there after the first run", false, "", true},
  };
  for (const Case& c : cases) {
    fake::TempDir dir;
    dir.write("a1-rr.bin", "part");
    SoakPlan plan;
    plan.a.files.push_back({"a1-rr.bin", "rand-random", "partial file", false, false});
    Result r;
    r.b.dir = dir.path();
    Phase phase{plan, r, {{"-R"}, {"-R", "-O", "-K"}}, {}, {}, true, {}};
    if (c.kept) phase.kept[index_of(End::b)]["a1-rr.bin"] = c.kept_was;
    const PhaseOutcome out = check_phase(phase);
    const bool left = std::any_of(out.bugs.begin(), out.bugs.end(),
                                  [](const Finding& f) { return f.kind == "incomplete file left"; });
    EXPECT_EQ(left, c.bug) << c.what;
  }
}

TEST(Soak, ARunReplaysExactly) {
  const SoakPlan plan = plan_run(sweep_seed('A', 0x41), kCiProfile);
  const RunReport first = run_plan(plan), second = run_plan(plan);
  EXPECT_EQ(first.end_ms, second.end_ms);
  EXPECT_EQ(first.faults, second.faults);
  EXPECT_EQ(first.damaged_frames, second.damaged_frames);
  EXPECT_EQ(first.intact, second.intact);
  EXPECT_EQ(first.code_a, second.code_a);
  EXPECT_EQ(first.code_b, second.code_b);
  EXPECT_GT(first.faults, 0u);
}

// A run still going at its bound is a hang unless the protocol itself left no way on: an end
// of batch lost (with the closing Control-X run) on a line the host keeps. The line healed
// long before the bound (soak_pace.h), so a window worn down by stale replies or a
// verification sent back to block 1 by damaged VERIFY packets has had a clean line and time
// enough to finish: still going, it is a hang. Each case below changes one thing of such a run.
TEST(Soak, TheProtocolsOwnStandstillsAreNoHangs) {
  enum class Standstill : uint8_t { batch_end, window, verify };
  struct Case {
    const char* what;
    Standstill kind;
    const char* expect;  // the inherent kind, or nullptr for a hang
    void (*change)(SoakPlan&, Result&, LineAudit*);
  };
  using S = Standstill;
  const Case cases[] = {
      {"peer's Z and Control-X run hit", S::batch_end, "end of batch lost", [](SoakPlan&, Result&, LineAudit*) {}},
      {"its host hangs up", S::batch_end, nullptr,
       [](SoakPlan& p, Result&, LineAudit*) { p.host = Host::hangs_up_later; }},
      {"the Control-X run came through", S::batch_end, nullptr,
       [](SoakPlan&, Result& r, LineAudit*) {
         for (int i = 0; i < 4; ++i) r.a_to_b.trace.arrived.push_back(TraceByte{900, 0x18, Fate::kept});
       }},
      {"the Z came through", S::batch_end, nullptr, [](SoakPlan&, Result&, LineAudit* a) { a[0].hit_codes = 0; }},
      {"the waiting end never sent its Z", S::batch_end, nullptr,
       [](SoakPlan&, Result&, LineAudit* a) { a[1].sent_codes = 0; }},
      {"window worn down, past the heal", S::window, nullptr, [](SoakPlan&, Result&, LineAudit*) {}},
      {"verification restarted, past the heal", S::verify, nullptr, [](SoakPlan&, Result&, LineAudit*) {}},
  };
  for (const Case& c : cases) {
    SoakPlan plan;
    plan.host = Host::stays;
    plan.limit_ms = plan.expected_ms = 900000;
    plan.bps = 38400;
    Result r;
    r.limit_reached = true;
    r.end_ms = r.a.end_ms = r.b.end_ms = plan.limit_ms;
    LineAudit audit[2];
    if (c.kind == S::batch_end) {
      r.a.end_ms = 500;  // A ended; B waits
      audit[0].hit_codes = 1u << ('Z' - 'A');
      audit[1].sent_codes = 1u << ('Z' - 'A');
      // The 'Z' frame's terminator, then what is left of the Control-X run.
      for (uint8_t b : {0x1B, 0x18, 0x18, 0x98, 0x18, 0x18, 0x1A, 0x18}) {
        r.a_to_b.trace.arrived.push_back(TraceByte{400, b, Fate::kept});
      }
    } else if (c.kind == S::window) {
      plan.block_size = 2;
      plan.latency_ms = 60;
      plan.common = {"-S2", "-W64"};
      audit[0].data_pauses = 63;
      audit[0].longest_data_gap_ms = 1050;
      audit[0].last_data_ms = plan.limit_ms - 50;
    } else {
      // A file of 1000 blocks of which B holds the first 500: the packet from block 501 decides.
      plan.block_size = 2;
      plan.common = {"-S2", "-W1", "-R", "-O"};
      const std::string contents(2000, 'x');
      plan.a.files.push_back(SoakFile{"a1.bin", "rand-text", contents});
      plan.b.preset["a1.bin"] = contents.substr(0, 1000) + "y";
      audit[0].verify_sent = 900;
      audit[0].verify_restarts = 30;
      audit[0].verify_hits = 31;
      audit[0].verify_furthest = 401;
      audit[0].first_verify_ms = 200;
      audit[0].last_verify_ms = plan.limit_ms - 100;
    }
    c.change(plan, r, audit);
    Phase phase{plan, r, {}, {}, {audit[0], audit[1]}, false, {}};
    const PhaseOutcome out = check_phase(phase);
    EXPECT_EQ(out.hang, c.expect == nullptr) << c.what;
    if (c.expect == nullptr) {
      ASSERT_EQ(out.bugs.size(), 1u) << c.what;
      EXPECT_EQ(out.bugs[0].kind, "hang") << c.what;
      EXPECT_TRUE(out.inherent.empty()) << c.what;
    } else {
      EXPECT_TRUE(out.bugs.empty()) << c.what << ": " << (out.bugs.empty() ? "" : out.bugs[0].detail);
      ASSERT_EQ(out.inherent.size(), 1u) << c.what;
      EXPECT_EQ(out.inherent[0].kind, c.expect) << c.what;
    }
  }
}

// A peer that ends while its output is held takes its close, its end of batch and its
// Control-X run with it; this end then gives the remote up after its silence (5), or, when
// the peer's unread input has dropped its RTS, its transmitter stops at a CTS lockup (11,
// seed 3300556, where noise made the XOFF). Each case changes one thing of such a run.
TEST(Soak, AnEndOfBatchHeldInThePeersOutputIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&, LineAudit*);
  };
  const Case cases[] = {
      {"B's 'Z' stayed in its output", true, [](Result&, LineAudit*) {}},
      {"nothing was left in B's output", false, [](Result& r, LineAudit*) { r.b_to_a.trace.unsent.clear(); }},
      {"B's 'Z' went on the wire", false, [](Result&, LineAudit* a) { a[1].sent_codes |= 1u << ('Z' - 'A'); }},
      {"B never came to its end of batch", false, [](Result& r, LineAudit*) { r.b_to_a.trace.unsent = "\x02" "C\x1B"; }},
      {"only B's 02h of its 'Z' left", true,
       [](Result& r, LineAudit*) {
         r.b_to_a.trace.sent.push_back(TraceByte{400, 0x02, Fate::kept});
         r.b_to_a.trace.unsent = "Z\x1B";
       }},
      {"A ended with 2", false, [](Result& r, LineAudit*) { r.a.code = 2; }},
      {"A met CTS low: B's input stayed full", true,
       [](Result& r, LineAudit*) {
         r.a.code = 11;
         r.a_to_b.counters.xoff_sent = 1;
       }},
      {"A met CTS low though B's input was read down", false,
       [](Result& r, LineAudit*) {
         r.a.code = 11;
         r.a_to_b.counters.xoff_sent = r.a_to_b.counters.xon_sent = 1;
       }},
  };
  for (const Case& c : cases) {
    fake::TempDir dir;
    dir.write("b1-rr.bin", "abc");
    SoakPlan plan;
    plan.host = Host::stays;
    plan.b.files.push_back({"b1-rr.bin", "rand-random", "abc", false, false});
    Result r;
    r.a.dir = dir.path();
    r.a.code = 5;
    r.b.code = 0;
    // 'C', 'Z' and the Control-X run never left.
    r.b_to_a.trace.unsent = "\x02" "C\x1B\x02Z\x1B" + std::string(7, '\x18');
    LineAudit audit[2];
    audit[1].sent_codes = (1u << ('O' - 'A')) | (1u << ('D' - 'A'));
    c.change(r, audit);
    Phase phase{plan,
                r,
                {},
                {"H      3 38400 bps 9999 cps   0 errors     0    3 /d/b1-rr.bin 0\r\n",
                 "h      3 38400 bps 9999 cps   0 errors     0    3 /d/out/b1-rr.bin 0\r\n"},
                {audit[0], audit[1]},
                false,
                {}};
    const PhaseOutcome out = check_phase(phase);
    expect_verdict(out, c.what, c.inherent, "end of batch lost");
  }
}

// An operator aborts at the end that has nothing to send (its 'Z' went out at once) while a
// noise-made XOFF holds its output: its 1Bh 1Bh and Control-X runs never leave, its unread
// input drops its RTS, and the other end's transmitter stops at a CTS lockup (11, seeds
// 3601798 and 3603582). Each case changes one thing of such a run.
TEST(Soak, AnAbortHeldInThePeersOutputIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&);
  };
  const Case cases[] = {
      {"B's Control-X run stayed in its output", true, [](Result&) {}},
      {"nothing was left in B's output", false, [](Result& r) { r.b_to_a.trace.unsent.clear(); }},
      {"B's input was read down", false, [](Result& r) { r.a_to_b.counters.xon_sent = 1; }},
      {"B's operator never aborted", false, [](Result& r) { r.b.keys_read = 0; }},
  };
  for (const Case& c : cases) {
    fake::TempDir dir;
    SoakPlan plan;
    plan.host = Host::stays;
    plan.abort_end = End::b;
    plan.a.files.push_back({"a1-ms.bin", "mult-special", "abc", false, false});
    Result r;
    r.b.dir = dir.path();
    r.a.code = 11;
    r.b.code = 4;
    r.b.keys_read = 4;
    r.b.console.write("a1-ms.bin was incomplete! (1 1)\r\n");
    // The abort's 1Bh 1Bh and Control-X runs, behind the XOFF, never left.
    r.b_to_a.trace.unsent = "\x1B\x1B" + std::string(22, '\x18');
    r.a_to_b.counters.xoff_sent = 1;
    c.change(r);
    LineAudit audit[2];
    audit[1].sent_codes = (1u << ('Q' - 'A')) | (1u << ('Z' - 'A'));
    Phase phase{plan,
                r,
                {},
                {"e      0 38400 bps    0 cps   0 errors     0 1024 /d/out/a1-ms.bin 0 11\r\n",
                 "E      0 38400 bps 9999 cps   1 errors     0 1024 /d/a1-ms.bin 0 1\r\n"},
                {audit[0], audit[1]},
                false,
                {}};
    const PhaseOutcome out = check_phase(phase);
    expect_verdict(out, c.what, c.inherent, "operator's abort held in the peer's output");
  }
}

// A sender held by CTS low for longer than the receiver's silent wait: the receiver gives
// it up with 5 just before the held close and end of batch arrive (seed 2702192). Each case
// changes one thing of it.
TEST(Soak, AReceiverGivingUpOnAPeerHeldPastItsSilenceIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&);
  };
  const Case cases[] = {
      {"held for 132 s", true, [](Result&) {}},
      {"held for 60 s", false, [](Result& r) { r.faults[1].ms = 60642; }},
      {"held to the end", true, [](Result& r) { r.faults.pop_back(); }},
      {"the other way held", false,
       [](Result& r) {
         for (FaultRecord& f : r.faults) f.dir = Dir::b_to_a;
       }},
      {"B heard A within its silence", false,
       [](Result& r) { r.a_to_b.trace.arrived.push_back(TraceByte{130000, 'x', Fate::kept}); }},
      {"B heard only flow control", true,
       [](Result& r) { r.a_to_b.trace.arrived.push_back(TraceByte{130000, 0x13, Fate::flow}); }},
  };
  for (const Case& c : cases) {
    fake::TempDir dir_a, dir_b;
    dir_b.write("a1-rt.txt", "abc");
    SoakPlan plan;
    plan.kinds = kCtsLow;
    plan.a.files.push_back({"a1-rt.txt", "rand-text", "abc", false, false});
    Result r;
    r.a.dir = dir_a.path();
    r.b.dir = dir_b.path();
    r.a.code = 0;
    r.b.code = 5;
    r.b.end_ms = 135770;
    r.faults = {{642, Dir::a_to_b, FaultKind::cts_low_start, 0, 0}, {132754, Dir::a_to_b, FaultKind::cts_low_end, 0, 0}};
    c.change(r);
    Phase phase{plan,
                r,
                {},
                {"h      3 115200 bps 9999 cps   0 errors     0    3 /d/out/a1-rt.txt 0\r\n",
                 "H      3 115200 bps 9999 cps   6 errors     0    3 /d/a1-rt.txt 0 5\r\n"},
                {},
                false,
                {}};
    const PhaseOutcome out = check_phase(phase);
    expect_verdict(out, c.what, c.inherent);
  }
}

// A receiver answers no damaged copy of a block it holds: a sender whose every copy after
// the last reply it got arrived damaged times out five times (exit 5), while its 'C'
// completes the file at the receiver (seed 602004, a resumed run, where a sender's 'e'
// may be a file found identical). Each case changes one thing of it.
TEST(Soak, ASenderGivingUpOnAFileItsPeerHoldsIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&, LineAudit*);
  };
  const Case cases[] = {
      {"every copy after the last reply damaged", true, [](Result&, LineAudit*) {}},
      {"an intact copy after the last reply", false, [](Result&, LineAudit* a) { a[0].last_intact_data_ms = 80000; }},
      {"no reply arrived at all", false, [](Result&, LineAudit* a) { a[1].last_intact_reply_ms = 0; }},
      {"A ended before five time-outs", false, [](Result& r, LineAudit*) { r.a.end_ms = 100000; }},
  };
  for (const Case& c : cases) {
    fake::TempDir dir_a, dir_b;
    dir_a.write("b2-os.bin", "x");
    dir_b.write("a1-rr.bin", "abc");
    SoakPlan plan;
    plan.a.files.push_back({"a1-rr.bin", "rand-random", "abc", false, false});
    plan.b.files.push_back({"b2-os.bin", "one-special", "x", false, false});
    Result r;
    r.a.dir = dir_a.path();
    r.b.dir = dir_b.path();
    r.a.code = 5;
    r.b.code = 0;
    r.a.end_ms = 180000;
    LineAudit audit[2];
    audit[0].last_intact_data_ms = 74772;
    audit[1].last_intact_reply_ms = 74791;
    c.change(r, audit);
    Phase phase{plan,
                r,
                {},
                {"H      1 38400 bps    3 cps   1 errors     0    1 /d/b2-os.bin 0\r\n"
                 "e      0 38400 bps    0 cps  23 errors     0    3 /d/out/a1-rr.bin 0 5\r\n",
                 "h      1 38400 bps 9999 cps   0 errors     0    1 /d/out/b2-os.bin 0\r\n"
                 "H      3 38400 bps    3 cps  23 errors     0    3 /d/a1-rr.bin 0\r\n"},
                {audit[0], audit[1]},
                true,
                {}};
    const PhaseOutcome out = check_phase(phase);
    expect_verdict(out, c.what, c.inherent);
  }
}

// A's CTS read low for 132 s right after its last frames were queued: A ended at once, B
// heard nothing and gave A up after its silent receive time-outs, and took the held bytes
// only while it was closing (seed 7400271). Each case changes one thing of such a run.
TEST(Soak, AnEndGivingUpAPeerHeldPastItsSilenceIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&);
  };
  const Case cases[] = {
      {"held for 132 s, released as B closed", true, [](Result&) {}},
      {"held for 20 s only", false, [](Result& r) { r.faults[1].ms = 20000; }},
      {"A went on talking while held", false,
       [](Result& r) {
         for (uint32_t ms = 10000; ms < 132692; ms += 10000) r.a_to_b.trace.arrived.push_back({ms, 'x', Fate::kept});
         std::sort(r.a_to_b.trace.arrived.begin(), r.a_to_b.trace.arrived.end(),
                   [](const TraceByte& x, const TraceByte& y) { return x.ms < y.ms; });
       }},
  };
  for (const Case& c : cases) {
    fake::TempDir dir;
    dir.write("a1-rr.bin", "abc");
    SoakPlan plan;
    plan.a.files.push_back({"a1-rr.bin", "rand-random", "abc", false, false});
    Result r;
    r.b.dir = dir.path();
    r.a.code = 0;
    r.a.end_ms = 990;
    r.b.code = 5;
    r.b.end_ms = 135660;
    r.faults = {{580, Dir::a_to_b, FaultKind::cts_low_start, 6462, 0}, {132692, Dir::a_to_b, FaultKind::cts_low_end, 6462, 0}};
    r.a_to_b.trace.arrived = {{570, 'y', Fate::kept}, {132713, 'z', Fate::kept}};
    c.change(r);
    Phase phase{plan,
                r,
                {},
                {"h      3 38400 bps 9999 cps   0 errors     0    3 /d/out/a1-rr.bin 0\r\n",
                 "H      3 38400 bps 9999 cps   0 errors     0    3 /d/a1-rr.bin 0 5\r\n"},
                {},
                false,
                {}};
    const PhaseOutcome out = check_phase(phase);
    expect_verdict(out, c.what, c.inherent, "remote held past the silence that gives it up");
  }
}

// A's own output stalled for 132 s: its header could not leave, no reply came, and its
// transmitter stopped at its fifth ACK time-out (seed 802340). Each case changes one thing.
TEST(Soak, AnEndWhoseOwnOutputWasHeldPastItsTimeOutsIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&, LineAudit*);
  };
  const Case cases[] = {
      {"held for 132 s", true, [](Result&, LineAudit*) {}},
      {"held for 20 s only", false, [](Result& r, LineAudit*) { r.faults[1].ms = 20523; }},
      {"a reply came within the time-outs", false, [](Result&, LineAudit* a) { a[1].last_intact_reply_ms = 60000; }},
  };
  for (const Case& c : cases) {
    fake::TempDir dir_a, dir_b;
    dir_b.write("a1-rr.bin", "abc");
    SoakPlan plan;
    plan.a.files.push_back({"a1-rr.bin", "rand-random", "abc", false, false});
    plan.a.files.push_back({".a2-xr.bin", "refused", "yz", true, false});
    Result r;
    r.a.dir = dir_a.path();
    r.b.dir = dir_b.path();
    r.a.code = 5;
    r.a.end_ms = 105550;
    r.b.code = 0;
    r.faults = {{523, Dir::a_to_b, FaultKind::stall_start, 0, 0}, {132635, Dir::a_to_b, FaultKind::stall_end, 0, 0}};
    LineAudit audit[2];
    audit[1].last_intact_reply_ms = 400;
    audit[0].last_intact_data_ms = 500;  // a1 went whole after the last reply
    c.change(r, audit);
    Phase phase{plan,
                r,
                {},
                {"h      3 38400 bps 9999 cps   0 errors     0    3 /d/out/a1-rr.bin 0\r\n"
                 "e      0 38400 bps    0 cps   0 errors     0    2 /d/out/.a2-xr.bin 0 5\r\n",
                 "H      3 38400 bps 9999 cps   0 errors     0    3 /d/a1-rr.bin 0\r\n"},
                {audit[0], audit[1]},
                false,
                {}};
    const PhaseOutcome out = check_phase(phase);
    expect_verdict(out, c.what, c.inherent, "own output held past the ACK time-outs");
  }
}

// A file header whose 02h is hit vanishes whole; a receiver with no file open then ignores
// the file's blocks, so a name it was to refuse draws neither its 'K' nor any reply, and
// the sender times out five times (seed 1202979). Each case changes one thing of it.
// Its refusal can vanish as well, when the header arrived again (seed 1801027). With ACKs on
// a file nothing answered is announced again: only when every announcement was hit does the
// sender give up (seed 7150224).
TEST(Soak, ASenderGivingUpOnAFileWhoseHeaderOrRefusalVanishedIsNoBug) {
  constexpr const char* kHeaderLost = "file header lost with no file open";
  constexpr const char* kRefusalLost = "refusal lost with no file open";
  constexpr const char* kEveryHeaderHit = "every header of a refused name hit";
  struct Case {
    const char* what;
    const char* inherent;  // the kind, or null for a bug
    void (*change)(SoakPlan&, Result&, LineAudit*);
  };
  const Case cases[] = {
      {"the header vanished", kHeaderLost, [](SoakPlan&, Result&, LineAudit*) {}},
      {"the header arrived", nullptr,
       [](SoakPlan&, Result&, LineAudit* a) { a[1].headers_arrived.push_back({273, ".B5-XR.BIN"}); }},
      {"A asked for a restart", nullptr,
       [](SoakPlan&, Result&, LineAudit* a) { a[0].sent_codes |= 1u << ('P' - 'A'); }},
      {"no header was hit", nullptr, [](SoakPlan&, Result&, LineAudit* a) { a[1].hit_codes = 0; }},
      {"B had a reply within five time-outs", nullptr,
       [](SoakPlan&, Result&, LineAudit* a) { a[0].last_intact_reply_ms = 290000; }},
      {"ACKs on, every header hit", kEveryHeaderHit, [](SoakPlan& p, Result&, LineAudit*) { p.common.clear(); }},
      {"ACKs on, a header arrived", nullptr,
       [](SoakPlan& p, Result&, LineAudit* a) {
         p.common.clear();
         a[1].headers_arrived.push_back({273, ".B5-XR.BIN"});
       }},
      {"ACKs on, a name B need not refuse", nullptr,
       [](SoakPlan& p, Result&, LineAudit*) {
         p.common.clear();
         p.b.files.back().refused = false;
       }},
      {"the header arrived, its refusal was hit", kRefusalLost,
       [](SoakPlan&, Result&, LineAudit* a) {
         a[1].headers_arrived.push_back({273, ".B5-XR.BIN"});
         a[0].sent_codes |= 1u << ('K' - 'A');
         a[0].hit_codes |= 1u << ('K' - 'A');
       }},
      {"the refusal arrived", nullptr,
       [](SoakPlan&, Result&, LineAudit* a) {
         a[1].headers_arrived.push_back({273, ".B5-XR.BIN"});
         a[0].sent_codes |= 1u << ('K' - 'A');
       }},
      {"a refusal hit, of a name B need not refuse", nullptr,
       [](SoakPlan& p, Result&, LineAudit* a) {
         p.b.files.back().refused = false;
         a[1].headers_arrived.push_back({273, ".B5-XR.BIN"});
         a[0].sent_codes |= 1u << ('K' - 'A');
         a[0].hit_codes |= 1u << ('K' - 'A');
       }},
  };

  for (const Case& c : cases) {
    fake::TempDir dir_a, dir_b;
    dir_a.write("b4-rt.txt", "x");
    dir_b.write("a1-rr.bin", "abc");
    SoakPlan plan;
    plan.a.files.push_back({"a1-rr.bin", "rand-random", "abc", false, false});
    plan.b.files.push_back({"b4-rt.txt", "rand-text", "x", false, false});
    plan.b.files.push_back({".b5-xr.bin", "refused", "yz", true, false});
    plan.common = {"-A"};
    Result r;
    r.a.dir = dir_a.path();
    r.b.dir = dir_b.path();
    r.a.code = 0;
    r.b.code = 5;
    r.b.end_ms = 300000;
    LineAudit audit[2];
    audit[0].sent_codes = (1u << ('O' - 'A')) | (1u << ('D' - 'A')) | (1u << ('A' - 'A'));
    audit[1].hit_codes = 1u << ('O' - 'A');
    audit[1].headers_arrived = {{22, "b4-rt.txt"}};
    c.change(plan, r, audit);
    Phase phase{plan,
                r,
                {},
                {"H      1 38400 bps 9999 cps   0 errors     0    1 /d/b4-rt.txt 0\r\n"
                 "h      3 38400 bps 9999 cps   0 errors     0    3 /d/out/a1-rr.bin 0\r\n",
                 "h      1 38400 bps 9999 cps   0 errors     0    1 /d/out/b4-rt.txt 0\r\n"
                 "H      3 38400 bps 9999 cps   0 errors     0    3 /d/a1-rr.bin 0\r\n"
                 "e      2 38400 bps   43 cps   4 errors     0    2 /d/out/.b5-xr.bin 0 5\r\n"},
                {audit[0], audit[1]},
                false,
                {}};
    const PhaseOutcome out = check_phase(phase);
    EXPECT_EQ(out.bugs.empty(), c.inherent != nullptr)
        << c.what << ": " << (out.bugs.empty() ? "" : out.bugs[0].detail);
    ASSERT_EQ(out.inherent.size(), c.inherent != nullptr ? 1u : 0u) << c.what;
    if (c.inherent != nullptr) {
      EXPECT_EQ(out.inherent[0].kind, c.inherent) << c.what;
    }
  }
}

// A 'K' names no file: one the receiver sent before the next file's header reached it
// skips that file (seed 601863). Each case changes one thing of it.
TEST(Soak, ASkipMeantForAnEarlierFileIsNoBug) {
  struct Case {
    const char* what;
    bool inherent;
    void (*change)(Result&, LineAudit*);
  };
  const Case cases[] = {
      {"every 'K' sent before the header arrived", true, [](Result&, LineAudit*) {}},
      {"a 'K' sent after the header arrived", false,
       [](Result&, LineAudit* a) {
         a[0].skips_sent_ms.push_back(3800);
         a[0].skips_queued_ms.push_back(3800);
       }},
      {"the header never arrived", false, [](Result&, LineAudit* a) { a[1].headers_arrived.clear(); }},
      {"B's transfer was aborted", false, [](Result& r, LineAudit*) { r.b.code = 2; }},
      // A busy receiver reads the header only after the frames before it (seed 3603300).
      {"a 'K' sent after the header arrived but handed over before A took it", true,
       [](Result& r, LineAudit* a) {
         a[0].skips_sent_ms.push_back(3800);
         a[0].skips_queued_ms.push_back(3750);
         r.a.file_events.push_back({3750, "/d/b5-ms.bin", FileAccess::create_exclusive, false, 0});
       }},
      {"a 'K' handed over after A took the header", false,
       [](Result& r, LineAudit* a) {
         a[0].skips_sent_ms.push_back(3800);
         a[0].skips_queued_ms.push_back(3760);
         r.a.file_events.push_back({3750, "/d/b5-ms.bin", FileAccess::create_exclusive, false, 0});
       }},
      {"a 'K' handed over before a failed open", true,
       [](Result& r, LineAudit* a) {
         a[0].skips_sent_ms.push_back(3800);
         a[0].skips_queued_ms.push_back(3750);
         r.a.file_events.push_back({3745, "/d/b5-ms.bin", FileAccess::create_exclusive, false, EEXIST});
         r.a.file_events.push_back({3760, "/d/b5-ms.bin", FileAccess::read_write, false, 0});
       }},
  };
  for (const Case& c : cases) {
    SoakPlan plan;
    plan.b.files.push_back({"b5-ms.bin", "mult-special", "abc", false, false});
    Result r;
    r.a.code = r.b.code = 0;
    LineAudit audit[2];
    audit[0].skips_sent_ms = {310, 3672, 3676};
    audit[0].skips_queued_ms = {310, 3672, 3676};
    audit[1].headers_arrived = {{3736, "B5-MS.BIN"}};
    c.change(r, audit);
    Phase phase{plan,
                r,
                {},
                {"E      0  9600 bps 9999 cps   0 errors     0 1024 /d/b5-ms.bin 0\r\n",
                 "e      0  9600 bps    0 cps   0 errors     0 1024 /d/out/b5-ms.bin 0\r\n"},
                {audit[0], audit[1]},
                true,
                {}};
    const PhaseOutcome out = check_phase(phase);
    const bool earlier = std::any_of(out.inherent.begin(), out.inherent.end(),
                                     [](const Finding& f) { return f.kind == "end signal of an earlier file"; });
    EXPECT_EQ(earlier, c.inherent) << c.what;
  }
}

// With a window of 1 every frame lost either way costs an ACK time-out: the bound of such a
// run must leave room for them (seed 7118: 1446 blocks of 2 bytes, about 30 time-outs).
TEST(Soak, AWindowOfOneIsPacedByItsTimeOuts) {
  SoakPlan plan = plan_run(7118, kCampaignProfile);
  ASSERT_EQ(ack_window(plan), 1u);
  const Timing one = plan_timing(plan);
  plan.common.erase(std::find(plan.common.begin(), plan.common.end(), "-W1"));
  const Timing eight = plan_timing(plan);
  EXPECT_GT(one.expected_ms, eight.expected_ms + 30ull * ack_timeout_ms(plan.block_size, plan.bps) / 2);
  EXPECT_EQ(one.data_ms, eight.data_ms);
}

// The slice: random plans, then one mask for each code letter of the sweep.
std::vector<uint64_t> slice_seeds() {
  std::vector<uint64_t> seeds;
  for (uint64_t s = 1; s <= 24; ++s) seeds.push_back(s);
  const uint8_t masks[] = {0x01, 0x0A, 0x20, 0x05, 0x80, 0x11, 0x04, 0x48};
  for (size_t i = 0; kSweepCodes[i] != '\0'; ++i) seeds.push_back(sweep_seed(kSweepCodes[i], masks[i % 8]));
  return seeds;
}

TEST(Soak, SeededSlice) {
  const auto seeds = slice_seeds();
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  const auto reports = run_campaign(seeds, kCiProfile, RunOptions{}, threads);
  uint64_t faults = 0, intact = 0;
  double payload = 0, capacity = 0;
  for (const RunReport& r : reports) {
    faults += r.faults;
    intact += r.intact;
    payload += r.payload_bytes;
    capacity += r.capacity_bytes;
    for (const Finding& f : r.bugs) {
      ADD_FAILURE() << "seed " << r.seed << ": " << f.kind << ": " << f.detail << "\n"
                    << r.details << "replay: " << replay_command(r.seed, kCiProfile);
    }
  }
  // The slice must have done what it is for: damage on the line, files across it.
  EXPECT_GT(faults, 100u);
  EXPECT_GT(intact, 3 * seeds.size());
  // The throughput figure is measured at all, and no line carries more than its capacity.
  EXPECT_GT(payload, 0);
  EXPECT_LE(payload, capacity);
  if (HasFailure()) std::printf("%s", format_table(reports, kCiProfile).c_str());
}

}  // namespace
}  // namespace tandro::sim::soak
