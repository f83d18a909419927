// The real tick clock and its idle wait.
#include "platform/posix_clock.h"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line_console.h"
#include "platform/link_identity.h"
#include "platform/operator_console.h"
#include "platform/posix_serial.h"

namespace tandro {
namespace {

// A participant that reports progress on demand and counts the waits it was told of.
struct Probe : IdleParticipant {
  bool take_progress() override {
    const bool p = progress;
    progress = false;
    return p;
  }
  void before_wait() override { ++waits; }
  bool progress = false;
  int waits = 0;
};

TEST(PosixClock, CountsFromTheFirstTickAtEighteenPointTwoPerSecond) {
  PosixClock clock;
  const uint32_t first = clock.ticks_now();
  EXPECT_GE(first, kFirstTick);
  EXPECT_LE(first, kFirstTick + 1);
  // One idle with nothing moving waits for the next tick, and no longer than a few.
  Probe probe;
  clock.add_participant(probe);
  clock.idle();
  const uint32_t after = clock.ticks_now();
  EXPECT_GT(after, first);
  EXPECT_LT(after, first + 20);
}

TEST(PosixClock, WaitsOnlyWhenNothingMovedSinceTheLastIdle) {
  PosixClock clock;
  Probe probe;
  clock.add_participant(probe);
  probe.progress = true;
  clock.idle();
  EXPECT_EQ(probe.waits, 0);
  EXPECT_EQ(clock.waits(), 0u);
  clock.idle();
  EXPECT_EQ(probe.waits, 1);
  EXPECT_EQ(clock.waits(), 1u);
}

TEST(PosixClock, BytesArrivingOnTheLinkCountAsProgress) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  LinkIdentity link;
  PosixSerialDriver driver(link);
  std::string reason;
  ASSERT_TRUE(driver.open("fd:" + std::to_string(fds[0]), &reason)) << reason;
  PosixClock clock;
  clock.add_participant(driver);
  clock.idle();  // nothing yet
  EXPECT_EQ(clock.waits(), 1u);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  clock.idle();  // the pump of the idle pass takes the byte in
  EXPECT_EQ(clock.waits(), 1u);
  EXPECT_EQ(driver.rx_available(), 1u);
  // Bytes queued by the program are written out by the idle pass too.
  ASSERT_TRUE(driver.put('y'));
  clock.idle();
  char got = 0;
  EXPECT_EQ(read(fds[1], &got, 1), 1);
  EXPECT_EQ(got, 'y');
  driver.close();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PosixClock, ConsoleOutputIsWrittenBeforeEveryWait) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  LineConsole console(fds[1], false);
  ConsoleIdle console_idle(console);
  PosixClock clock;
  clock.add_participant(console_idle);
  console.write("Waiting for remote.");
  char buffer[64] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), -1) << "buffered until something writes it out";
  clock.idle();
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer - 1), 19);
  EXPECT_STREQ(buffer, "Waiting for remote.");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace tandro
