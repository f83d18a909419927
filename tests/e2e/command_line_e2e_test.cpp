// The program as a script or a caller sees it: for each command line, the exit code, what
// it writes to standard output and to standard error, and that nothing reaches the line.
// Then the same through real runs: files that did not move, an abort by Control-C (SIGINT)
// in the middle of a file, and speeds on a pty.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kQuickLimit(20000);
constexpr Millis kRunLimit(90000);

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Where the line is for one run: none, a socket on standard input and output (-Pstdio), or
// a socket on descriptor 3 (-Pfd:3).
enum class Line { kNone, kStdio, kFd3 };

struct Outcome {
  int code = -1;  // the exit code; -1 when it did not exit by itself within the limit
  std::string out;
  std::string err;
  std::string line;  // what arrived at the other end of the line
};

// Runs tandro once in `dir` with the clean environment plus `env`; stdin is /dev/null unless
// the line is there.
Outcome run_tandro(const fs::path& dir, const std::vector<std::string>& args, Line line,
                   const std::vector<std::string>& env = {}) {
  int pair[2] = {-1, -1};
  if (line != Line::kNone) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  }
  const fs::path out_path = dir / "stdout.txt";
  const fs::path err_path = dir / "stderr.txt";
  std::vector<std::string> words = {tandro_binary()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + dir.string(), "LANG=C.UTF-8",
                                          "TERM=dumb"};
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: nothing can reach the test's own
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(line == Line::kStdio ? pair[1] : null, 0);
    dup2(line == Line::kStdio ? pair[1] : out, 1);
    dup2(err, 2);
    if (line == Line::kFd3) dup2(pair[1], 3);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome o;
  if (line != Line::kNone) close(pair[1]);
  const auto deadline = std::chrono::steady_clock::now() + kQuickLimit;
  int status = 0;
  for (;;) {
    if (line != Line::kNone) {
      char buffer[4096];
      const ssize_t n = recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) o.line.append(buffer, static_cast<size_t>(n));
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(Millis(5));
  }
  if (line != Line::kNone) close(pair[0]);
  o.code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = read_file(out_path);
  o.err = read_file(err_path);
  return o;
}

