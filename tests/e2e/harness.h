// End-to-end harness: real processes over real lines.
//
// A test builds a `TempDir`, starts the `nullmodem` line emulator (which makes two ptys and
// relays between them at a set speed, with optional latency, noise and a hang-up) and runs
// the real tandro binary at each end, each `TandroEnd` in a directory of its own with an
// outbox of files to send and an inbox that receives. Every child runs in its own session
// (so no end can reach the terminal the tests run from), with stdin from /dev/null, stdout
// and stderr captured to a file, a clean environment and a time limit: a child still
// running at its limit is killed and reported as timed out, never waited on for ever, and a
// child dies with the test process however that ends. A `PtyPeer` is a test's own hands on
// a pty, for checking the line emulator by itself.
//
// Nothing here measures speed. Limits are generous and only stop runaway processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tandro::e2e {

using Millis = std::chrono::milliseconds;
namespace fs = std::filesystem;

// Paths of the binaries under test, from the build.
const char* tandro_binary();
const char* nullmodem_binary();

// How a child process ended.
struct ExitStatus {
  bool exited = false;     // ended by exit; `code` holds its status
  int code = -1;
  int signal = 0;          // ended by this signal
  bool timed_out = false;  // the harness killed it at its time limit
  std::string describe() const;
};

class ChildProcess {
 public:
  struct Launch {
    std::vector<std::string> argv;
    fs::path cwd;                  // empty: the test's own
    fs::path output;               // stdout and stderr; empty: /dev/null
    std::vector<std::string> env;  // the whole environment
    // When set, the child's standard input and output, as a BBS hands a door program the
    // caller's line; only stderr then goes to `output`.
    int line_fd = -1;
    // When set, handed to the child as descriptor 3 (a door's socket from a BBS).
    int fd3 = -1;
  };

  ChildProcess() = default;
  ~ChildProcess();  // a child still running is killed and reaped
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool start(const Launch& launch, std::string* error);
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running();
  void send_signal(int signal);
  // Waits for the end, at most `limit`; at the limit the child is killed (SIGKILL).
  ExitStatus wait(Millis limit);
  // CPU time (user + system) the running child has used so far, from /proc.
  std::optional<double> cpu_seconds() const;

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// A fresh directory, removed with everything in it at the end (kept, and its path printed,
// when TANDRO_E2E_KEEP is set in the environment).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& contents);
// `size` bytes from a fixed generator, the same for the same seed.
std::string random_bytes(size_t size, uint64_t seed);
// Polls `predicate` every `interval` until it holds or `limit` passes.
template <typename Predicate>
bool wait_until(Predicate predicate, Millis limit, Millis interval = Millis(10));

struct LineSettings {
  int64_t bps = 38400;
  int64_t latency_ms = 0;
  uint64_t seed = 1;
  int64_t bit_error_rate = 0;
  int64_t drop = 0;
  int64_t hangup_after_ms = 0;
  int64_t max_seconds = 600;  // a backstop: tests stop the emulator themselves
  bool record = false;        // keep what each end sent (Nullmodem::sent_by_a, sent_by_b)
};

class Nullmodem {
 public:
  // Starts the emulator with its files in `dir` and waits for the two pty names.
  bool start(const LineSettings& settings, const fs::path& dir, std::string* error);
  const std::string& pty_a() const { return pty_a_; }
  const std::string& pty_b() const { return pty_b_; }
  // Asks it to stop (SIGTERM) and waits.
  ExitStatus stop(Millis limit = Millis(5000));
  // Waits for it to end by itself.
  ExitStatus wait(Millis limit) { return process_.wait(limit); }
  ChildProcess& process() { return process_; }
  // Its messages: the names and, once it has ended, its byte counts.
  std::string output() const { return read_file(output_); }
  // Once it has ended: the bytes its noise changed or dropped, both directions together.
  uint64_t damaged_bytes() const;
  // With `record`: every byte A (or B) has written to its end so far.
  std::string sent_by_a() const { return read_file(record_prefix_.string() + ".ab"); }
  std::string sent_by_b() const { return read_file(record_prefix_.string() + ".ba"); }

