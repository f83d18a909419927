/*
 * Runs two programs against each other over one simulated line and gathers what happened into a
 * Result. run builds both ends' directories, files and EndWorlds first, then hands two bodies to
 * the scheduler, whose advance hook moves the line and enforces the time limit. The bodies and the
 * hook share the worlds, the line and the result without locks, because only the end holding the
 * baton runs. Once both bodies are done, the state of each world is copied into the result, since
 * the worlds die with the call.
 */
#include "sim/runner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/posix_file_system.h"
#include "session.h"
#include "sim/run_record.h"
#include "sim/scheduler.h"
#include "sim/sim_environment.h"
#include "sim/sim_line.h"
#include "sim/virtual_clock.h"

namespace tandro::sim {

namespace fs = std::filesystem;

// A directory made for one end of one run, removed with the last result that refers to it.
struct TempDir {
  std::string path;
  bool keep = false;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(std::string p, bool k) : path(std::move(p)), keep(k) {}
  ~TempDir() {
    if (keep || path.empty()) return;
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ignored);
  }
};

namespace {

std::shared_ptr<const TempDir> make_temp_dir(End e, bool keep) {
  const char* base = std::getenv("TMPDIR");
  // The offset turns an upper-case end letter into lower case, giving for example
  // /tmp/tandro-sim-a-XXXXXX. without_dirs in run_record.cpp relies on this shape: a last dash
  // followed by exactly six random characters.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tandro-sim-" +
                        static_cast<char>(end_name(e) + ('a' - 'A')) + "-XXXXXX";
  // mkdtemp fills in the X's in place, so after success pattern holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("simulator: cannot make a temporary directory from " + pattern);
  }
  return std::make_shared<const TempDir>(pattern, keep);
}

void write_files(const std::string& dir, const std::map<std::string, std::string>& files, int64_t file_time) {
  for (const auto& [name, contents] : files) {
    const fs::path path = fs::path(dir) / name;
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
      if (!out) throw std::runtime_error("simulator: cannot write " + path.string());
    }
    // The file's time goes onto the wire (and into logs), so it must not be the moment the
    // test happened to run.
    const timespec times[2] = {{static_cast<time_t>(file_time), 0}, {static_cast<time_t>(file_time), 0}};
    // The stream's scope has closed by now; a write flushed after this call would set the time to
    // the present again.
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
      throw std::runtime_error("simulator: cannot set the time of " + path.string());
    }
  }
}

// The disk faults of an end, with its spared paths made absolute.
DiskFaults disk_faults_in(const EndSetup& setup, const std::string& dir) {
  DiskFaults d = setup.disk;
  for (std::string& p : d.spared) {
    // With dir /tmp/x, "log.txt" becomes "/tmp/x/log.txt", while a path that starts with a slash
    // stays as it is.
    if (p.empty() || p[0] != '/') p = dir + "/" + p;
  }
  return d;
}

// The disk's faults are drawn by a generator of their own, so the line draws the same with
// and without them.
constexpr uint64_t kDiskSalt = 0xD15C'FA17'0000'0000ull;

// The text is shown by summary and also hashed into the name of the run's record, so changing its
// wording renames the records. snprintf cuts it at 199 characters.
std::string describe_setup(const Scenario& s) {
  char text[200];
  std::snprintf(text, sizeof text, "seed=%llu bps=%d latency=%u ms quantum=%u ms limit=%u ms buffers A %u/%u B %u/%u",
                static_cast<unsigned long long>(s.seed), s.line.bps, s.line.latency_ms, s.quantum_ms, s.limit_ms,
                s.line.a.tx_buffer, s.line.a.rx_buffer, s.line.b.tx_buffer, s.line.b.rx_buffer);
  return text;
}

