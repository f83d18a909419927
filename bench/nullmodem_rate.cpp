// How closely the nullmodem line emulator keeps its set speed: data pushed through it one
// way and both ways at 9600, 38400 and 115200 bps, with the rate measured at the receiving
// end from the first byte to the last (so start-up and latency do not count). Prints a table;
// passes or fails nothing.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSecondsPerRun = 3.0;
constexpr int kBitsPerByte = 10;

struct Line {
  FILE* process = nullptr;
  std::string pty[2];
};

// Starts the emulator and reads its two pty names from its standard output.
bool start_line(long bps, Line* line) {
  const std::string command = std::string(NULLMODEM_BINARY) + " --max-seconds 60 --bps " +
                              std::to_string(bps) + " 2>/dev/null";
  line->process = popen(command.c_str(), "r");
  if (line->process == nullptr) return false;
  char text[256];
  for (std::string& name : line->pty) {
    if (std::fgets(text, sizeof text, line->process) == nullptr) return false;
    std::string entry(text);
    if (entry.size() < 3) return false;
    name = entry.substr(2, entry.find_last_not_of("\r\n") - 1);
  }
  return true;
}

int open_raw(const std::string& device) {
  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios modes{};
  tcgetattr(fd, &modes);
  cfmakeraw(&modes);
  tcsetattr(fd, TCSANOW, &modes);
  return fd;
}

struct Flow {
  size_t to_send = 0;
  size_t sent = 0;
  size_t received = 0;
  Clock::time_point first{};
  Clock::time_point last{};

  double measured_bps() const {
    const double seconds = std::chrono::duration<double>(last - first).count();
    return received > 1 && seconds > 0 ? static_cast<double>(received - 1) * kBitsPerByte / seconds : 0;
  }
};

// Pushes a few seconds of data from end A to end B and, when `both`, as much from B to A.
// flows[0] is A to B, flows[1] B to A.
bool measure(long bps, bool both, Flow flows[2]) {
  Line line;
  if (!start_line(bps, &line)) {
    std::fprintf(stderr, "cannot start %s\n", NULLMODEM_BINARY);
    if (line.process != nullptr) pclose(line.process);
    return false;
  }
  const int fd[2] = {open_raw(line.pty[0]), open_raw(line.pty[1])};
  const size_t bytes = static_cast<size_t>(static_cast<double>(bps) / kBitsPerByte * kSecondsPerRun);
  flows[0] = Flow{bytes};
  flows[1] = Flow{both ? bytes : 0};
  std::vector<char> data(bytes, 'U');
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  while ((flows[0].received < flows[0].to_send || flows[1].received < flows[1].to_send) &&
         Clock::now() < deadline) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) {
      fds[i] = pollfd{fd[i], POLLIN, 0};
      if (flows[i].sent < flows[i].to_send) fds[i].events |= POLLOUT;
    }
    if (poll(fds, 2, 100) < 0) break;
    for (int i = 0; i < 2; ++i) {
      Flow& out = flows[i];
      Flow& in = flows[1 - i];
      if (fds[i].revents & POLLOUT) {
        const ssize_t n = write(fd[i], data.data() + out.sent, out.to_send - out.sent);
        if (n > 0) out.sent += static_cast<size_t>(n);
      }
      if (fds[i].revents & POLLIN) {
        const ssize_t n = read(fd[i], buffer, sizeof buffer);
        if (n > 0) {
          const auto now = Clock::now();
          if (in.received == 0) in.first = now;
          in.last = now;
          in.received += static_cast<size_t>(n);
        }
      }
    }
  }
  for (int f : fd) if (f >= 0) close(f);
  pclose(line.process);  // the emulator ends once both ends are closed
  return true;
}

void print_row(long bps, const char* mode, const char* direction, const Flow& flow) {
  const double measured = flow.measured_bps();
  std::printf("%9ld  %-9s %-5s %8zu %13.0f %8.4f\n", bps, mode, direction, flow.received, measured,
              measured / static_cast<double>(bps));
}

}  // namespace

int main() {
  std::printf("nullmodem rate: %d bits per byte, measured from the first byte received to the last\n",
              kBitsPerByte);
  std::printf("%9s  %-9s %-5s %8s %13s %8s\n", "set bps", "mode", "dir", "bytes", "measured bps", "ratio");
  for (long bps : {9600L, 38400L, 115200L}) {
    Flow flows[2];
    if (measure(bps, false, flows)) print_row(bps, "one way", "A->B", flows[0]);
    if (measure(bps, true, flows)) {
      print_row(bps, "both ways", "A->B", flows[0]);
      print_row(bps, "both ways", "B->A", flows[1]);
    }
  }
  return 0;
}
