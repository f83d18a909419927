// What the full-screen display costs a transfer: two real tandro processes send each other a
// file over the nullmodem line emulator at 115200 bps, once in line mode (-NF) and once in
// full screen, and the efficiency of each direction (the receiver's cps figure from its
// transfer log over bps / 10) is printed for both, with the wall time of the run and the CPU
// time of each end.
//
// Each end runs on a pseudo-terminal of 80 x 25 of its own, as it would in a terminal window,
// so the two runs differ by the option alone. The bench reads and throws away what the ends
// draw, as a terminal would take it; it also notes whether frames were drawn at all, since
// the program falls back to line mode when it cannot open a full-screen console.
//
//   display_cost [bytes each way]      (default 524288)
//
// Prints figures; passes or fails nothing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr long kBps = 115200;
constexpr int kRunLimitSeconds = 600;

struct End {
  std::string name;
  fs::path dir;
  pid_t pid = -1;
  int master = -1;
  bool exited = false;
  int code = -1;
  double cpu_seconds = 0;
  std::string screen_bytes;  // the first bytes drawn, to see whether frames came up
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The cps figure of the first log line starting with `letter` ('H' received, 'h' sent).
long logged_cps(const fs::path& log, char letter) {
  std::istringstream lines(read_text(log));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != letter) continue;
    const size_t bps = line.find(" bps ");
    if (bps == std::string::npos) continue;
    return std::strtol(line.c_str() + bps + 5, nullptr, 10);
  }
  return 0;
}

struct Line {
  FILE* process = nullptr;
  std::string pty[2];
};

bool start_line(Line* line) {
  const std::string command =
      std::string(NULLMODEM_BINARY) + " --max-seconds " + std::to_string(kRunLimitSeconds) + " --bps " + std::to_string(kBps) + " 2>/dev/null";
  line->process = popen(command.c_str(), "r");
  if (line->process == nullptr) return false;
  char text[256];
  for (std::string& name : line->pty) {
    if (std::fgets(text, sizeof text, line->process) == nullptr) return false;
    const std::string entry(text);
    if (entry.size() < 3) return false;
    name = entry.substr(2, entry.find_last_not_of("\r\n") - 1);
  }
  return true;
}

