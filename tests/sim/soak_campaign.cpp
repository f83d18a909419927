/*
 * Runs a list of seeds through the simulator on a pool of threads and turns the reports into text.
 * The workers share only an atomic index, a progress counter and a vector with one slot per seed,
 * so the reports need no lock and keep the order of the seeds. The formatting functions work
 * afterwards on one thread and only read the reports. The table folds each report into several
 * sums at once (total, wire, level or sweep, kinds of damage), then derives the gates and the
 * lists of findings from the same pass.
 */
#include "soak_campaign.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace tandro::sim::soak {

namespace {

// Sums over a group of runs, printed as one line of the table. The fields are totals, except
// worst_ratio, which keeps the largest value seen.
struct Row {
  uint64_t runs = 0, faults = 0, damaged = 0, files = 0, intact = 0, corrupt_escape = 0, corrupt_lost = 0;
  uint64_t corrupt_bug = 0;
  // hangs, bug_runs and resume_runs grow by at most one per run, while inherent counts findings,
  // so a single run can add several to it.
  uint64_t hangs = 0, bug_runs = 0, inherent = 0, resume_runs = 0;
  // Completion over the runs without timed events.
  uint64_t quiet_files = 0, quiet_intact = 0;
  // Kept as sums and divided only when printed, so long runs weigh more: 900 of 1000 and 10 of 100
  // give 910 / 1100 = 0.827, not the mean of 0.9 and 0.1.
  double payload = 0, capacity = 0;
  double worst_ratio = 0;

