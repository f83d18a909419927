// Throughput of the real serial driver, one byte per call as the program moves them.
//
// Sending: bytes are offered one `put` at a time, retrying while the ring is full, with no
// throttle; a reader thread drains the other side. Receiving: a writer thread fills the
// other side and the bytes are taken one `get` at a time. Both run through a pty pair and
// through a socket pair, and through a socket pair that speaks telnet (random bytes, so the
// cost of doubling FFh shows as the line bytes per data byte). Prints MB/s for each; it
// measures, it does not judge.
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
  bool telnet = false;
};

// What a telnet peer answers to our offers, so that data flows at once.
constexpr uint8_t kTelnetAgree[] = {0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x03};

uint8_t next_random(uint32_t& x) {
  x = x * 1664525u + 1013904223u;
  return static_cast<uint8_t>(x >> 24);
}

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

Line make_telnet_socketpair() {
  Line line = make_socketpair();
  line.device += "+telnet";
  line.telnet = true;
  if (write(line.peer, kTelnetAgree, sizeof kTelnetAgree) != static_cast<ssize_t>(sizeof kTelnetAgree)) line.peer = -1;
  return line;
}

double megabytes_per_second(size_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

double bench_send(Line line, double* line_per_data) {
  tandro::LinkIdentity link;
  tandro::PosixSerialDriver driver(link);
  std::string reason;
  if (!driver.open(line.device, &reason)) {
    std::fprintf(stderr, "open %s: %s\n", line.device.c_str(), reason.c_str());
    return 0;
  }
  std::atomic<size_t> drained{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    while (line.telnet ? !done.load() : drained < kBytes) {
      pollfd p{line.peer, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(line.peer, buffer.data(), buffer.size());
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  });
  const Clock::time_point start = Clock::now();
  uint32_t x = 1;
  for (size_t i = 0; i < kBytes; ++i) {
    const uint8_t value = next_random(x);
    while (!driver.put(value)) {
    }
  }
  while (line.telnet ? driver.tx_pending() != 0 : drained < kBytes) {
    driver.tx_pending();
    pollfd p{-1, 0, 0};
    poll(&p, 0, 0);
  }
  const Clock::duration elapsed = Clock::now() - start;
  if (line.telnet) {
    // What the kernel still holds is read before the count is taken.
    poll(nullptr, 0, 50);
    done = true;
  }
  reader.join();
  driver.close();
  *line_per_data = static_cast<double>(drained) / static_cast<double>(kBytes);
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
    // Random data, in the telnet form when the line speaks it.
    std::vector<char> buffer;
    uint32_t x = 2;
    size_t sent = 0;
    while (sent < kBytes) {
      buffer.clear();
      while (buffer.size() < (1 << 16) && sent < kBytes) {
        const uint8_t b = next_random(x);
        buffer.push_back(static_cast<char>(b));
        if (line.telnet && b == 0xFF) buffer.push_back(static_cast<char>(b));
        ++sent;
      }
      for (size_t at = 0; at < buffer.size();) {
        const ssize_t n = write(line.peer, buffer.data() + at, buffer.size() - at);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
      }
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
  double line_per_data = 0;
  const double send = bench_send(send_line, &line_per_data);
  ::close(send_line.peer);
  if (send_line.keep >= 0) ::close(send_line.keep);
  Line receive_line = make();
  const double receive = bench_receive(receive_line);
  ::close(receive_line.peer);
  if (receive_line.keep >= 0) ::close(receive_line.keep);
  std::printf("%-14s put: %8.1f MB/s   get: %8.1f MB/s   line bytes per data byte: %.5f   (%zu MiB random each way, one byte per call)\n",
              what, send, receive, line_per_data, kBytes >> 20);
}

}  // namespace

int main() {
  report("pty pair", make_pty);
  report("socket pair", make_socketpair);
  report("telnet socket", make_telnet_socketpair);
  return 0;
}
