// The line emulator on its own: a test holds both pty ends.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

constexpr Millis kLimit(20000);

class NullmodemTest : public ::testing::Test {
 protected:
  void start(const LineSettings& settings) {
    std::string error;
    ASSERT_TRUE(line_.start(settings, dir_.path(), &error)) << error;
  }

  TempDir dir_;
  Nullmodem line_;
};

TEST_F(NullmodemTest, RelaysEveryByteValueBothWaysAtOnce) {
  LineSettings settings;
  settings.bps = 115200;
  start(settings);
  PtyPeer a(line_.pty_a());
  PtyPeer b(line_.pty_b());
  ASSERT_TRUE(a.is_open() && b.is_open());

  std::string all_values;
  for (int i = 0; i < 256; ++i) all_values.push_back(static_cast<char>(i));
  const std::string to_b = all_values + random_bytes(6000, 1) + all_values;
  const std::string to_a = random_bytes(5000, 2) + all_values;
  auto [at_b, at_a] = exchange(a, b, to_b, to_a, kLimit);
  EXPECT_EQ(at_b, to_b);
  EXPECT_EQ(at_a, to_a);
}

TEST_F(NullmodemTest, LatencyAndSlowLinesKeepTheContent) {
  LineSettings settings;
  settings.bps = 9600;
  settings.latency_ms = 150;
  start(settings);
  PtyPeer a(line_.pty_a());
  PtyPeer b(line_.pty_b());
  const std::string to_b = random_bytes(1500, 3);
  const std::string to_a = random_bytes(700, 4);
  auto [at_b, at_a] = exchange(a, b, to_b, to_a, kLimit);
  EXPECT_EQ(at_b, to_b);
  EXPECT_EQ(at_a, to_a);
}

// The emulator must not soak up what the sender writes: once its few KiB and the kernel's
// pty buffers are full, the writer's writes are taken only as fast as the line sends (in a
// second at 38400 bps, about 4 KiB). Then everything still arrives.
TEST_F(NullmodemTest, BackPressureReachesTheWriter) {
  LineSettings settings;
  settings.bps = 38400;
  start(settings);
  PtyPeer a(line_.pty_a());
  PtyPeer b(line_.pty_b());
  const std::string data = random_bytes(1 << 20, 5);
  const size_t taken = a.write_for(data, Millis(1000));
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, size_t{128} << 10) << "the line took far more than a serial port buffers";

  // The backlog drains in seconds; read it all.
  const std::string at_b = b.read_exactly(taken, Millis(120000));
  EXPECT_EQ(at_b, data.substr(0, taken));
}

TEST_F(NullmodemTest, HangUpReachesBothEndsAndEndsTheRun) {
  LineSettings settings;
  settings.hangup_after_ms = 300;
  start(settings);
  PtyPeer a(line_.pty_a());
  PtyPeer b(line_.pty_b());
  EXPECT_TRUE(a.wait_hangup(Millis(10000)));
  EXPECT_TRUE(b.wait_hangup(Millis(10000)));
  const ExitStatus status = line_.wait(Millis(10000));
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  // The device is gone: the name can no longer be opened.
  PtyPeer again(line_.pty_a());
  EXPECT_FALSE(again.is_open());
}

TEST_F(NullmodemTest, EndsWhenBothEndsHaveClosed) {
  start(LineSettings{});
  {
    PtyPeer a(line_.pty_a());
    PtyPeer b(line_.pty_b());
    auto [at_b, at_a] = exchange(a, b, "ping", "pong", kLimit);
    EXPECT_EQ(at_b, "ping");
    EXPECT_EQ(at_a, "pong");
  }
  const ExitStatus status = line_.wait(Millis(10000));
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  EXPECT_NE(line_.output().find("A->B 4 bytes in, 4 delivered"), std::string::npos) << line_.output();
}

