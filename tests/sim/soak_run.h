// Runs one planned soak run in the simulator and judges what came of it.
//
// `run_plan` gives each end a fresh directory: the files it sends under out/, the files it
// already holds at its top, where it also receives, and its transfer log (-LF) beside them.
// When a program ends, its host keeps the line, or hangs up at once or a little later, as
// the plan says (soak_plan.h). After the run the checks (soak_check.h) read both logs, both
// directories, both consoles, the exit codes and the line traces, and file every departure
// from the rules as a Finding:
//
// - a bug: a fault of the code that must not happen, whatever the line did;
// - inherent: what the protocol itself cannot prevent: a damaged frame that passed the
//   24-bit CRC; with minimal blocks, a data frame that vanished whole (the next 'E' or 'F'
//   carries no block number); the header of an empty file lost (nothing answers it, so its
//   sender logs it sent); an end-of-batch packet lost by noise (it carries no CRC) before
//   its sender went away;
//
// A run planned with a carrier drop is run twice over the same directories: the drop, then
// a resumed run, whose every file must arrive unless the line's damage explains it; the
// findings of the resumed run are judged the same way as the first run's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soak_plan.h"

namespace tandro::sim::soak {

struct Finding {
  std::string kind;    // a short label, the same for every finding of one sort
  std::string detail;  // what exactly, in this run
};

struct RunReport {
  uint64_t seed = 0;
  Level level = Level::clean;
  uint32_t kinds = 0;
  bool sweep = false;
  uint16_t block_size = 0;
  bool resume_run = false;     // uses -R (crash recovery)
  bool plain_wire = false;     // -NE: the ends agree no extension
  bool resume_worked = false;  // of those: no bug in either run
  std::string headline;

  // The line, both directions and both phases together.
  uint64_t faults = 0;          // fault records, bursts' edges not counted
  uint64_t damaged_frames = 0;  // frames a fault touched
  uint64_t crc_trials = 0;      // damaged frames whose payload met the CRC check at random
  uint64_t escapes = 0;         // of them, passed
  uint64_t code_hits = 0;       // frames that passed with their code letter hit
  // The disk faults that struck, by sim::DiskFaultKind.
  uint64_t disk_faults[4] = {};

  // The files of the run's first phase.
  uint32_t files = 0;  // not counting names the receiver must refuse
  uint32_t intact = 0;
  uint32_t corrupt_escape = 0;  // corrupted, and a CRC escape on their way
  uint32_t corrupt_lost = 0;    // corrupted where a data frame vanished whole, with -NM
  uint32_t corrupt_bug = 0;
  bool all_delivered = false;
  bool hang = false;  // the virtual-time bound was reached

  // Throughput of the directions that carried files, for runs without timed events.
  double payload_bytes = 0;
  double capacity_bytes = 0;  // the line's raw capacity over the same time, at bps / 10
  double time_ratio = 0;      // virtual time taken / expected
  uint32_t end_ms = 0;
  int code_a = -1, code_b = -1;

  std::vector<Finding> bugs, inherent;
  std::string details;  // the plan and both ends' story, when asked for or when bugs were found

  bool clean() const { return bugs.empty(); }
};

struct RunOptions {
  bool verbose = false;    // fill `details` whatever happened
  bool keep_dirs = false;  // leave the directories for a look
  bool frames = false;  // add every frame of both directions to `details`
};

RunReport run_plan(const SoakPlan& plan, const RunOptions& options = {});

}  // namespace tandro::sim::soak