  void add(const RunReport& r) {
    ++runs;
    faults += r.faults;
    damaged += r.damaged_frames;
    files += r.files;
    intact += r.intact;
    corrupt_escape += r.corrupt_escape;
    corrupt_lost += r.corrupt_lost;
    corrupt_bug += r.corrupt_bug;
    hangs += r.hang ? 1 : 0;
    bug_runs += r.bugs.empty() ? 0 : 1;
    inherent += r.inherent.size();
    resume_runs += r.resume_run ? 1 : 0;
    // A run with a timed event or crash recovery can lose files for reasons other than noise. It
    // still counts in files and intact, but not in the completion figure.
    if ((r.kinds & kEventKinds) == 0 && !r.resume_run) {
      quiet_files += r.files;
      quiet_intact += r.intact;
    }
    payload += r.payload_bytes;
    capacity += r.capacity_bytes;
    worst_ratio = std::max(worst_ratio, r.time_ratio);
  }
};

// For display only: rounding to one decimal turns 2999 of 3000 into "100.0%", so the gates compare
// the counts themselves. An empty group gives "-" instead of a division by zero.
std::string percent(uint64_t part, uint64_t whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

std::string efficiency(const Row& r) {
  if (r.capacity <= 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.3f", r.payload / r.capacity);
  return text;
}

// The column widths here must stay the same as those in row(), or the titles no longer stand above
// their figures.
void header(std::ostringstream& out, const char* first) {
  char line[200];
  std::snprintf(line, sizeof line, "%-18s %6s %9s %9s %6s %6s %7s %11s %5s %5s %6s %8s %6s\n", first, "runs", "faults",
                "damaged", "files", "intact", "compl", "corr e/n/b", "hangs", "bugs", "inher", "effic", "t/exp");
  out << line;
}

// The completion column comes from the quiet counts, so it need not equal intact / files on the
// same line. The casts make the arguments match %llu on platforms where uint64_t is another type.
void row(std::ostringstream& out, const std::string& name, const Row& r) {
  char line[240];
  const std::string corrupt =
      std::to_string(r.corrupt_escape) + "/" + std::to_string(r.corrupt_lost) + "/" + std::to_string(r.corrupt_bug);
  char ratio[16];
  std::snprintf(ratio, sizeof ratio, "%.2f", r.worst_ratio);
  std::snprintf(line, sizeof line, "%-18s %6llu %9llu %9llu %6llu %6llu %7s %11s %5llu %5llu %6llu %8s %6s\n",
                name.c_str(), static_cast<unsigned long long>(r.runs), static_cast<unsigned long long>(r.faults),
                static_cast<unsigned long long>(r.damaged), static_cast<unsigned long long>(r.files),
                static_cast<unsigned long long>(r.intact), percent(r.quiet_intact, r.quiet_files).c_str(),
                corrupt.c_str(), static_cast<unsigned long long>(r.hangs), static_cast<unsigned long long>(r.bug_runs),
                static_cast<unsigned long long>(r.inherent), efficiency(r).c_str(), ratio);
  out << line;
}

// One kind of finding over the whole campaign: count is the number of findings, seeds the distinct
// runs they came from.
struct Tally {
  uint64_t count = 0;
  std::vector<uint64_t> seeds;
  std::string example;
};

void tally(std::map<std::string, Tally>& t, const Finding& f, uint64_t seed) {
  Tally& x = t[f.kind];
  ++x.count;
  // A run with three findings of one kind adds 3 to count but its seed once. Seeds stay in report
  // order, so the first one, used for the replay command, does not depend on thread timing.
  if (std::find(x.seeds.begin(), x.seeds.end(), seed) == x.seeds.end()) x.seeds.push_back(seed);
  if (x.example.empty()) x.example = f.detail;
}

// Taking the front of seeds relies on tally() being the only maker of entries, since it stores a
// seed with each new kind. The map sorts the kinds by name, which keeps the output stable.
void print_tallies(std::ostringstream& out, const std::map<std::string, Tally>& t, const Profile& profile) {
  for (const auto& [kind, x] : t) {
    out << "  " << kind << ": " << x.count << " in " << x.seeds.size() << " runs; seeds";
    for (size_t i = 0; i < x.seeds.size() && i < 8; ++i) out << " " << x.seeds[i];
    if (x.seeds.size() > 8) out << " ...";
    out << "\n    e.g. " << x.example << "\n    replay: " << replay_command(x.seeds.front(), profile) << "\n";
  }
}

}  // namespace

// Counts up from first_seed: 100 with 3 runs gives 100, 101 and 102, and the sweep's seeds follow.
// With no runs asked for, a sweep can still stand alone.
std::vector<uint64_t> campaign_seeds(uint64_t first_seed, uint64_t runs, bool sweep) {
  std::vector<uint64_t> seeds;
  for (uint64_t i = 0; i < runs; ++i) seeds.push_back(first_seed + i);
  if (sweep) {
    const auto more = sweep_seeds();
    seeds.insert(seeds.end(), more.begin(), more.end());
  }
  return seeds;
}

std::vector<RunReport> run_campaign(const std::vector<uint64_t>& seeds, const Profile& profile,
                                    const RunOptions& options, unsigned threads, const Progress& progress) {
  // Sized before the threads start and never resized, so each worker can write its own element
  // while others write theirs.
  std::vector<RunReport> reports(seeds.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex progress_mutex;
  auto worker = [&] {
    // Each fetch of next gives an index to one worker only. With 3 seeds and 2 workers the indexes
    // 0, 1 and 2 are run, and the fetches of 3 and 4 end the two loops.
    for (size_t i = next++; i < seeds.size(); i = next++) {
      // An exception leaving a thread's function would terminate the whole process. Caught here,
      // it becomes a bug of that run, and the seed is filled in by hand because run_plan returned
      // no report to carry it.
      try {
        reports[i] = run_plan(plan_run(seeds[i], profile), options);
      } catch (const std::exception& e) {
        reports[i].seed = seeds[i];
        reports[i].bugs.push_back({"soak failure", e.what()});
      }
      // Counted before the lock is taken, so two workers can reach the callback in the other order
      // and done may step back by one or more between calls. The callback runs on a worker thread,
      // one call at a time.
      const size_t n = ++done;
      if (progress) {
        std::lock_guard<std::mutex> lock(progress_mutex);
        progress(n, seeds.size(), reports[i]);
      }
    }
  };
  // Keeps the pool between one thread and one per seed: 0 threads becomes 1, and 8 threads for 3
  // seeds become 3. With no seeds the one worker ends at once.
  const unsigned n = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(seeds.size())));
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < n; ++i) pool.emplace_back(worker);
  // The workers hold references to this function's locals, so all must have ended before it
  // returns.
  for (auto& t : pool) t.join();
  return reports;
}