size_t line_count(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(CommandLine, ExitCodesStreamsAndTheLine) {
  TempDir dir;
  write_file(dir.path() / "plain-file", "x");
  fs::create_directories(dir.path() / "inbox");
  const std::string closed_port = std::to_string(free_tcp_port());
  const std::string listen_port = std::to_string(free_tcp_port());
  struct Case {
    std::vector<std::string> args;
    Line line;
    std::vector<std::string> env;
    int code;
    std::string out;        // standard output starts with this ("" : is empty)
    std::string err;        // standard error is exactly this, or starts with it when it ends in "*"
  };
  const std::string try_help = "Try 'tandro --help' for the options, 'man tandro' for the manual.\n";
  const Case cases[] = {
      {{"--help"}, Line::kNone, {}, 0, "Usage: tandro [options]", ""},
      {{"-?"}, Line::kNone, {}, 0, "Usage: tandro [options]", ""},
      {{"-NF", "-h", "file.zip"}, Line::kNone, {}, 0, "Usage: tandro [options]", ""},
      {{"--version"}, Line::kNone, {}, 0, "tandro 1.13 (FOSSIL Tandro v1.13\xCE\xB1", ""},
      {{"-V"}, Line::kNone, {}, 0, "tandro 1.13 ", ""},
      // No arguments: the four pages, whole and unpaused for a file.
      {{}, Line::kNone, {}, 0, "\nFOSSIL Tandro v1.13\xCE\xB1 (12/21/26)\n\nError: No command line given\n", ""},
      {{"-Q"}, Line::kNone, {}, 1, "", "tandro: Bad option: -Q\n" + try_help},
      {{"--verbose"}, Line::kNone, {}, 1, "", "tandro: Bad option: --verbose\n" + try_help},
      {{"-S5000"}, Line::kNone, {}, 1, "", "tandro: Bad option: -S5000\n" + try_help},
      // The line on standard input and output: the message keeps off it, help goes where
      // errors go.
      {{"-Pstdio", "-Q"}, Line::kStdio, {}, 1, "", "tandro: Bad option: -Q\n" + try_help},
      {{"-Pstdio", "--help"}, Line::kStdio, {}, 0, "", "Usage: tandro [options]*"},
      {{"-Pfd:3", "-HZ"}, Line::kFd3, {}, 1, "", "tandro: Bad option: -HZ\n" + try_help},
      // The same with the line speaking telnet.
      {{"-Pstdio+telnet", "--help"}, Line::kStdio, {}, 0, "", "Usage: tandro [options]*"},
      {{"-Pfd:3+telnet", "-HZ"}, Line::kFd3, {}, 1, "", "tandro: Bad option: -HZ\n" + try_help},
      // Ports and devices: one line, the -P value, the device and the system's reason.
      {{"-P0"}, Line::kNone, {}, 1, "", "tandro: -P0: no such COM port (COM ports are 1 to 255;*"},
      {{"-P70000"}, Line::kNone, {}, 1, "", "tandro: -P70000: no such COM port*"},
      {{"-P/dev/nonexistent"}, Line::kNone, {}, 1, "", "tandro: -P/dev/nonexistent: No such file or directory\n"},
      {{"-P2"}, Line::kNone, {"TANDRO_COM2=/dev/nonexistent2"}, 1, "",
       "tandro: -P2 (/dev/nonexistent2): No such file or directory\n"},
      {{"-P/dev/null"}, Line::kNone, {}, 1, "", "tandro: -P/dev/null: not a terminal device*"},
      {{"-Ptcp:127.0.0.1:" + closed_port}, Line::kNone, {}, 1, "",
       "tandro: -Ptcp:127.0.0.1:" + closed_port + ": Connection refused\n"},
      {{"-Ptcp:nohost"}, Line::kNone, {}, 1, "", "tandro: -Ptcp:nohost: expected tcp:HOST:PORT*"},
      {{"-Ptelnet:127.0.0.1:" + closed_port}, Line::kNone, {}, 1, "",
       "tandro: -Ptelnet:127.0.0.1:" + closed_port + ": Connection refused\n"},
      // The download directory is checked before the port is opened (a listen would wait).
      {{"-Plisten:" + listen_port, "-Umissing"}, Line::kNone, {}, 1, "",
       "tandro: download directory (-U) 'missing': No such file or directory\n"},
      {{"-Plisten:" + listen_port, "-Uplain-file"}, Line::kNone, {}, 1, "",
       "tandro: download directory (-U) 'plain-file': Not a directory\n"},
      {{"-Pstdio", "-Umissing"}, Line::kStdio, {}, 1, "",
       "tandro: download directory (-U) 'missing': No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE("tandro " + shown);
    const Outcome o = run_tandro(dir.path(), c.args, c.line, c.env);
    EXPECT_EQ(o.code, c.code) << o.err;
    if (c.out.empty()) {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.out.rfind(c.out, 0), 0u) << o.out;
    }
    if (!c.err.empty() && c.err.back() == '*') {
      EXPECT_EQ(o.err.rfind(c.err.substr(0, c.err.size() - 1), 0), 0u) << o.err;
      EXPECT_LE(line_count(o.err), 24u);
    } else {
      EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(o.line, "") << "bytes reached the line";
    EXPECT_FALSE(contains(o.out + o.err, "FOSSIL driver not present"));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // No arguments: all four pages, no pause prompt, to standard output only.
  const Outcome pages = run_tandro(dir.path(), {}, Line::kNone);
  EXPECT_TRUE(contains(pages.out, "Examples:")) << pages.out;
  EXPECT_FALSE(contains(pages.out, "Press ENTER"));
  EXPECT_FALSE(contains(pages.out, "\r"));
}

// A run whose batch ends with a file left behind in each direction exits 3 at both ends,
// and standard error names what did not move.
TEST(CommandLine, SomeFileDidNotMoveIsExitCode3) {
  TempDir dir;
  Nullmodem line;
  std::string error;
  LineSettings settings;
  settings.bps = 115200;
  ASSERT_TRUE(line.start(settings, dir.path(), &error)) << error;
  TandroEnd a(dir.path(), "a"), b(dir.path(), "b");
  a.add_file("moves.txt", random_bytes(3000, 1));
  a.add_file("there.txt", random_bytes(2000, 2));
  b.add_file("back.txt", random_bytes(1000, 3));
  write_file(b.inbox() / "there.txt", "already here");  // refused without -O
  const std::string missing = (dir.path() / "a" / "missing.zip").string();
  ASSERT_TRUE(a.start({"-P" + line.pty_a(), "-NF", missing}, &error)) << error;
  std::this_thread::sleep_for(Millis(300));
  ASSERT_TRUE(b.start({"-P" + line.pty_b(), "-NF"}, &error)) << error;
  const EndResult ra = a.finish(kRunLimit);
  const EndResult rb = b.finish(kRunLimit);
  line.stop();
  EXPECT_TRUE(ra.status.exited && ra.status.code == 3) << ra.status.describe() << ra.output;
  EXPECT_TRUE(rb.status.exited && rb.status.code == 3) << rb.status.describe() << rb.output;
  EXPECT_TRUE(contains(ra.output, "tandro: not sent: " + missing + " (no such regular file)\n")) << ra.output;
  EXPECT_TRUE(contains(ra.output, "there.txt (skipped by the remote or incomplete)\n")) << ra.output;
  EXPECT_TRUE(contains(ra.output, "tandro: exit code 3: some file did not move\n")) << ra.output;
  EXPECT_TRUE(contains(rb.output, "tandro: not received: ")) << rb.output;
  EXPECT_TRUE(contains(rb.output, "there.txt (exists; -O allows overwriting)\n")) << rb.output;
  EXPECT_EQ(rb.received.at("moves.txt"), a.outbox_files().at("moves.txt"));
  EXPECT_EQ(ra.received.at("back.txt"), b.outbox_files().at("back.txt"));
}

// The log line of the file whose name ends `name`, without its CR LF; empty when none.
std::string log_line_of(const std::string& log, const std::string& name) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (contains(line, "/" + name + " 0")) return line;
    start = end + 2;
  }
  return {};
}

// Control-C (SIGINT) in the middle of a file aborts as four Control-X do: this end exits 1,
// the remote is told and exits 2 (each has moved a file before, so neither is "nothing
// moved"), and both logs have their line for the unfinished file.
TEST(CommandLine, SigintMidTransferAbortsBothEnds) {
  TempDir dir;
  Nullmodem line;
  std::string error;
  LineSettings settings;
  settings.bps = 19200;
  ASSERT_TRUE(line.start(settings, dir.path(), &error)) << error;
  TandroEnd a(dir.path(), "a"), b(dir.path(), "b");
  a.add_file("a-small.txt", random_bytes(1500, 5));
  a.add_file("big.bin", random_bytes(200000, 4));  // about 100 s at this speed
  b.add_file("back.txt", random_bytes(1200, 6));
  ASSERT_TRUE(a.start({"-P" + line.pty_a(), "-NF"}, &error)) << error;
  std::this_thread::sleep_for(Millis(300));
  ASSERT_TRUE(b.start({"-P" + line.pty_b(), "-NF"}, &error)) << error;
  ASSERT_TRUE(a.wait_for_output("1 file received.", Millis(30000))) << a.output();
  ASSERT_TRUE(b.wait_for_output("big.bin", Millis(30000))) << b.output();
  std::this_thread::sleep_for(Millis(1500));
  a.send_signal(SIGINT);
  const EndResult ra = a.finish(kRunLimit);
  const EndResult rb = b.finish(kRunLimit);
  line.stop();
  EXPECT_TRUE(ra.status.exited && ra.status.code == 1) << ra.status.describe() << ra.output;
  EXPECT_TRUE(rb.status.exited && rb.status.code == 2) << rb.status.describe() << rb.output;
  EXPECT_TRUE(contains(ra.output, "Control-X abort!")) << ra.output;
  EXPECT_TRUE(contains(ra.output, "Exit code = 1")) << ra.output;
  const std::string sent = log_line_of(ra.log, "big.bin");
  const std::string got = log_line_of(rb.log, "big.bin");
  EXPECT_EQ(sent.rfind("e ", 0), 0u) << ra.log;
  EXPECT_TRUE(sent.ends_with(" 0 1")) << ra.log;
  EXPECT_EQ(got.rfind("E ", 0), 0u) << rb.log;
  EXPECT_TRUE(got.ends_with(" 0 2")) << rb.log;
  EXPECT_EQ(log_line_of(rb.log, "a-small.txt").rfind("H ", 0), 0u) << rb.log;
  EXPECT_FALSE(fs::exists(b.inbox() / "big.bin"));  // no partial file without -K
}

// A pty takes speeds between the classic rates and up to 4000000; beyond that the speed is
// refused with the reason and the line keeps its own. SIGTERM before anything moved: 4.
TEST(CommandLine, SpeedsOnAPty) {
  struct Case {
    const char* speed;
    const char* shown;    // the port line
    const char* refusal;  // on standard error, or nullptr
  };
  const Case cases[] = {
      {"-B115200", "115200 bps", nullptr},
      {"-B250000", "250000 bps", nullptr},
      {"-B4000000", "4000000 bps", nullptr},
      {"-B5000000", "38400 bps", "tandro: Invalid COM speed: 5000000 (above 4000000 bps)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    TempDir dir;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    tcgetattr(slave, &t);
    cfsetspeed(&t, B38400);
    tcsetattr(slave, TCSANOW, &t);
    char name[64];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    TandroEnd a(dir.path(), "a");
    std::string error;
    ASSERT_TRUE(a.start({std::string("-P") + name, "-NF", c.speed}, &error)) << error;
    EXPECT_TRUE(a.wait_for_output(c.shown, Millis(20000))) << a.output();
    a.send_signal(SIGTERM);
    const EndResult r = a.finish(kQuickLimit);
    close(master);
    close(slave);
    EXPECT_TRUE(r.status.exited && r.status.code == 4) << r.status.describe() << r.output;
    EXPECT_TRUE(contains(r.output, std::string(": ") + c.shown)) << r.output;
    if (c.refusal != nullptr) {
      EXPECT_TRUE(contains(r.output, c.refusal)) << r.output;
    }
  }
}

}  // namespace
}  // namespace tandro::e2e