// Everything one end runs on.
struct EndWorld {
  // The end's index goes into the disk seed, so the two ends get different seeds from the same
  // scenario.
  EndWorld(Scheduler& scheduler, SimLine& line, End e, const EndSetup& setup, const std::string& dir, uint64_t seed)
      : environment(setup.env, dir, setup.program_path, setup.free_memory),
        keyboard(scheduler, e, setup.keys, setup.keyboard),
        console(setup.console),
        clock(scheduler, e),
        files(setup.inner_files != nullptr ? *setup.inner_files : real_files, disk_faults_in(setup, dir), seed ^ kDiskSalt ^ static_cast<uint64_t>(index_of(e)),
              [&scheduler] { return scheduler.now_ms(); }),
        platform{line.port(e), clock, keyboard, console, environment, files} {}
  // Members are constructed in the order declared here: real_files must come before files, and
  // platform last, because their initialisers use the members above them.
  SimEnvironment environment;
  ScriptedKeyboard keyboard;
  SimConsole console;
  VirtualClock clock;
  PosixFileSystem real_files;
  SimFileSystem files;
  Platform platform;
};

}  // namespace

Program session_program() {
  // TANDRO_SIM_ARGS (blank-separated words) goes after the command line of every end that
  // has one: how scripts/trace-compare runs the whole suite with, say, -NE at every end.
  std::vector<std::string> extra;
  // Read once, when the program is made; the lambda keeps its own copy of the words for every
  // later call.
  if (const char* words = std::getenv("TANDRO_SIM_ARGS")) {
    std::istringstream in(words);
    for (std::string w; in >> w;) extra.push_back(w);
  }
  return [extra](Platform& platform, const std::vector<std::string>& words) {
    Session session(platform);
    // words[0] is the program's path, so a single word means no arguments and nothing is added.
    // With -NE as the extra word, {"tandro", "-P1"} runs as {"tandro", "-P1", "-NE"}.
    if (extra.empty() || words.size() <= 1) return session.run(words);
    std::vector<std::string> all = words;
    all.insert(all.end(), extra.begin(), extra.end());
    return session.run(all);
  };
}

