// Runs two ends over a simulated line, deterministically, in virtual time.
//
// A Scenario tells the story of a run: each end's command line (words[0] the program's
// path), environment, directory and the files in it, the keys its operator types and its
// console; the line (speed, latency, buffers, faults); a seed; and a limit of virtual time.
//
//   Scenario s;
//   s.a.args = {"tandro", "-P1", "hello.txt"};
//   s.a.files["hello.txt"] = "Hello";
//   s.b.args = {"tandro", "-P1"};
//   s.line.bps = 9600;
//   s.line.a_to_b.drop = one_in(10000);
//   Result r = run(s);
//   EXPECT_EQ(r.a.code, 0) << r.summary();
//   EXPECT_EQ(r.b.file("hello.txt"), "Hello");
//
// Each end runs a Program: by default a whole Session (`Session session(platform);
// session.run(words)`), or any callable with the same shape, which is how the simulator's
// own tests drive the line with small fake programs. Both start at virtual time 0 and run to
// their end. An end that has returned sends nothing more (what it had queued still drains);
// with `hang_up_on_exit` its peer then sees the carrier drop. When the limit is reached the
// run is stopped the way an operator would stop it: the carrier drops at both ends and both
// keyboards type four Control-X; the ends then get `grace_ms` to finish on their own, after
// which the simulator halts them by unwinding them out of their next yield. No thread is
// ever left behind.
//
// An end without a directory gets a fresh temporary one, removed when the last copy of the
// Result goes (unless `keep_dirs`). The same scenario gives byte-identical traces and
// transcripts on every run; when a program prints the absolute path of its directory, give
// the directories explicitly (emptied between runs) to keep that true as well. The files
// written for a scenario get a fixed modification time, since the time travels on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/line_config.h"
#include "sim/line_record.h"
#include "sim/scripted_keyboard.h"
#include "sim/sim_file_system.h"
#include "sim/sim_console.h"

namespace tandro::sim {

using Program = std::function<int(Platform& platform, const std::vector<std::string>& words)>;

// A whole Session as the program of an end.
Program session_program();

struct EndSetup {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string dir;                           // empty: a fresh temporary directory
  std::map<std::string, std::string> files;  // written into dir (paths relative to it) first
  int64_t file_time = 1700000000;            // their modification time, seconds since 1970
  std::vector<Key> keys;
  KeyboardPresence keyboard = KeyboardPresence::while_keys;
  ConsoleConfig console;
  std::string program_path;                  // what the environment reports; empty: unknown
  uint32_t free_memory = kMaxFreeMemory;
  bool hang_up_on_exit = false;
  // Faults of its disk; relative paths in `spared` are taken in its directory.
  DiskFaults disk;
  // The file system under the end's SimFileSystem (a twin that makes up some of its files,
  // say); null: the real one, in its directory. It must outlive the run.
  FileSystem* inner_files = nullptr;
};

struct Scenario {
  EndSetup a, b;
  LineConfig line;
  uint64_t seed = 1;
  uint32_t limit_ms = 60 * 60 * 1000;
  uint32_t grace_ms = 5 * 60 * 1000;
  uint32_t quantum_ms = 1;
  bool keep_dirs = false;

  EndSetup& end(End e) { return e == End::a ? a : b; }
  const EndSetup& end(End e) const { return e == End::a ? a : b; }
};

struct EndResult {
  int code = -1;
  bool finished = false;  // its program returned
  bool halted = false;    // unwound by the simulator after the grace time
  std::string error;      // what an exception that escaped the program said
  uint32_t end_ms = 0;    // virtual time at which it returned
  std::string dir;
  SimConsole console;
  bool interrupts_ignored = false;
  std::string device;     // what it opened
  uint64_t keys_read = 0;
  std::vector<DiskFaultRecord> disk_faults;  // in the order they struck
  std::vector<FileEvent> file_events;        // every open and close, in order

  // The contents of a file in the end's directory (a relative path), or nothing.
  std::optional<std::string> file(const std::string& name) const;
  // The console transcript as plain UTF-8 text.
  std::string text() const { return console.plain_text(); }
};

struct DirectionResult {
  LineTrace trace;
  DirectionCounters counters;
};

struct TempDir;

struct Result {
  EndResult a, b;
  DirectionResult a_to_b, b_to_a;
  FaultLog faults;
  bool limit_reached = false;
  uint32_t end_ms = 0;
  uint64_t seed = 0;
  std::string setup;  // the line and timing settings, for the summary
  // Keeps the temporary directories for as long as any copy of the result lives.
  std::vector<std::shared_ptr<const TempDir>> temp_dirs;

  EndResult& end(End e) { return e == End::a ? a : b; }
  const EndResult& end(End e) const { return e == End::a ? a : b; }
  const DirectionResult& from(End sender) const { return sender == End::a ? a_to_b : b_to_a; }
  // One paragraph: the seed and settings to reproduce the run, how each end ended, the
  // counters of each direction and the first faults.
  std::string summary() const;
};

Result run(const Scenario& scenario);
Result run(const Scenario& scenario, const Program& program_a, const Program& program_b);

}  // namespace tandro::sim