 private:
  ChildProcess process_;
  fs::path output_;
  fs::path record_prefix_;
  std::string pty_a_;
  std::string pty_b_;
};

// A test's own end of a pty: opened raw and non-blocking, without becoming a controlling
// terminal.
class PtyPeer {
 public:
  explicit PtyPeer(const std::string& device);
  ~PtyPeer();
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Writes as much of `data` as the line takes without blocking; returns the count.
  size_t write_some(const std::string& data);
  // Keeps writing `data` for `period` (or until all is written), as fast as the line takes
  // it; returns the count written.
  size_t write_for(const std::string& data, Millis period);
  // Reads until `count` bytes have come or `limit` passes.
  std::string read_exactly(size_t count, Millis limit);
  // Reads until nothing more has come for `quiet`, at most `limit` in all.
  std::string read_until_quiet(Millis quiet, Millis limit);
  // True when the line hangs up (end of file, EIO or POLLHUP) within `limit`.
  bool wait_hangup(Millis limit);

 private:
  int fd_ = -1;
};

// Writes `to_a_b` into `a` and `to_b_a` into `b` at the same time while reading both
// sides, until everything has come through or `limit` passes. Returns what `b` and `a`
// received, in that order.
std::pair<std::string, std::string> exchange(PtyPeer& a, PtyPeer& b, const std::string& to_a_b,
                                             const std::string& to_b_a, Millis limit);

// What one run of tandro left behind.
struct EndResult {
  ExitStatus status;
  std::string output;                          // stdout and stderr
  std::map<std::string, std::string> received;  // inbox: file name -> contents
  std::string log;                             // the transfer log, empty when none
};

// One end of a tandro run, in `root`/`name`: the working directory, holding `outbox/`
// (files to send, passed by absolute path after the arguments), `inbox/` (the download
// directory, -U) and `transfer.log` (-LF).
class TandroEnd {
 public:
  TandroEnd(const fs::path& root, const std::string& name);
  const std::string& name() const { return name_; }
  const fs::path& dir() const { return dir_; }
  fs::path outbox() const { return dir_ / "outbox"; }
  fs::path inbox() const { return dir_ / "inbox"; }
  fs::path log_path() const { return dir_ / "transfer.log"; }
  // Puts a file into the outbox; every outbox file is sent.
  void add_file(const std::string& name, const std::string& contents);
  std::map<std::string, std::string> outbox_files() const;

  // Starts tandro with `args`, then -U and -LF, then the outbox files; with `line_fd` as its
  // standard input and output when one is given.
  bool start(const std::vector<std::string>& args, std::string* error, int line_fd = -1, int fd3 = -1);
  void send_signal(int signal) { process_.send_signal(signal); }
  std::string output() const { return read_file(output_path()); }
  // Waits until `text` shows in the output, the process ends, or `limit` passes.
  bool wait_for_output(const std::string& text, Millis limit);
  // Waits for the end (killing the process at `limit`) and collects what it left.
  EndResult finish(Millis limit);
  ChildProcess& process() { return process_; }

 private:
  fs::path output_path() const { return dir_ / "output.txt"; }

  std::string name_;
  fs::path dir_;
  ChildProcess process_;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();
// True once something listens on 127.0.0.1:`port` (read from /proc/net/tcp, so that the
// check itself takes no connection away), within `limit`; gives up early when `listener`
// has ended.
bool wait_for_listener(int port, ChildProcess& listener, Millis limit);

// Banner text without its last character (an alpha: the byte E0h or its UTF-8 form).
inline constexpr const char* kBannerStart = "FOSSIL Tandro v1.13";

template <typename Predicate>
bool wait_until(Predicate predicate, Millis limit, Millis interval) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace tandro::e2e
