// A short seeded slice of the soak campaign, and the pieces that judge it.
//
// The slice runs a few dozen planned runs (small files, every kind of damage, a sample of
// the code-letter sweep) and wants no bugs among them. A failure prints the run's story and
// the command that replays it: scripts/soak 1 SEED --ci --verbose.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "packet/framing.h"
#include "sim/soak_campaign.h"
#include "sim/soak_check.h"
#include "sim/soak_frames.h"
#include "sim/soak_log.h"
#include "sim/soak_plan.h"
#include "sim/soak_run.h"
#include "unit/temp_dir.h"

namespace tandro::sim::soak {
namespace {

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
