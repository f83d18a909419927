// A soak campaign: many planned runs, spread over worker threads, and the table of what
// came of them.
//
// Every run is independent (its own seed, directories and simulator), so `run_campaign`
// simply hands the seeds out to `threads` workers, each running one plan at a time (the
// simulator itself runs two threads per run, one per end, only one of them at a time). The
// reports come back in seed order whatever the timing, so the table of a campaign is the
// same on every machine.
//
// The table has a row for each noise level: runs, fault records, damaged frames, files,
// files delivered intact, completion, files corrupted (split into CRC escapes, data frames
// lost without a trace under minimal blocks, and bugs), hangs, runs with bugs, inherent
// findings, efficiency (payload bytes per second / (bps / 10), over the runs without timed
// events that delivered everything) and the longest time taken against the expected one. A
// second table does the same by kind of damage. Then: the CRC-24 budget (escapes seen against damaged frames / 2^24, within three
// times that), the gates, every kind of bug with the seeds and the command that replays
// one, the inherent findings, and the runs that use crash recovery, counted on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "soak_plan.h"
#include "soak_run.h"

namespace tandro::sim::soak {

// `runs` seeds from `first_seed` on, then (with `sweep`) the exhaustive code-letter sweep.
std::vector<uint64_t> campaign_seeds(uint64_t first_seed, uint64_t runs, bool sweep);

using Progress = std::function<void(size_t done, size_t total, const RunReport& latest)>;

std::vector<RunReport> run_campaign(const std::vector<uint64_t>& seeds, const Profile& profile,
                                    const RunOptions& options, unsigned threads, const Progress& progress = {});

std::string format_table(const std::vector<RunReport>& reports, const Profile& profile);

// One line per run: seed, level, kinds, files intact, exit codes, and its findings.
std::string format_list(const std::vector<RunReport>& reports);

// Runs with bugs, each with its headline, findings and replay command.
std::string format_bugs(const std::vector<RunReport>& reports, const Profile& profile, size_t max_runs);

}  // namespace tandro::sim::soak
