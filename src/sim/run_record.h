// Writes what one simulated run did to a directory, so that two builds of the program can be
// compared run by run: the wire bytes of both directions and both ends' consoles.
//
// When the variable TANDRO_SIM_RECORD of the process names a directory, every run of the
// simulator leaves one file there, named for a hash of its scenario (both ends' arguments,
// environments and files, the line's settings, the seed). The same scenario run twice gives
// a second file with the next number. The file holds each end's exit code and end time, its
// console's transcript and final screen, and each direction's sent and kept bytes in hex.
// The ends' temporary directories are written as <A> and <B>, so that records of different
// runs compare equal when the program did the same. scripts/trace-compare builds two trees,
// records every simulator test and a slice of the soak with each, and compares the files.
#pragma once

#include "sim/runner.h"

namespace tandro::sim {

// Records the run when recording is asked for; otherwise does nothing.
void record_run(const Scenario& scenario, const Result& result);

}  // namespace tandro::sim
