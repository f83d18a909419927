/*
 * Plays one soak plan through the simulator and gathers what happened into a report. Each phase
 * turns the plan into a scenario, runs a whole session at both ends, audits the line traces and
 * checks the outcome; the figures and findings then go into one RunReport. A plan that resumes has
 * a second phase over the same directories, so the directories outlive both phases and the first
 * must be finished before the second is built. What each receiver held after the first phase is
 * handed to the second phase's check.
 */
#include "soak_run.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/clock.h"
#include "sim/runner.h"
#include "soak_check.h"
#include "soak_frames.h"

namespace tandro::sim::soak {

namespace fs = std::filesystem;

namespace {

// Mixed into the plan's seed so that the scenario gets a different seed from the one the plan was
// drawn with, yet one that still follows from it and replays.
constexpr uint64_t kLineSalt = 0x11AE'5EED'0000'0002ull;
constexpr uint32_t kGraceMs = 30 * 1000;

// mkdtemp replaces the X's in the string itself, so `pattern` holds the real path afterwards. An
// unset or empty TMPDIR falls back to /tmp.
std::string make_dir(End e) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tandro-soak-" +
                        static_cast<char>(end_name(e) + ('a' - 'A')) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("soak: cannot make a directory from " + pattern);
  return pattern;
}

// A file that cannot be opened reads as an empty string, so a run that left no log still gets as
// far as its checks.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The directories of both ends, removed at the end unless kept.
struct Dirs {
  std::string path[2];
  bool keep = false;
  Dirs() {
    for (End e : {End::a, End::b}) path[index_of(e)] = make_dir(e);
  }
  // A copy would remove the directories a second time, or while the other object still uses them.
  Dirs(const Dirs&) = delete;
  Dirs& operator=(const Dirs&) = delete;
  ~Dirs() {
    if (keep) return;
    // The overload with an error code keeps a failed removal from throwing out of a destructor,
    // which would end the program.
    std::error_code ignored;
    for (const auto& p : path) fs::remove_all(p, ignored);
  }
};

// The program of an end: a whole Session, followed by what its host does with the line.
Program end_program(Host host) {
  Program session = session_program();
  // The other two hosts need no delay here; scenario_of decides between them with hang_up_on_exit.
  if (host != Host::hangs_up_later) return session;
  return [session](Platform& platform, const std::vector<std::string>& words) {
    const int code = session(platform, words);
    // Milliseconds become ticks by way of ten seconds: 3000 ms is 3/10 of kTicksPer10Seconds.
    // Multiplying before dividing keeps the fraction from being lost.
    const uint32_t until = platform.clock.ticks_now() + kLateHangUpMs * kTicksPer10Seconds / 10000;
    while (platform.clock.ticks_now() < until) platform.clock.idle();
    return code;
  };
}

std::string log_path(const std::string& dir, bool resumed) { return dir + (resumed ? "/SOAK2.LOG" : "/SOAK.LOG"); }

// Builds the scenario of one phase. The first phase writes the files; the resumed one finds
// them where the first left them.
Scenario scenario_of(const SoakPlan& p, const Dirs& dirs, bool resumed, std::vector<std::string> (&options)[2]) {
  Scenario s;
  // The resumed run gets a seed of its own, so it does not start from the same one as the first.
  s.seed = p.seed ^ kLineSalt ^ (resumed ? 0x5E5E : 0);
  s.line = p.line;
  s.line.bps = p.bps;
  s.line.latency_ms = p.latency_ms;
  if (resumed) {
    // The carrier has already dropped in the first run; left in place, the setting would apply to
    // the resumed run as well.
    for (End e : {End::a, End::b}) s.line.from(e).carrier_drop_after_bytes.reset();
  }
  // The line heals at the bound, and the run has the heal bound more to end.
  s.line.faults_end_at_ms = resumed ? p.resume_limit_ms : p.limit_ms;
  // With a bound of 60000 ms and a heal bound of 30000 ms, faults stop at 60000 and the run may
  // last until 90000.
  s.limit_ms = s.line.faults_end_at_ms + p.heal_ms;
  s.grace_ms = kGraceMs;
  for (End e : {End::a, End::b}) {
    const EndPlan& ep = p.end(e);
    EndSetup& es = s.end(e);
    const std::string& dir = dirs.path[index_of(e)];
    es.dir = dir;
    // Collected apart from the fixed words of the command line, because the checks are given this
    // list. The order is common options, the end's own, then those for resuming.
    options[index_of(e)] = p.common;
    for (const auto& o : ep.options) options[index_of(e)].push_back(o);
    if (resumed) {
      for (const auto& o : e == End::a ? p.resume_a : p.resume_b) options[index_of(e)].push_back(o);
    }
    es.args = {"tandro", "-P1", "-LF" + log_path(dir, resumed)};
    es.args.insert(es.args.end(), options[index_of(e)].begin(), options[index_of(e)].end());
    for (const SoakFile& f : ep.files) {
      // Only the first run writes the files, but both name them on the command line.
      if (!resumed) es.files["out/" + f.name] = f.contents;
      es.args.push_back(dir + "/out/" + f.name);
    }
    // Writing these again for the resumed run would overwrite what the first run left under the
    // same names.
    if (!resumed) {
      for (const auto& [name, contents] : ep.preset) es.files[name] = contents;
    }
    es.console.screen = ep.full_screen;
    if (!resumed) es.keys = ep.keys;
    // True for the late host too: its program simply ends later, after the wait in end_program.
    es.hang_up_on_exit = p.host != Host::stays;
    if (!resumed && ep.disk.any()) {
      es.disk = ep.disk;
      es.disk.spared = {log_path(dir, false), log_path(dir, true)};
    }
  }
  return s;
}

// Adds to the report instead of setting it, since it is called once per phase and the figures
// cover both.
void add_line_figures(const Result& r, const Phase& phase, RunReport& rep) {
  for (End e : {End::a, End::b}) {
    const DirectionCounters& c = r.from(e).counters;
    rep.damaged_frames += c.damaged_frames;
    const LineAudit& a = phase.audit[index_of(e)];
    rep.crc_trials += a.crc_checked;
    rep.escapes += a.escapes.size();
    rep.code_hits += a.code_hits.size();
  }
  for (const FaultRecord& f : r.faults) {
    // The records that mark where a burst starts and ends are left out of the count.
    if (f.kind != FaultKind::burst_start && f.kind != FaultKind::burst_end) ++rep.faults;
  }
  for (End e : {End::a, End::b}) {
    for (const DiskFaultRecord& f : r.end(e).disk_faults) ++rep.disk_faults[static_cast<int>(f.kind)];
  }
}

// Runs with a timed event or an undelivered file are skipped, since time spent held up or files
// missing would distort the figure.
void add_throughput(const SoakPlan& p, const Phase& phase, const PhaseOutcome& out, RunReport& rep) {
  if ((p.kinds & kEventKinds) || !out.all_delivered) return;
  for (End e : {End::a, End::b}) {
    uint64_t bytes = 0;
    for (const SoakFile& f : p.end(e).files) bytes += f.refused ? 0 : f.contents.size();
    const LineAudit& a = phase.audit[index_of(e)];
    // Also keeps the unsigned subtraction below from wrapping when no header or close was seen in
    // order.
    if (bytes == 0 || a.last_close_ms <= a.first_header_ms) continue;
    rep.payload_bytes += static_cast<double>(bytes);
    // Ten bit times carry one byte, so 2 seconds at 38400 bps give a capacity of 7680 bytes.
    rep.capacity_bytes += (a.last_close_ms - a.first_header_ms) / 1000.0 * p.bps / 10.0;
  }
}

std::string story(const Result& r, const Phase& phase) {
  std::ostringstream out;
  out << r.summary();
  for (End e : {End::a, End::b}) {
    const LineAudit& a = phase.audit[index_of(e)];
    out << "  " << dir_name(dir_from(e)) << " audit: " << a.frames_sent << " frames sent, " << a.frames_arrived
        << " assembled, " << a.damaged << " damaged, " << a.crc_checked << " CRC trials, " << a.escapes.size()
        << " escapes, " << a.code_hits.size() << " code-letter hits\n";
    for (const AcceptedDamage& d : a.escapes) out << "    " << describe(d) << "\n";
    for (const AcceptedDamage& d : a.code_hits) out << "    " << describe(d) << "\n";
  }
  for (End e : {End::a, End::b}) {
    out << "  --- log of " << end_name(e) << " ---\n" << phase.log_text[index_of(e)];
    std::string text = r.end(e).text();
    constexpr size_t kTail = 6000;
    // Keeps the last 6000 bytes, where the end of the session shows.
    if (text.size() > kTail) text = "[...]\n" + text.substr(text.size() - kTail);
    out << "  --- console of " << end_name(e) << " ---\n" << text << "\n";
  }
  return out.str();
}

}  // namespace