std::string format_table(const std::vector<RunReport>& reports, const Profile& profile) {
  std::ostringstream out;
  Row by_level[kLevelCount], by_kind[kFaultKindCount], all, sweep, clean_kind, extended, plain;
  std::map<std::string, Tally> bugs, inherent;
  uint64_t trials = 0, escapes = 0, resume_runs = 0, resume_worked = 0, left = 0, log_bad = 0;
  std::vector<uint64_t> escape_seeds;
  uint64_t disk_runs = 0, disk_struck[4] = {};
  uint64_t gate_low_files = 0, gate_low_intact = 0, gate_mid_files = 0, gate_mid_intact = 0;
  for (const RunReport& r : reports) {
    all.add(r);
    (r.plain_wire ? plain : extended).add(r);
    // Sweep runs stay out of the level rows, so the level rows and the sweep row together add up
    // to the total.
    if (r.sweep) {
      sweep.add(r);
    } else {
      by_level[static_cast<int>(r.level)].add(r);
    }
    if (r.kinds == 0) clean_kind.add(r);
    // Bit k of kinds selects row k. A run with two kinds is added to two rows, so these rows can
    // add up to more than the total.
    for (int k = 0; k < kFaultKindCount; ++k) {
      if (r.kinds & (1u << k)) by_kind[k].add(r);
    }
    trials += r.crc_trials;
    if (r.kinds & kDisk) ++disk_runs;
    for (int k = 0; k < 4; ++k) disk_struck[k] += r.disk_faults[k];
    escapes += r.escapes;
    if (r.escapes != 0) escape_seeds.push_back(r.seed);
    for (const Finding& f : r.bugs) {
      tally(bugs, f, r.seed);
      // These strings must match the kinds that soak_check.cpp files. A kind renamed there alone
      // would no longer be counted, and gates (iii) and (v) would pass regardless.
      if (f.kind == "incomplete file left") ++left;
      if (f.kind == "log disagreement" || f.kind == "wrong log letter" || f.kind == "malformed log line") ++log_bad;
    }
    for (const Finding& f : r.inherent) tally(inherent, f, r.seed);
    if (r.resume_run) {
      ++resume_runs;
      resume_worked += r.resume_worked ? 1 : 0;
    }
    // The completion gates are about line noise: runs with byte-level damage only.
    if (!r.sweep && (r.kinds & ~(kBitErrors | kBursts | kSlips)) == 0 && !r.resume_run) {
      // Relies on the order of the enumerators in Level. A run at ber_1e4 with blocks over 1024
      // counts toward neither completion gate.
      if (r.level <= Level::ber_1e5) {
        gate_low_files += r.files;
        gate_low_intact += r.intact;
      } else if (r.level == Level::ber_1e4 && r.block_size <= 1024) {
        gate_mid_files += r.files;
        gate_mid_intact += r.intact;
      }
    }
  }

  out << "Soak campaign (" << profile.name << " profile): " << reports.size() << " runs\n\n";
  out << "By bit-error rate. \"compl\": files intact, over the runs without timed events or crash\n"
         "recovery. \"corr e/n/b\": files logged received that differ from the file sent: e with a\n"
         "CRC-24 escape on their way, n where a data frame vanished whole under -NM on the plain\n"
         "wire (-NE: no block number in 'E'/'F' to tell), b bugs. \"effic\": payload bytes/s / (bps/10), over runs without timed\n"
         "events that delivered everything. \"t/exp\": the longest virtual time taken / expected.\n";
  header(out, "level");
  for (int l = 0; l < kLevelCount; ++l) row(out, level_name(static_cast<Level>(l)), by_level[l]);
  if (sweep.runs) row(out, "code sweep", sweep);
  row(out, "all", all);
  out << "\nBy wire (extensions agreed between the ends, or none under -NE):\n";
  header(out, "wire");
  row(out, "extensions", extended);
  row(out, "plain (-NE)", plain);
  out << "\nBy kind of damage (a run counts under each kind it holds):\n";
  header(out, "kind");
  if (clean_kind.runs) row(out, "none", clean_kind);
  for (int k = 0; k < kFaultKindCount; ++k) {
    if (by_kind[k].runs) row(out, fault_kind_name(1u << k), by_kind[k]);
  }

  // A damaged frame passes a 24-bit CRC by chance about once in 2^24 = 16777216. A million trials
  // expect 0.06 escapes with a limit of 0.18, so even one is over; the limit reaches 1 only at
  // about 5.6 million trials.
  const double expected = static_cast<double>(trials) / 16777216.0;
  char line[300];
  std::snprintf(line, sizeof line,
                "\nCRC-24 budget: %llu damaged frames met the CRC check; expected escapes %.4f (limit %.4f); "
                "seen %llu: %s\n",
                static_cast<unsigned long long>(trials), expected, 3 * expected,
                static_cast<unsigned long long>(escapes),
                static_cast<double>(escapes) <= 3 * expected ? "within the budget" : "OVER THE BUDGET");
  out << line;
  if (!escape_seeds.empty()) {
    out << "  escapes in seeds";
    for (size_t i = 0; i < escape_seeds.size() && i < 8; ++i) out << " " << escape_seeds[i];
    out << "; replay: scripts/soak 1 " << escape_seeds.front() << " --verbose --frames\n";
  }

  if (disk_runs != 0) {
    out << "\nDisk faults: " << disk_runs << " runs; struck:";
    for (int k = 0; k < 4; ++k) out << (k ? ", " : " ") << disk_struck[k] << " " << disk_fault_name(static_cast<DiskFaultKind>(k));
    out << " (profile draws " << disk_kinds_text(profile.disk_kinds) << ")\n";
  }

  out << "\nGates:\n";
  // Only prints: a failed gate shows as FAIL in the text, and the caller gets no other sign of it.
  auto gate = [&](const char* name, bool ok, const std::string& value) {
    out << "  " << (ok ? "pass" : "FAIL") << "  " << name << ": " << value << "\n";
  };
  gate("(i) corrupted files attributable to the code", all.corrupt_bug == 0, std::to_string(all.corrupt_bug));
  // Stricter than the gate before it: between ends with extensions even a file spoiled by a CRC
  // escape fails, where on the plain wire it would only be listed in the table.
  const uint64_t extended_corrupt = extended.corrupt_escape + extended.corrupt_lost + extended.corrupt_bug;
  gate("(i) corrupted files of any class between ends with extensions", extended_corrupt == 0,
       std::to_string(extended_corrupt));
  gate("(ii) hangs", all.hangs == 0, std::to_string(all.hangs));
  gate("(iii) incomplete files left without -K", left == 0, std::to_string(left));
  // Compared in whole numbers to avoid rounding: 198 of 200 gives 19800 >= 19800 and passes, 197
  // gives 19700 and fails. A campaign with no such files passes and shows "-".
  gate("(iv) completion at BER <= 1e-5, line noise only (>= 99%)",
       gate_low_files == 0 || gate_low_intact * 100 >= gate_low_files * 99, percent(gate_low_intact, gate_low_files));
  gate("(iv) completion at BER 1e-4, blocks <= 1024, line noise only (>= 95%)",
       gate_mid_files == 0 || gate_mid_intact * 100 >= gate_mid_files * 95, percent(gate_mid_intact, gate_mid_files));
  gate("(v) log lines that disagree with the outcome", log_bad == 0, std::to_string(log_bad));
  gate("(vi) CRC-24 escapes within 3x the expected number", static_cast<double>(escapes) <= 3 * expected,
       std::to_string(escapes));
  gate("runs with bugs", all.bug_runs == 0, std::to_string(all.bug_runs));

  out << "\nBugs by kind" << (bugs.empty() ? ": none\n" : ":\n");
  print_tallies(out, bugs, profile);
  out << "\nInherent (the protocol's own limits, not bugs)" << (inherent.empty() ? ": none\n" : ":\n");
  print_tallies(out, inherent, profile);
  out << "\nRuns with crash recovery (-R): " << resume_runs << ", worked " << resume_worked << ", failed "
      << resume_runs - resume_worked << " (their bugs are among those above)\n";
  return out.str();
}

