// How fast the simulator runs a busy full-duplex line: both ends push 1 MiB each way at
// 115200 bps (about 91 s of virtual time), once on a clean line and once on a noisy one.
// Prints virtual time, wall-clock time, CPU time and their ratio. With --sessions it runs
// two whole Sessions instead, each sending a 1 MiB file to the other.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/runner.h"

namespace {

using namespace tandro;
using namespace tandro::sim;

constexpr size_t kBytesEachWay = 1 << 20;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Keeps the driver's buffer full and reads whatever comes, until all is sent and received,
// or (on a line that loses bytes) until a second passes with nothing left to send and
// nothing arriving.
int pusher(Platform& p, const std::vector<std::string>&) {
  p.serial.set_flow_mask(kFlowCtsRts);
  size_t sent = 0, received = 0;
  uint32_t last_arrival = p.clock.ticks_now();
  while (sent < kBytesEachWay || received < kBytesEachWay) {
    while (sent < kBytesEachWay && p.serial.put(static_cast<uint8_t>(sent * 7))) ++sent;
    while (p.serial.get()) {
      ++received;
      last_arrival = p.clock.ticks_now();
    }
    if (!p.serial.status().carrier) break;
    if (sent == kBytesEachWay && p.serial.tx_pending() == 0 && p.clock.ticks_now() - last_arrival > 18) break;
    p.clock.idle();
  }
  return received == kBytesEachWay ? 0 : 1;
}

void report(const char* name, const Result& r, double real_s, double cpu_s) {
  const double virtual_s = static_cast<double>(r.end_ms) / 1000.0;
  std::printf("%-14s virtual %7.2f s  real %6.3f s  cpu %6.3f s  virtual/real %7.1fx  A>B %llu B>A %llu bytes  "
              "faults %zu  exit %d/%d%s\n",
              name, virtual_s, real_s, cpu_s, real_s > 0 ? virtual_s / real_s : 0.0,
              static_cast<unsigned long long>(r.a_to_b.counters.kept),
              static_cast<unsigned long long>(r.b_to_a.counters.kept), r.faults.size(), r.a.code, r.b.code,
              r.limit_reached ? "  (limit reached)" : "");
}

void measure(const char* name, const Scenario& s, bool sessions) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const Result r = sessions ? run(s) : run(s, pusher, pusher);
  const double cpu_s = cpu_seconds() - cpu_start;
  const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  report(name, r, real_s, cpu_s);
}

}  // namespace

int main(int argc, char** argv) {
  const bool sessions = argc > 1 && std::strcmp(argv[1], "--sessions") == 0;
  Scenario clean;
  clean.line.bps = 115200;
  clean.limit_ms = 300 * 1000;
  if (sessions) {
    std::string data(kBytesEachWay, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    clean.a.args = {"tandro", "-P1", "a.bin"};
    clean.a.files["a.bin"] = data;
    clean.b.args = {"tandro", "-P1", "b.bin"};
    clean.b.files["b.bin"] = data;
  }
  std::printf("sim_speed: %s, 1 MiB each way at 115200 bps\n", sessions ? "two Sessions" : "two pushers");
  measure("clean", clean, sessions);

  Scenario noisy = clean;
  for (Faults* f : {&noisy.line.a_to_b, &noisy.line.b_to_a}) {
    f->bit_error = one_in(100000);
    f->drop = one_in(200000);
  }
  measure("noisy", noisy, sessions);
  return 0;
}