// Starts tandro on a terminal of its own, in `end.dir`, sending outbox/file.bin.
bool start_end(End& end, const std::string& pty, bool full_screen) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  const std::string dir = end.dir.string();
  std::vector<std::string> words = {TANDRO_BINARY, "-P" + pty, "-U" + dir + "/inbox", "-LF" + dir + "/transfer.log"};
  if (!full_screen) words.push_back("-NF");
  words.push_back(dir + "/outbox/file.bin");
  end.pid = forkpty(&end.master, nullptr, nullptr, &size);
  if (end.pid < 0) return false;
  if (end.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const char* env[] = {"TERM=xterm-256color", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
    execve(argv[0], argv.data(), const_cast<char* const*>(env));
    _exit(127);
  }
  fcntl(end.master, F_SETFL, fcntl(end.master, F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads both terminals until both ends have ended (or the limit passes).
void run_until_done(End ends[2]) {
  const auto deadline = SteadyClock::now() + std::chrono::seconds(kRunLimitSeconds);
  char buffer[65536];
  while (!(ends[0].exited && ends[1].exited)) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = pollfd{ends[i].master, POLLIN, 0};
    poll(fds, 2, 50);
    for (int i = 0; i < 2; ++i) {
      End& e = ends[i];
      for (;;) {
        const ssize_t n = read(e.master, buffer, sizeof buffer);
        if (n <= 0) break;
        if (e.screen_bytes.size() < 65536) e.screen_bytes.append(buffer, static_cast<size_t>(n));
      }
      if (e.exited) continue;
      int status = 0;
      rusage usage{};
      if (wait4(e.pid, &status, WNOHANG, &usage) == e.pid) {
        e.exited = true;
        e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        e.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      }
    }
    if (SteadyClock::now() > deadline) {
      for (int i = 0; i < 2; ++i) {
        if (!ends[i].exited) kill(ends[i].pid, SIGKILL);
      }
    }
  }
}

struct Figures {
  bool ok = false;
  double efficiency[2] = {0, 0};  // A->B, B->A
  double wall_seconds = 0;
  double cpu[2] = {0, 0};
  bool frames = false;
  int codes[2] = {-1, -1};
};

Figures measure(size_t bytes, bool full_screen) {
  Figures f;
  char pattern[] = "/tmp/tandro-display-cost-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return f;
  const fs::path root = pattern;
  End ends[2];
  for (int i = 0; i < 2; ++i) {
    ends[i].name = i == 0 ? "a" : "b";
    ends[i].dir = root / ends[i].name;
    fs::create_directories(ends[i].dir / "outbox");
    fs::create_directories(ends[i].dir / "inbox");
    std::ofstream(ends[i].dir / "outbox" / "file.bin", std::ios::binary) << pattern_bytes(bytes, 7 + i);
  }
  Line line;
  if (!start_line(&line)) {
    std::fprintf(stderr, "cannot start %s\n", NULLMODEM_BINARY);
    if (line.process != nullptr) pclose(line.process);
    fs::remove_all(root);
    return f;
  }
  const auto start = SteadyClock::now();
  bool started = start_end(ends[0], line.pty[0], full_screen);
  usleep(300 * 1000);
  started = start_end(ends[1], line.pty[1], full_screen) && started;
  if (started) run_until_done(ends);
  f.wall_seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  pclose(line.process);

  const double line_cps = static_cast<double>(kBps) / 10.0;
  f.efficiency[0] = static_cast<double>(logged_cps(ends[1].dir / "transfer.log", 'H')) / line_cps;
  f.efficiency[1] = static_cast<double>(logged_cps(ends[0].dir / "transfer.log", 'H')) / line_cps;
  for (int i = 0; i < 2; ++i) {
    f.cpu[i] = ends[i].cpu_seconds;
    f.codes[i] = ends[i].code;
    // A top-left frame corner, as UTF-8 (U+2552) or as the terminal's line-drawing set.
    if (ends[i].screen_bytes.find("\xE2\x95\x92") != std::string::npos) f.frames = true;
    if (ends[i].master >= 0) close(ends[i].master);
  }
  f.ok = started && f.codes[0] == 0 && f.codes[1] == 0;
  fs::remove_all(root);
  return f;
}

void print_row(const char* mode, const Figures& f) {
  std::printf("%-12s A->B %6.2f %%  B->A %6.2f %%  wall %6.1f s  cpu A %5.2f s  B %5.2f s  exit %d/%d%s\n", mode,
              100 * f.efficiency[0], 100 * f.efficiency[1], f.wall_seconds, f.cpu[0], f.cpu[1], f.codes[0],
              f.codes[1], f.ok ? "" : "  (run failed)");
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bytes = argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 512 * 1024;
  std::printf("display cost: %zu bytes each way at %ld bps over the nullmodem, each end on an 80x25 terminal\n",
              bytes, kBps);
  std::printf("efficiency = receiver's logged cps / (bps / 10)\n");
  const Figures plain = measure(bytes, false);
  print_row("line (-NF)", plain);
  const Figures full = measure(bytes, true);
  print_row("full screen", full);
  if (!full.frames) std::printf("note: no frames were drawn in the full-screen run: the program ran in line mode\n");
  if (plain.ok && full.ok) {
    for (int d = 0; d < 2; ++d) {
      const double change =
          plain.efficiency[d] > 0 ? 100 * (full.efficiency[d] - plain.efficiency[d]) / plain.efficiency[d] : 0;
      std::printf("%s: full screen %+.2f %% against line mode\n", d == 0 ? "A->B" : "B->A", change);
    }
  }
  return 0;
}
