/*
 * Runs the real programs as child processes and gives tests the means to connect, watch and end
 * them. ChildProcess does the forking and reaping, and both Nullmodem and TandroEnd run their
 * program through it. Nullmodem starts first, because the pty names it reads back go into the
 * arguments of the ends; a PtyPeer can instead let the test itself speak on a pty. Program output
 * goes to files that are read again on each look, so waiting for text means polling.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tandro::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A deadline already past gives 0, not a negative number, which poll() would take as no time
// limit. The upper bound keeps the cast to int in range.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// The environment every child gets: nothing from the test's own (no DSZLOG, no TANDRO_COMn,
// no configuration search along the developer's PATH beyond the system directories).
std::vector<std::string> clean_environment(const fs::path& home) {
  return {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + home.string(), "LANG=C.UTF-8",
          "TERM=dumb"};
}

// The pointers lead into `words`, which must outlive the result and stay unchanged. The null at
// the end is what execve() needs to find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

// Raw mode turns off echo, line editing and newline translation, so the bytes of a test pass as
// they are. A descriptor that is no terminal is left alone.
void set_raw(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) return;
  cfmakeraw(&modes);
  tcsetattr(fd, TCSANOW, &modes);
}

}  // namespace

const char* tandro_binary() { return TANDRO_BINARY; }
const char* nullmodem_binary() { return NULLMODEM_BINARY; }

std::string ExitStatus::describe() const {
  std::string text;
  if (exited) text = "exit code " + std::to_string(code);
  else if (signal != 0) text = "killed by signal " + std::to_string(signal);
  else text = "not ended";
  if (timed_out) text += " (still running at its time limit)";
  return text;
}

// Once `status_` is set the child has been waited for and its number may belong to another
// process, so only an uncollected child is killed. The blocking reap leaves no zombie.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    reap(true);
  }
}

// Returns once the report pipe has closed or delivered an error, so a program that cannot be
// executed is reported here with its errno text, not later as a puzzling exit code.
bool ChildProcess::start(const Launch& launch, std::string* error) {
  // Everything the child needs is prepared before the fork: after it, only calls that are
  // safe in a forked child are made.
  std::vector<std::string> argv = launch.argv;
  std::vector<std::string> env = launch.env;
  std::vector<char*> c_argv = c_strings(argv);
  std::vector<char*> c_env = c_strings(env);
  const std::string output = launch.output.empty() ? "/dev/null" : launch.output.string();
  const std::string cwd = launch.cwd.string();
  // Taken before the fork, for the child to compare with its own parent.
  const pid_t parent = getpid();

  // The child reports a failed exec through this pipe, which closes itself on success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (pid == 0) {
    // Dies with the test, however the test ends, so no end outlives a crashed or killed run.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl call. If the test ended
    // between the fork and that call, the child already has another parent and leaves by itself.
    if (getppid() != parent) _exit(127);
    // A session of its own: no controlling terminal, so no child can touch the terminal the
    // tests run from.
    setsid();
    // The signal mask and ignored signals survive an exec. Without this reset, a SIGTERM or SIGINT
    // blocked or ignored in the test would not reach the program either.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int line = launch.line_fd;
    int failure = 0;
    // With a line descriptor, standard input and output are both the line and only standard error
    // reaches the output file. Without one, input is /dev/null and both output streams share the
    // file.
    if (in < 0 || out < 0 || dup2(line >= 0 ? line : in, 0) < 0 || dup2(line >= 0 ? line : out, 1) < 0 ||
        dup2(out, 2) < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) {
      failure = errno;
    } else {
      // No descriptor of the test (a pty end above all) may stay open in a child.
      close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
      // The call above only marks descriptors to close at the exec, so the report pipe still works
      // until then. Descriptor 3 has to lose that mark: dup2 makes a copy without it, but does
      // nothing when source and target are both 3, hence the fcntl.
      if (launch.fd3 >= 0 && (launch.fd3 == 3 ? fcntl(3, F_SETFD, 0) : dup2(launch.fd3, 3)) < 0) _exit(127);
      execve(c_argv[0], c_argv.data(), c_env.data());
      failure = errno;
    }
    // Reached only when the setup or the exec failed. _exit skips the exit handlers and stdio
    // buffers copied from the test, which would otherwise run or be flushed twice.
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  ::close(report[1]);
  // After a successful exec the read returns 0, as the last write end is closed; a failed one
  // delivers a whole errno. The parent's own write end must be closed before this, or the read
  // would never end.
  int failure = 0;
  ssize_t n;
  do {
    n = read(report[0], &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  pid_ = pid;
  status_.reset();
  if (n == static_cast<ssize_t>(sizeof failure)) {
    // The child is on its way out, so this wait is short, and it leaves nothing behind for the
    // destructor to kill.
    reap(true);
    *error = argv[0] + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

// True means there is nothing left to wait for, false that the child still runs, which only a
// non-blocking call can return. A child can be collected just once, so the result is kept in
// `status_` and later calls answer from it.
bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return true;
  if (status_) return true;
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ExitStatus s;
  if (r == pid_) {
    if (WIFEXITED(raw)) {
      s.exited = true;
      s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
      s.signal = WTERMSIG(raw);
    }
  }
  status_ = s;
  return true;
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

// Asking running() first collects a child that has ended, so no signal goes to a process number
// that is no longer its own.
void ChildProcess::send_signal(int signal) {
  if (running()) kill(pid_, signal);
}

// A child still running at the limit is killed and marked, so describe() gives "killed by signal 9
// (still running at its time limit)". Later calls return the same stored status at once.
ExitStatus ChildProcess::wait(Millis limit) {
  if (pid_ <= 0) return ExitStatus{};
  if (!wait_until([&] { return reap(false); }, limit)) {
    kill(pid_, SIGKILL);
    reap(true);
    status_->timed_out = true;
  }
  return *status_;
}

// The search is for the last parenthesis because the program name in this line may itself contain
// spaces and parentheses. Once the child has been collected its entry is gone, and the result is
// empty.
std::optional<double> ChildProcess::cpu_seconds() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // After the name: state, then fields 4..; utime and stime are fields 14 and 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::strtod(field.c_str(), nullptr);
  }
  // At 100 ticks per second, 150 user and 50 system ticks make 2 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/tandro-e2e-XXXXXX";
  // mkdtemp replaces the X's inside `pattern` itself, so the path is taken from it only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Being set is enough, even to an empty value.
  if (std::getenv("TANDRO_E2E_KEEP") != nullptr) {
    std::fprintf(stderr, "kept %s\n", path_.c_str());
    return;
  }
  // With an error code, remove_all reports a failure there instead of throwing out of a
  // destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty, which lets callers poll for one that does not exist
// yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// The bytes depend on the seed alone, so a failing run can be repeated. Two sizes with the same
// seed share their beginning; files that must differ need different seeds.
std::string random_bytes(size_t size, uint64_t seed) {
  std::string out(size, '\0');
  uint64_t state = seed;
  for (char& c : out) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    c = static_cast<char>((z ^ (z >> 31)) & 0xFF);
  }
  return out;
}

bool Nullmodem::start(const LineSettings& settings, const fs::path& dir, std::string* error) {
  output_ = dir / "nullmodem.out";
  const fs::path names = dir / "nullmodem.names";
  ChildProcess::Launch launch;
  launch.argv = {nullmodem_binary(),
               "--bps=" + std::to_string(settings.bps),
               "--latency-ms=" + std::to_string(settings.latency_ms),
               "--seed=" + std::to_string(settings.seed),
               "--bit-error-rate=" + std::to_string(settings.bit_error_rate),
               "--drop=" + std::to_string(settings.drop),
               "--hangup-after-ms=" + std::to_string(settings.hangup_after_ms),
               "--max-seconds=" + std::to_string(settings.max_seconds),
               "--names=" + names.string()};
  record_prefix_ = dir / "nullmodem.record";
  if (settings.record) launch.argv.push_back("--record=" + record_prefix_.string());
  launch.cwd = dir;
  launch.output = output_;
  launch.env = clean_environment(dir);
  if (!process_.start(launch, error)) return false;
  // The wait also ends when the process dies or the time is up, so the file is looked for once
  // more.
  if (!wait_until([&] { return fs::exists(names) || !process_.running(); }, Millis(5000)) ||
      !fs::exists(names)) {
    *error = "nullmodem gave no pty names: " + process_.wait(Millis(1000)).describe() + "\n" + output();
    return false;
  }
  std::istringstream lines(read_file(names));
  std::string tag;
  std::string device;
  while (lines >> tag >> device) {
    if (tag == "A") pty_a_ = device;
    if (tag == "B") pty_b_ = device;
  }
  if (pty_a_.empty() || pty_b_.empty()) {
    *error = "nullmodem names file unreadable: " + read_file(names);
    return false;
  }
  return true;
}

ExitStatus Nullmodem::stop(Millis limit) {
  // SIGTERM lets the process end by itself; wait() kills it if it has not done so by the limit.
  process_.send_signal(SIGTERM);
  return process_.wait(limit);
}

// Adds up both kinds of damage over every line of the output that matches in full: 3 changed and 2
// dropped on one line and 1 changed on another make 6.
uint64_t Nullmodem::damaged_bytes() const {
  std::istringstream lines(output());
  std::string line;
  uint64_t total = 0;
  while (std::getline(lines, line)) {
    unsigned long long in = 0, delivered = 0, changed = 0, dropped = 0;
    char direction[16];
    if (std::sscanf(line.c_str(), "nullmodem: %15s %llu bytes in, %llu delivered, %llu changed, %llu dropped",
                    direction, &in, &delivered, &changed, &dropped) == 5) {
      total += changed + dropped;
    }
  }
  return total;
}

PtyPeer::PtyPeer(const std::string& device) {
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK is what makes
  // a full or empty pty end a read or write instead of hanging it.
  fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ >= 0) set_raw(fd_);
}

PtyPeer::~PtyPeer() { close(); }

void PtyPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close harmless, such as the destructor's after an explicit one.
  fd_ = -1;
}

// Stops at the first write that would block or fails, so the count may be short; callers go on
// from there.
size_t PtyPeer::write_some(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return done;
}

// Returns how much the pty took within the period, which is less than the data when the other side
// reads slowly.
size_t PtyPeer::write_for(const std::string& data, Millis period) {
  const auto deadline = Clock::now() + period;
  size_t done = 0;
  while (done < data.size() && Clock::now() < deadline) {
    pollfd p{fd_, POLLOUT, 0};
    if (poll(&p, 1, remaining_ms(deadline)) <= 0) continue;
    done += write_some(data.substr(done, 4096));
  }
  return done;
}

// Asks for no more than is still missing, so later bytes stay in the pty for the next read. At the
// limit or a hangup it returns what has come so far.
std::string PtyPeer::read_exactly(size_t count, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string out;
  char buffer[4096];
  while (out.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return out;
}

// The quiet time starts again after each piece read. With 300 ms left to the limit and a quiet
// time of 1000, the wait is 300.
std::string PtyPeer::read_until_quiet(Millis quiet, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, std::min(remaining_ms(deadline), static_cast<int>(quiet.count()))) <= 0) break;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return out;
}

bool PtyPeer::wait_hangup(Millis limit) {
  const auto deadline = Clock::now() + limit;
  char buffer[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, remaining_ms(deadline));
    if (ready <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    // Pending input is read and dropped; left in place, it would make every poll return at once.
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

// Writes `to_a_b` into `a` and `to_b_a` into `b`, and returns what arrived at `b` first, then at
// `a`. Both directions move in one loop, so a full buffer one way cannot stall the other.
std::pair<std::string, std::string> exchange(PtyPeer& a, PtyPeer& b, const std::string& to_a_b,
                                             const std::string& to_b_a, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string at_b;
  std::string at_a;
  size_t sent_a = 0;
  size_t sent_b = 0;
  char buffer[4096];
  while ((at_b.size() < to_a_b.size() || at_a.size() < to_b_a.size()) && Clock::now() < deadline) {
    pollfd fds[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
    // Room to write is asked for only while data is left; otherwise poll would return at once each
    // time and the loop would spin.
    if (sent_a < to_a_b.size()) fds[0].events |= POLLOUT;
    if (sent_b < to_b_a.size()) fds[1].events |= POLLOUT;
    if (poll(fds, 2, std::min(remaining_ms(deadline), 100)) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLOUT) sent_a += a.write_some(to_a_b.substr(sent_a, 4096));
    if (fds[1].revents & POLLOUT) sent_b += b.write_some(to_b_a.substr(sent_b, 4096));
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(b.fd(), buffer, sizeof buffer);
      if (n > 0) at_b.append(buffer, static_cast<size_t>(n));
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(a.fd(), buffer, sizeof buffer);
      if (n > 0) at_a.append(buffer, static_cast<size_t>(n));
    }
  }
  return {at_b, at_a};
}

TandroEnd::TandroEnd(const fs::path& root, const std::string& name) : name_(name), dir_(root / name) {
  fs::create_directories(outbox());
  fs::create_directories(inbox());
}

// Files have to be added before start(), which puts those then in the outbox on the command line.
void TandroEnd::add_file(const std::string& name, const std::string& contents) {
  write_file(outbox() / name, contents);
}

namespace {

// A directory that cannot be read gives an empty map. Subdirectories are not entered.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) out[entry.path().filename().string()] = read_file(entry.path());
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> TandroEnd::outbox_files() const { return files_in(outbox()); }

bool TandroEnd::start(const std::vector<std::string>& args, std::string* error, int line_fd, int fd3) {
  ChildProcess::Launch launch;
  launch.argv.push_back(tandro_binary());
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.argv.push_back("-U" + inbox().string());
  launch.argv.push_back("-LF" + log_path().string());
  // The map is sorted, so the files are named in alphabetical order, whatever order they were
  // added in.
  for (const auto& [file, contents] : outbox_files()) launch.argv.push_back((outbox() / file).string());
  launch.cwd = dir_;
  launch.output = output_path();
  launch.env = clean_environment(dir_);
  launch.line_fd = line_fd;
  launch.fd3 = fd3;
  return process_.start(launch, error);
}

bool TandroEnd::wait_for_output(const std::string& text, Millis limit) {
  wait_until([&] { return output().find(text) != std::string::npos || !process_.running(); }, limit);
  // Looked at afresh, since the text may have been written just before the program ended.
  return output().find(text) != std::string::npos;
}

EndResult TandroEnd::finish(Millis limit) {
  EndResult result;
  // The wait comes first, so that output, inbox and log are read in their final state.
  result.status = process_.wait(limit);
  result.output = output();
  result.received = files_in(inbox());
  if (fs::exists(log_path())) result.log = read_file(log_path());
  return result;
}

int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, which getsockname then tells. The socket is closed
  // before the return, so that the program can bind the port; 0 means failure.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// Reads the kernel's socket tables instead of connecting, as a trial connection would itself reach
// the listener.
bool wait_for_listener(int port, ChildProcess& listener, Millis limit) {
  char wanted[8];
  // The tables give ports as four hex digits: 8080 becomes ":1F90", compared with the end of the
  // local address.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  auto listening = [&] {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::istringstream lines(read_file(table));
      std::string line;
      std::getline(lines, line);  // the heading
      while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
      }
    }
    return false;
  };
  wait_until([&] { return listening() || !listener.running(); }, limit, Millis(50));
  return listening();
}

}  // namespace tandro::e2e
