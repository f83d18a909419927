// Two ends whose disks fail: what the receiver does with a file it cannot store, and what the
// soak makes of a run in which a disk fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "sim/soak_plan.h"
#include "sim/soak_run.h"
#include "transfer_story.h"

namespace tandro::sim {
namespace {

bool shows(const EndResult& e, const std::string& text) { return e.text().find(text) != std::string::npos; }

// The result letters of a transfer log, line by line.
std::string letters(const std::string& log) {
  std::string out;
  for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    out += log[at];
    if (log.find('\n', at) == std::string::npos) break;
  }
  return out;
}

size_t struck(const EndResult& e, DiskFaultKind kind) {
  return static_cast<size_t>(std::count_if(e.disk_faults.begin(), e.disk_faults.end(),
                                           [&](const DiskFaultRecord& f) { return f.kind == kind; }));
}

// A disk that fills in the middle of a file larger than the receiver's buffer makes the
// receiver refuse it as a failed write is refused: "Disk write failure!", a 'K' that the
// sender logs as a skipped file, and no partial copy left. Short writes lose nothing.
TEST(DiskFaults, TheReceiverRefusesAFileItCannotStoreAndShortWritesLoseNothing) {
  const std::string big = random_bytes(200000, 1);
  {
    Transfer t;
    t.a.send("big.bin", big);
    t.scenario.b.disk.full_at_bytes = 100000;
    t.scenario.b.disk.spared = {"DSZ.LOG"};
    const TransferResult r = t.run();
    EXPECT_TRUE(shows(r.run.b, "Disk write failure!")) << r.run.b.text();
    EXPECT_FALSE(r.run.b.file("big.bin").has_value());
    EXPECT_EQ(lines_starting(r.log(End::a), 'e'), 1u) << r.log(End::a);
    EXPECT_EQ(lines_starting(r.log(End::b), 'E'), 1u) << r.log(End::b);
    EXPECT_EQ(struck(r.run.b, DiskFaultKind::disk_full), 1u);
  }
  {
    Transfer t;
    t.a.send("big.bin", big);
    t.a.send("small.txt", "a few bytes");
    t.scenario.b.disk.short_write = one_in(1);
    t.scenario.b.disk.spared = {"DSZ.LOG"};
    const TransferResult r = t.run();
    r.expect_all_delivered();
    EXPECT_GT(struck(r.run.b, DiskFaultKind::short_write), 10u);
  }
}

// A file small enough to sit in the receiver's buffer reaches the disk only when its last
// block has arrived. Its last block is acknowledged only once the file is stored, synced and
// closed; when that fails the sender hears 'K' and logs the file 'e', the receiver logs 'E',
// and nothing is left but, with -K, the blocks that are on the disk.
TEST(DiskFaults, NoFileIsAcknowledgedBeforeItIsOnTheDisk) {
  const std::string first = random_bytes(40000, 3), second = random_bytes(30000, 4);
  struct Case {
    const char* what;
    std::optional<uint64_t> full_at;
    Ratio sync_failure;
    bool keep;
    const char* a_log;       // the sender's letters, file by file
    const char* b_log;       // the receiver's
    size_t second_kept;      // bytes of the second file left at the receiver
  } cases[] = {
      // The case: a 64 KiB disk takes the first file and not the second.
      {"full disk", 65536, Ratio{}, false, "he", "HE", 0},
      {"full disk, -K", 65536, Ratio{}, true, "he", "HE", 24 * 1024},
      {"every sync fails", std::nullopt, one_in(1), false, "ee", "EE", 0},
      {"every sync fails, -K", std::nullopt, one_in(1), true, "ee", "EE", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Transfer t;
    t.a.send("first.bin", first);
    t.a.send("second.bin", second);
    t.scenario.b.disk.full_at_bytes = c.full_at;
    t.scenario.b.disk.sync_failure = c.sync_failure;
    t.scenario.b.disk.spared = {"DSZ.LOG"};
    if (c.keep) t.b.options.push_back("-K");
    const TransferResult r = t.run();
    const std::string a_letters = letters(r.log(End::a)), b_letters = letters(r.log(End::b));
    EXPECT_EQ(a_letters, c.a_log) << r.log(End::a);
    EXPECT_EQ(b_letters, c.b_log) << r.log(End::b) << r.run.b.text();
    EXPECT_TRUE(shows(r.run.b, "Disk write failure!")) << r.run.b.text();
    EXPECT_TRUE(shows(r.run.a, "File skipped by remote!")) << r.run.a.text();
    if (std::string(c.a_log) == "he") {
      EXPECT_EQ(r.run.b.file("first.bin"), first);
    }
    const std::optional<std::string> kept = r.run.b.file("second.bin");
    EXPECT_EQ(kept.has_value(), c.second_kept != 0);
    if (kept) {
      EXPECT_EQ(*kept, second.substr(0, c.second_kept));
    }
  }
}

// With ACKs off the 'K' of a file that could not be stored is its only answer. When it is
// lost, the receiver asks for none of the file's blocks again (seed 7140256 asked for block 1
// at every receive time-out, and the sender sent it, without end): the sender's ACK
// time-outs run out, it gives the file up, and the run ends.
TEST(DiskFaults, ALostRefusalOfAFileThatCouldNotBeStoredEndsTheRun) {
  Transfer t;
  t.a.send("small.txt", random_bytes(87, 5));
  for (TransferEnd* e : {&t.a, &t.b}) e->options.insert(e->options.end(), {"-A", "-S128"});
  t.line().bps = 2400;
  t.scenario.b.disk.full_at_bytes = 79;
  t.scenario.b.disk.spared = {"DSZ.LOG"};
  t.line().b_to_a.frames = {FrameFault{FaultKind::lose_frame, 'K', 1}};
  const TransferResult r = t.run();
  EXPECT_TRUE(shows(r.run.b, "Disk write failure!")) << r.run.b.text();
  EXPECT_FALSE(shows(r.run.b, "Receive timeout")) << r.run.b.text();
  EXPECT_EQ(r.run.a.code, 5) << r.run.a.text();
  EXPECT_EQ(letters(r.log(End::a)), "e") << r.log(End::a);
  EXPECT_FALSE(r.run.b.file("small.txt").has_value());
}

// The soak's own verdict on such a run: no file logged sent that did not arrive.
TEST(DiskFaults, TheSoakFindsNoFileLostAtTheClose) {
  soak::SoakPlan p = soak::plan_run(1, soak::kCiProfile);
  p.kinds = soak::kDisk;
  p.disk_kinds = soak::kDiskFull;
  p.level = soak::Level::clean;
  p.line = LineConfig{};
  p.common.clear();
  p.abort_end.reset();
  p.stuck_end.reset();
  p.resumes = false;
  p.a = soak::EndPlan{};
  p.b = soak::EndPlan{};
  p.a.options = p.b.options = {"-NF"};
  p.a.files.push_back({"a-small.bin", "rand-random", random_bytes(3000, 2), false, false});
  p.b.disk.full_at_bytes = 0;
  p.limit_ms = 120000;
  const soak::RunReport rep = soak::run_plan(p);
  for (const auto& bug : rep.bugs) ADD_FAILURE() << bug.kind << ": " << bug.detail << "\n" << rep.details;
  EXPECT_EQ(rep.intact, 0u);
}

}  // namespace
}  // namespace tandro::sim