RunReport run_plan(const SoakPlan& plan, const RunOptions& opts) {
  RunReport rep;
  rep.seed = plan.seed;
  rep.level = plan.level;
  rep.kinds = plan.kinds;
  rep.sweep = !plan.sweep.empty();
  rep.block_size = plan.block_size;
  rep.headline = plan.headline();
  rep.plain_wire = std::find(plan.common.begin(), plan.common.end(), "-NE") != plan.common.end();
  rep.resume_run = plan.resumes || std::find(plan.common.begin(), plan.common.end(), "-R") != plan.common.end();

  // Declared outside the loop because the resumed phase works on what the first one left.
  Dirs dirs;
  dirs.keep = opts.keep_dirs;
  std::ostringstream details;
  details << plan.describe();
  if (opts.keep_dirs) details << "  directories kept: " << dirs.path[0] << " " << dirs.path[1] << "\n";

  std::map<std::string, std::string> kept[2];  // what the first run left for the resumed one
  for (bool resumed : {false, true}) {
    if (resumed && !plan.resumes) break;
    std::vector<std::string> options[2];
    const Scenario s = scenario_of(plan, dirs, resumed, options);
    const Program program = end_program(plan.host);
    const Result r = run(s, program, program);
    Phase phase{plan, r, {options[0], options[1]}, {}, {}, resumed, {}};
    if (resumed) {
      for (End e : {End::a, End::b}) phase.kept[index_of(e)] = kept[index_of(e)];
    }
    // The logs and audits must be filled in before check_phase, which is handed the phase.
    for (End e : {End::a, End::b}) {
      phase.log_text[index_of(e)] = read_text(log_path(dirs.path[index_of(e)], resumed));
      phase.audit[index_of(e)] = audit_line(r.from(e).trace, r.faults, dir_from(e));
    }
    const PhaseOutcome out = check_phase(phase);
    if (!resumed) {
      for (End e : {End::a, End::b}) {
        // An end receives what the other end sends, hence the other end's list. A file that never
        // arrived gets no entry, which differs from an empty one.
        for (const SoakFile& f : plan.end(other(e)).files) {
          if (const auto got = r.end(e).file(f.name)) kept[index_of(e)][f.name] = *got;
        }
      }
    }
    add_line_figures(r, phase, rep);
    rep.end_ms += r.end_ms;
    if (!resumed) {
      rep.files = out.files;
      rep.intact = out.intact;
      rep.corrupt_escape = out.corrupt_escape;
      rep.corrupt_lost = out.corrupt_lost;
      rep.corrupt_bug = out.corrupt_bug;
      rep.all_delivered = out.all_delivered;
      rep.hang = out.hang;
      rep.code_a = r.a.code;
      rep.code_b = r.b.code;
      // First run only: 90000 ms against 60000 expected gives 1.5. A plan without an expected time
      // gives 0 instead of dividing by it.
      rep.time_ratio = plan.expected_ms ? static_cast<double>(r.end_ms) / plan.expected_ms : 0;
      add_throughput(plan, phase, out, rep);
      rep.bugs = out.bugs;
      rep.inherent = out.inherent;
    } else {
      // Each finding is copied before it is relabelled, so out.bugs stays whole for the test
      // further down. File counts, exit codes and the time ratio stay those of the first run.
      for (Finding f : out.bugs) {
        f.detail = "resumed run: " + f.detail;
        rep.bugs.push_back(std::move(f));
      }
      rep.hang = rep.hang || out.hang;
      // A file the protocol itself can lose (an empty file's header, say) or a run that
      // ended early for a reason the exit-code check judges is not a failure of the resume.
      if (!out.all_delivered && out.inherent.empty() && r.a.code == 0 && r.b.code == 0) {
        rep.bugs.push_back({"resume incomplete", "resumed run: both ends ended with 0, but not every file arrived"});
      }
      rep.inherent.insert(rep.inherent.end(), out.inherent.begin(), out.inherent.end());
    }
    if (opts.verbose || !out.bugs.empty()) {
      details << (resumed ? "resumed run:\n" : "") << story(r, phase);
    }
    if (opts.frames) {
      for (End e : {End::a, End::b}) {
        details << "  --- frames " << dir_name(dir_from(e)) << " as sent ---\n"
                << dump_frames(r.from(e).trace, false) << "  --- frames " << dir_name(dir_from(e))
                << " as received ---\n"
                << dump_frames(r.from(e).trace, true);
      }
    }
  }
  // A bug in either phase clears this, not just one in the resumed run.
  rep.resume_worked = rep.resume_run && rep.bugs.empty();
  if (opts.verbose || !rep.bugs.empty()) rep.details = details.str();
  return rep;
}

}  // namespace tandro::sim::soak