// Reads the disk at the time of the call. A temporary directory lasts only while a Result holds
// its TempDir, so a copied EndResult alone doesn't keep the file. A file that cannot be opened
// gives nothing, an empty one an empty string.
std::optional<std::string> EndResult::file(const std::string& name) const {
  std::ifstream in(fs::path(dir) / name, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Result run(const Scenario& scenario) {
  const Program program = session_program();
  return run(scenario, program, program);
}

Result run(const Scenario& scenario, const Program& program_a, const Program& program_b) {
  Result result;
  result.seed = scenario.seed;
  result.setup = describe_setup(scenario);

  Scheduler scheduler(scenario.quantum_ms);
  SimLine line(scenario.line, scenario.seed);
  line.attach(&scheduler);

  std::unique_ptr<EndWorld> worlds[2];
  for (End e : {End::a, End::b}) {
    const EndSetup& setup = scenario.end(e);
    std::string dir = setup.dir;
    if (dir.empty()) {
      // The path is copied before temp is moved into the result. From then on the result owns the
      // directory, so it is also released if a later step throws.
      auto temp = make_temp_dir(e, scenario.keep_dirs);
      dir = temp->path;
      result.temp_dirs.push_back(std::move(temp));
    } else {
      fs::create_directories(dir);
    }
    write_files(dir, setup.files, setup.file_time);
    result.end(e).dir = dir;
    worlds[index_of(e)] = std::make_unique<EndWorld>(scheduler, line, e, setup, dir, scenario.seed);
  }

  bool stopping = false;
  // Summed in 64 bits so that it cannot wrap: a limit of 4000000000 with a grace of 500000000
  // would overflow 32 bits. The defaults give 3900000 ms.
  const uint64_t halt_ms = static_cast<uint64_t>(scenario.limit_ms) + scenario.grace_ms;
  // Called inside the yield of the end that moved time on, and on its thread. After halt that same
  // yield throws SimHalted, and the other end throws when it gets the baton back.
  scheduler.on_advance([&](uint32_t now_ms) {
    line.step_to(now_ms);
    // stopping makes this happen once. The else below puts the halt at least one quantum later,
    // even with a grace of 0, so the ends get a turn to see the lost carrier and the keys.
    if (!stopping && now_ms >= scenario.limit_ms) {
      stopping = true;
      result.limit_reached = true;
      line.drop_carrier();
      for (auto& w : worlds) w->keyboard.press(control_x_abort(now_ms));
    } else if (stopping && now_ms >= halt_ms) {
      scheduler.halt();
    }
  });

  auto body = [&](End e, const Program& program) {
    EndResult& er = result.end(e);
    try {
      er.code = program(worlds[index_of(e)]->platform, scenario.end(e).args);
      er.finished = true;
    } catch (const SimHalted&) {
      throw;
    } catch (const std::exception& error) {
      // Kept as text instead of rethrown, so one failing end doesn't make scheduler.run throw and
      // lose the result.
      er.error = error.what();
    } catch (...) {
      er.error = "an exception that is not a std::exception";
    }
    er.end_ms = scheduler.now_ms();
    // Reached after an exception too, so a failed end also hangs up on its peer; a halted one does
    // not.
    if (scenario.end(e).hang_up_on_exit) line.hang_up_when_drained(e);
  };
  scheduler.run([&] { body(End::a, program_a); }, [&] { body(End::b, program_b); });

  result.end_ms = scheduler.now_ms();
  for (End e : {End::a, End::b}) {
    EndResult& er = result.end(e);
    EndWorld& w = *worlds[index_of(e)];
    // SimHalted passes through body without setting either field or the end time, so the end of
    // the run stands in for it.
    er.halted = !er.finished && er.error.empty();
    if (er.halted) er.end_ms = result.end_ms;
    er.console = w.console;
    er.interrupts_ignored = w.environment.interrupts_ignored();
    er.device = line.device(e);
    er.keys_read = w.keyboard.keys_read();
    er.disk_faults = w.files.faults();
    er.file_events = w.files.events();
  }
  result.a_to_b = DirectionResult{line.take_trace(End::a), line.counters(End::a)};
  result.b_to_a = DirectionResult{line.take_trace(End::b), line.counters(End::b)};
  result.faults = line.faults();
  // Comes last because the record reads the finished result: consoles, exit codes and both traces.
  record_run(scenario, result);
  return result;
}

std::string Result::summary() const {
  std::ostringstream out;
  out << "simulated run: " << setup << "; ended at " << end_ms << " ms" << (limit_reached ? " (limit reached)" : "")
      << "\n";
  for (End e : {End::a, End::b}) {
    const EndResult& er = end(e);
    out << "  end " << end_name(e) << ": ";
    if (er.finished) {
      out << "exit code " << er.code << " at " << er.end_ms << " ms";
    } else if (er.halted) {
      out << "halted";
    } else {
      out << "failed: " << er.error;
    }
    out << ", dir " << er.dir << "\n";
  }
  for (End e : {End::a, End::b}) {
    const DirectionCounters& c = from(e).counters;
    out << "  " << dir_name(dir_from(e)) << ": put " << c.put << ", on wire " << c.on_wire << ", kept " << c.kept
        << ", overrun " << c.overrun << ", flow " << c.flow << ", frames " << c.frames << " (damaged "
        << c.damaged_frames << "), faults " << c.faults << "\n";
  }
  constexpr size_t kShown = 20;
  // With 23 faults this prints the first 20 and then "... 3 more faults".
  for (size_t i = 0; i < faults.size() && i < kShown; ++i) out << "  fault " << describe(faults[i]) << "\n";
  if (faults.size() > kShown) out << "  ... " << faults.size() - kShown << " more faults\n";
  return out.str();
}

}  // namespace tandro::sim