// The findings go straight to the stream after the fixed columns, so their length is not bound by
// the line buffer.
std::string format_list(const std::vector<RunReport>& reports) {
  std::ostringstream out;
  for (const RunReport& r : reports) {
    char line[200];
    std::snprintf(line, sizeof line, "%-12llu %-6s %-34s %3u/%-3u exit %2d %2d%s",
                  static_cast<unsigned long long>(r.seed), level_name(r.level), fault_kinds_text(r.kinds).c_str(),
                  r.intact, r.files, r.code_a, r.code_b, r.hang ? " HANG" : "");
    out << line;
    for (const Finding& f : r.bugs) out << " | bug: " << f.kind;
    for (const Finding& f : r.inherent) out << " | inherent: " << f.kind;
    out << "\n";
  }
  return out.str();
}

std::string format_bugs(const std::vector<RunReport>& reports, const Profile& profile, size_t max_runs) {
  std::ostringstream out;
  size_t shown = 0;
  for (const RunReport& r : reports) {
    if (r.bugs.empty()) continue;
    // Tested before printing, so the note appears only when a further run with bugs exists: with
    // max_runs 2, two such runs print without it and a third brings it.
    if (shown++ == max_runs) {
      out << "(more runs with bugs not shown)\n";
      break;
    }
    out << "=== " << r.headline << "\n";
    for (const Finding& f : r.bugs) out << "  BUG " << f.kind << ": " << f.detail << "\n";
    out << "  replay: " << replay_command(r.seed, profile) << "\n";
  }
  return out.str();
}

}  // namespace tandro::sim::soak
