// Processor time of a loop waiting for a remote that says nothing.
//
// A driver is opened on a pty whose other side stays silent; a loop calls what a waiting
// loop calls on every pass (the idle wait, the receive count, the modem status) for 10
// seconds. Prints the share of one core it used and how often it woke; it measures, it does
// not judge.
#include <cstdio>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/link_identity.h"
#include "platform/posix_clock.h"
#include "platform/posix_serial.h"

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wall_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace

int main() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  grantpt(master);
  unlockpt(master);
  tandro::LinkIdentity link;
  tandro::PosixSerialDriver driver(link);
  std::string reason;
  if (!driver.open(ptsname(master), &reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }
  tandro::PosixClock clock;
  clock.add_participant(driver);

  constexpr double kRunSeconds = 10.0;
  const double wall_start = wall_seconds();
  const double cpu_start = cpu_seconds();
  uint64_t passes = 0;
  while (wall_seconds() - wall_start < kRunSeconds) {
    clock.idle();
    driver.rx_available();
    driver.status();
    clock.ticks_now();
    ++passes;
  }
  const double wall = wall_seconds() - wall_start;
  const double cpu = cpu_seconds() - cpu_start;
  std::printf("idle wait on a silent pty: %.2f%% of one core over %.1f s (%llu passes, %.1f waits/s)\n",
              100.0 * cpu / wall, wall, static_cast<unsigned long long>(passes),
              static_cast<double>(clock.waits()) / wall);
  driver.close();
  ::close(master);
  return 0;
}
