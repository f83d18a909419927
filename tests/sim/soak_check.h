// The rules every soak run must keep, checked on one phase of it (one simulated run).
//
// For each file planned to go from one end to the other:
// - logged 'H' at the receiver: the file there is byte for byte the one sent. A file that
//   differs is corrupted; it is an inherent escape when a damaged frame of its direction
//   passed the 24-bit CRC (soak_frames.h); inherent too, with minimal blocks, when every
//   wrong block lies in a run after a data frame that vanished whole (the 'E' and 'F' that
//   follow carry no block number to tell); else a bug;
// - not logged 'H': it is not under its final name at the receiver unless that end has -K,
//   and then its logged bytes are the start of the file sent; the sender has not logged
//   'h' for it (an empty file whose header was lost excepted: nothing answers it); in the
//   resumed run, a file exactly as the first run left it belongs to that run (its log line
//   is in that run's log, and that run's check judged it);
// - a name the receiver must refuse never arrives.
// Each 'E' or 'L' line has its "was incomplete!" message, and (in the line display) every
// file opened for receiving or started for sending has its log line. The letters 'L' and
// 'l' appear only where the carrier was lost; the logs hold no lines of any other shape and
// no files that were not sent. Exit codes: 0 at both ends when every file moved; otherwise
// each end's code is one that the run's faults explain (5 or 2 on a damaged line or with a
// held sender, 11 with CTS held low or a peer that stopped reading, 10 after a carrier drop
// or a peer that went away first, 1 at the end whose operator aborted), and 4 exactly when
// an end moved no file at all; a sender that timed out five times on a name its peer was to
// refuse, whose header vanished while the peer had no file open, is no bug (nothing answers
// blocks of an unannounced file). A run that reaches its virtual-time bound is a hang, unless
// the protocol itself held it: the waiting end's peer ended and its end of batch and closing
// Control-X run were lost on a line the host keeps, stale replies on a round trip of 60
// blocks or more wore the ACK window down to 1 while the data kept moving, or a crash
// recovery's verification, sent back to block 1 by every damaged VERIFY packet, never got as
// far as the packet that decides. A program that throws is a bug.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "sim/runner.h"
#include "soak_frames.h"
#include "soak_plan.h"
#include "soak_run.h"

namespace tandro::sim::soak {

struct Phase {
  const SoakPlan& plan;
  const Result& result;
  std::vector<std::string> options[2];  // every option each end ran with
  std::string log_text[2];
  LineAudit audit[2];    // by sending end
  bool resumed = false;  // the run after a carrier drop: every file must arrive
  // For the resumed run: the received files the first run left in each end's directory.
  std::map<std::string, std::string> kept[2];
};

struct PhaseOutcome {
  std::vector<Finding> bugs, inherent;
  uint32_t files = 0, intact = 0, corrupt_escape = 0, corrupt_lost = 0, corrupt_bug = 0;
  bool all_delivered = false;
  bool hang = false;
};

PhaseOutcome check_phase(const Phase& phase);

}  // namespace tandro::sim::soak
