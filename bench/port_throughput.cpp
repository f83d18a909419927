// Throughput of the real serial driver, one byte per call as the program moves them.
//
// Sending: bytes are offered one `put` at a time, retrying while the ring is full, with no
// throttle; a reader thread drains the other side. Receiving: a writer thread fills the
// other side and the bytes are taken one `get` at a time. Both run through a pty pair and
// through a socket pair. Prints MB/s for each; it measures, it does not judge.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/link_identity.h"
#include "platform/posix_serial.h"

namespace {

constexpr size_t kBytes = 64u << 20;

using Clock = std::chrono::steady_clock;

struct Line {
  std::string device;
  int peer = -1;  // the other side, for the helper thread
  int keep = -1;  // a descriptor to close afterwards
};

Line make_pty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  grantpt(master);
  unlockpt(master);
  return {ptsname(master), master, -1};
}

Line make_socketpair() {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  return {"fd:" + std::to_string(fds[0]), fds[1], fds[0]};
}

double megabytes_per_second(size_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

double bench_send(Line line) {
  tandro::LinkIdentity link;
  tandro::PosixSerialDriver driver(link);
  std::string reason;
  if (!driver.open(line.device, &reason)) {
    std::fprintf(stderr, "open %s: %s\n", line.device.c_str(), reason.c_str());
    return 0;
  }
  std::atomic<size_t> drained{0};
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    while (drained < kBytes) {
      const ssize_t n = read(line.peer, buffer.data(), buffer.size());
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  });
  const Clock::time_point start = Clock::now();
  uint8_t value = 0;
  for (size_t i = 0; i < kBytes; ++i) {
    while (!driver.put(value)) {
    }
    ++value;
  }
  while (drained < kBytes) {
    driver.tx_pending();
    pollfd p{-1, 0, 0};
    poll(&p, 0, 0);
  }
  const Clock::duration elapsed = Clock::now() - start;
  reader.join();
  driver.close();
  return megabytes_per_second(kBytes, elapsed);
}

double bench_receive(Line line) {
  tandro::LinkIdentity link;
  tandro::PosixSerialDriver driver(link);
  std::string reason;
  if (!driver.open(line.device, &reason)) {
    std::fprintf(stderr, "open %s: %s\n", line.device.c_str(), reason.c_str());
    return 0;
  }
  std::thread writer([&] {
    std::vector<char> buffer(1 << 16, 'x');
    size_t sent = 0;
    while (sent < kBytes) {
      const ssize_t n = write(line.peer, buffer.data(), std::min(buffer.size(), kBytes - sent));
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });
  const Clock::time_point start = Clock::now();
  size_t received = 0;
  while (received < kBytes) {
    if (driver.get()) {
      ++received;
    } else {
      // What a waiting loop does when nothing is there: look again after a moment.
      pollfd p{-1, 0, 0};
      poll(&p, 0, 0);
    }
  }
  const Clock::duration elapsed = Clock::now() - start;
  writer.join();
  driver.close();
  return megabytes_per_second(kBytes, elapsed);
}

void report(const char* what, Line (*make)()) {
  Line send_line = make();
  const double send = bench_send(send_line);
  ::close(send_line.peer);
  if (send_line.keep >= 0) ::close(send_line.keep);
  Line receive_line = make();
  const double receive = bench_receive(receive_line);
  ::close(receive_line.peer);
  if (receive_line.keep >= 0) ::close(receive_line.keep);
  std::printf("%-12s put: %8.1f MB/s   get: %8.1f MB/s   (%zu MiB each way, one byte per call)\n", what,
              send, receive, kBytes >> 20);
}

}  // namespace

int main() {
  report("pty pair", make_pty);
  report("socket pair", make_socketpair);
  return 0;
}
