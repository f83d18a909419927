// Two ends whose disks fail: what the receiver does with a file it cannot store, and what the
// soak makes of a run in which a disk fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/soak_plan.h"
#include "sim/soak_run.h"
#include "transfer_story.h"

namespace tandro::sim {
namespace {

bool shows(const EndResult& e, const std::string& text) { return e.text().find(text) != std::string::npos; }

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

// A file small enough to sit in the receiver's buffer meets the full disk only when it is
// closed, after every block was acknowledged: the sender logs it sent while the receiver
// deletes it. The program does not yet hold such a file back; the soak must report it.
TEST(DiskFaults, TheSoakReportsAFileLostAtCloseAsABug) {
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
  ASSERT_FALSE(rep.bugs.empty()) << rep.details;
  EXPECT_EQ(rep.bugs.front().kind, "log disagreement") << rep.bugs.front().detail;
  EXPECT_EQ(rep.intact, 0u);
}

}  // namespace
}  // namespace tandro::sim