// A closed slave makes its master report a hang-up on every poll; the emulator must neither
// spin on it nor lose the line when the slave is opened again.
TEST_F(NullmodemTest, OneEndClosedAndReopenedWithoutSpinning) {
  LineSettings settings;
  settings.bps = 0;
  start(settings);
  PtyPeer a(line_.pty_a());
  {
    PtyPeer b(line_.pty_b());
    auto [at_b, at_a] = exchange(a, b, "first", "", kLimit);
    EXPECT_EQ(at_b, "first");
  }
  const double cpu_before = line_.process().cpu_seconds().value_or(0);
  std::this_thread::sleep_for(Millis(1500));
  // Bytes for an end that nobody holds open are lost, as on a cable into a closed port.
  a.write_some("lost");
  std::this_thread::sleep_for(Millis(500));
  const double cpu_after = line_.process().cpu_seconds().value_or(0);
  EXPECT_LT(cpu_after - cpu_before, 0.5) << "the emulator is busy while one end is closed";
  EXPECT_TRUE(line_.process().running()) << "one end still open: the run must go on";

  PtyPeer b(line_.pty_b());
  ASSERT_TRUE(b.is_open());
  auto [at_b, at_a] = exchange(a, b, "second", "back", kLimit);
  EXPECT_EQ(at_b, "second");
  EXPECT_EQ(at_a, "back");
}

TEST_F(NullmodemTest, StopsOnSigterm) {
  start(LineSettings{});
  line_.process().send_signal(SIGTERM);
  const ExitStatus status = line_.wait(Millis(5000));
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
}

// Sends one block from A to B through a noisy line and returns what arrived.
std::string through_noise(const TempDir& dir, const std::string& sub, const LineSettings& settings,
                          const std::string& data) {
  const fs::path place = dir.path() / sub;
  fs::create_directories(place);
  Nullmodem line;
  std::string error;
  if (!line.start(settings, place, &error)) {
    ADD_FAILURE() << error;
    return {};
  }
  PtyPeer a(line.pty_a());
  PtyPeer b(line.pty_b());
  a.write_some(data);
  std::string at_b = b.read_until_quiet(Millis(500), kLimit);
  line.stop();
  return at_b;
}

TEST(NullmodemNoise, SameSeedSameDamageOtherSeedOtherDamage) {
  TempDir dir;
  const std::string data = random_bytes(3000, 6);
  LineSettings settings;
  settings.bps = 0;
  settings.bit_error_rate = 400;
  settings.drop = 300;
  settings.seed = 42;
  const std::string first = through_noise(dir, "1", settings, data);
  const std::string second = through_noise(dir, "2", settings, data);
  settings.seed = 43;
  const std::string other = through_noise(dir, "3", settings, data);

  EXPECT_EQ(first, second);
  EXPECT_NE(first, data);
  EXPECT_NE(first, other);
  // About 10 bytes of 3000 lost, about 60 changed: the line is damaged, not destroyed.
  EXPECT_LT(first.size(), data.size());
  EXPECT_GT(first.size(), data.size() * 9 / 10);
}

TEST(NullmodemNoise, NoNoiseWithoutRates) {
  TempDir dir;
  const std::string data = random_bytes(3000, 7);
  LineSettings settings;
  settings.bps = 0;
  settings.seed = 99;
  EXPECT_EQ(through_noise(dir, "1", settings, data), data);
}

struct CommandLineCase {
  std::vector<std::string> args;
  int exit_code;
  const char* output_contains;
};

TEST(NullmodemCommandLine, HelpAndBadOptions) {
  const CommandLineCase cases[] = {
      {{"--help"}, 0, "--bit-error-rate"},
      {{"--bps"}, 2, "--bps needs a value"},
      {{"--bps=fast"}, 2, "not a number"},
      {{"--drop", "-1"}, 2, "not a number"},
      {{"--colour"}, 2, "unknown option"},
      {{"--names="}, 2, "needs a file name"},
  };
  for (const CommandLineCase& c : cases) {
    TempDir dir;
    ChildProcess process;
    ChildProcess::Launch launch;
    launch.argv = {nullmodem_binary()};
    launch.argv.insert(launch.argv.end(), c.args.begin(), c.args.end());
    launch.output = dir.path() / "out";
    std::string error;
    ASSERT_TRUE(process.start(launch, &error)) << error;
    const ExitStatus status = process.wait(Millis(5000));
    const std::string output = read_file(launch.output);
    EXPECT_TRUE(status.exited && status.code == c.exit_code) << c.args[0] << ": " << status.describe();
    EXPECT_NE(output.find(c.output_contains), std::string::npos) << c.args[0] << ": " << output;
  }
}

}  // namespace
}  // namespace tandro::e2e
