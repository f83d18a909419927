// The real program, run twice (or once) over the line emulator and over TCP loopback. Each
// case checks outcomes only: exit codes, the closing lines, and received files byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "e2e/harness.h"

namespace tandro::e2e {
namespace {

// Limits only stop runaway runs; every case takes seconds.
constexpr Millis kStartLimit(10000);
constexpr Millis kRunLimit(90000);
// The second end starts a little after the first, as two operators would.
constexpr Millis kSecondEndDelay(300);

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The banner ends in the code-page 437 alpha, byte E0h; a UTF-8 console shows it as U+03B1.
bool shows_banner(const std::string& output) {
  return contains(output, std::string(kBannerStart) + "\xE0") ||
         contains(output, std::string(kBannerStart) + "\xCE\xB1");
}

std::string describe(const EndResult& r) {
  return r.status.describe() + "\n--- output ---\n" + r.output + "\n--------------";
}

class TandroRun : public ::testing::Test {
 protected:
  TandroRun() : a_(dir_.path(), "a"), b_(dir_.path(), "b") {}
  ~TandroRun() override {
    if (line_.process().running()) line_.stop();
  }

  void start_line(const LineSettings& settings) {
    std::string error;
    ASSERT_TRUE(line_.start(settings, dir_.path(), &error)) << error;
  }

  static void start_end(TandroEnd& end, std::vector<std::string> args) {
    std::string error;
    ASSERT_TRUE(end.start(args, &error)) << error;
  }

  // Starts A on pty A and, a moment later, B on pty B, both in line mode.
  void start_both_over_line(const std::vector<std::string>& extra_a = {},
                            const std::vector<std::string>& extra_b = {}) {
    std::vector<std::string> args_a = {"-P" + line_.pty_a(), "-NF"};
    std::vector<std::string> args_b = {"-P" + line_.pty_b(), "-NF"};
    args_a.insert(args_a.end(), extra_a.begin(), extra_a.end());
    args_b.insert(args_b.end(), extra_b.begin(), extra_b.end());
    start_end(a_, args_a);
    std::this_thread::sleep_for(kSecondEndDelay);
    start_end(b_, args_b);
  }

  // A listens on a free loopback port; B connects once the port is open.
  void start_both_over_tcp() {
    const int port = free_tcp_port();
    start_end(a_, {"-Plisten:" + std::to_string(port), "-NF"});
    ASSERT_TRUE(wait_for_listener(port, a_.process(), kStartLimit))
        << "A does not listen: " << describe(a_.finish(Millis(2000)));
    start_end(b_, {"-Ptcp:127.0.0.1:" + std::to_string(port), "-NF"});
  }

  TempDir dir_;
  Nullmodem line_;
  TandroEnd a_;
  TandroEnd b_;
};

// The end of a run in which nothing moved: both ends end with 4 and say so.
void expect_nothing_moved(const EndResult& r) {
  EXPECT_TRUE(r.status.exited && r.status.code == 4) << describe(r);
  EXPECT_TRUE(contains(r.output, "0 files transmitted.")) << describe(r);
  EXPECT_TRUE(contains(r.output, "Tandro finished! (t:0 r:0)  Exit code = 4")) << describe(r);
  EXPECT_TRUE(r.received.empty());
}

// SIGTERM is the operator's Control-X abort. Nothing has moved, so the run still ends with
// the "nothing moved" code 4, which outranks the abort's 1.
TEST_F(TandroRun, SigtermWhileWaitingForTheRemoteAborts) {
  start_line(LineSettings{});
  start_end(a_, {"-P" + line_.pty_a(), "-NF"});
  ASSERT_TRUE(a_.wait_for_output(kBannerStart, kStartLimit)) << describe(a_.finish(Millis(2000)));
  std::this_thread::sleep_for(Millis(500));
  a_.send_signal(SIGTERM);
  const EndResult r = a_.finish(kRunLimit);
  EXPECT_TRUE(shows_banner(r.output)) << describe(r);
  EXPECT_TRUE(contains(r.output, "Control-X abort!")) << describe(r);
  EXPECT_FALSE(contains(r.output, "Remote not responding!")) << describe(r);
  EXPECT_TRUE(contains(r.output, "Tandro finished! (t:0 r:0)  Exit code = 4")) << describe(r);
  EXPECT_TRUE(r.status.exited && r.status.code == 4) << describe(r);
}

// Two minutes of real time: run with TANDRO_E2E_LONG=1.
TEST_F(TandroRun, NobodyAtTheOtherEndGivesUpAfterTwoMinutes) {
  if (std::getenv("TANDRO_E2E_LONG") == nullptr) GTEST_SKIP() << "takes 2 minutes; set TANDRO_E2E_LONG=1";
  start_line(LineSettings{});
  start_end(a_, {"-P" + line_.pty_a(), "-NF"});
  const EndResult r = a_.finish(Millis(200000));
  EXPECT_TRUE(contains(r.output, "Waiting for remote.")) << describe(r);
  EXPECT_TRUE(contains(r.output, "Remote not responding!")) << describe(r);
  EXPECT_TRUE(contains(r.output, "  Exit code = 5")) << describe(r);
  EXPECT_TRUE(r.status.exited && r.status.code == 5) << describe(r);
}

TEST_F(TandroRun, NoFilesEitherWayOverTheLine) {
  start_line(LineSettings{});
  start_both_over_line();
  const EndResult ra = a_.finish(kRunLimit);
  const EndResult rb = b_.finish(kRunLimit);
  expect_nothing_moved(ra);
  expect_nothing_moved(rb);
}

TEST_F(TandroRun, NoFilesEitherWayOverTcp) {
  start_both_over_tcp();
  if (HasFatalFailure()) return;
  const EndResult ra = a_.finish(kRunLimit);
  const EndResult rb = b_.finish(kRunLimit);
  expect_nothing_moved(ra);
  expect_nothing_moved(rb);
}

// Files the ends exchange: a text, random binary, an empty file and the bytes the link
// treats specially. Names fit the 12 characters that a file header carries.
void add_sample_files(TandroEnd& end, uint64_t seed, size_t binary_size) {
  std::string text;
  for (int line = 1; line <= 200; ++line) text += "Line " + std::to_string(line) + " of the sample text.\r\n";
  end.add_file(end.name() + "-notes.txt", text);
  end.add_file(end.name() + "-data.bin", random_bytes(binary_size, seed));
  end.add_file(end.name() + "-empty.dat", "");
  std::string special;
  for (int i = 0; i < 300; ++i) special += std::string("\x02\x11\x13\x18\x1B\x1E", 6);
  end.add_file(end.name() + "-launch.bin", special);
}

void expect_batch_delivered(const TandroEnd& from, const EndResult& to) {
  EXPECT_EQ(to.received, from.outbox_files()) << "files from " << from.name();
}

void expect_clean_end(const EndResult& r, int sent, int received) {
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << describe(r);
  EXPECT_TRUE(contains(r.output, "Tandro finished! (t:" + std::to_string(sent) + " r:" +
                                     std::to_string(received) + ")  Exit code = 0"))
      << describe(r);
  EXPECT_FALSE(r.log.empty()) << "no transfer log";
}

constexpr int kSampleFiles = 4;

// Both ends of a run of the sample files end well, each with the other's whole batch.
void finish_with_batches_crossed(TandroEnd& a, TandroEnd& b) {
  const EndResult ra = a.finish(kRunLimit);
  const EndResult rb = b.finish(kRunLimit);
  expect_batch_delivered(a, rb);
  expect_batch_delivered(b, ra);
  expect_clean_end(ra, kSampleFiles, kSampleFiles);
  expect_clean_end(rb, kSampleFiles, kSampleFiles);
}

TEST_F(TandroRun, FilesBothWaysOverTheLine) {
  add_sample_files(a_, 11, 16 << 10);
  add_sample_files(b_, 12, 8 << 10);
  start_line(LineSettings{});
  start_both_over_line();
  finish_with_batches_crossed(a_, b_);
}

TEST_F(TandroRun, FilesBothWaysOverTcp) {
  add_sample_files(a_, 21, 256 << 10);
  add_sample_files(b_, 22, 100 << 10);
  start_both_over_tcp();
  if (HasFatalFailure()) return;
  finish_with_batches_crossed(a_, b_);
}

// As a BBS runs a door: the caller's line is the program's standard input and output, and
// its messages go to standard error. Nothing but the protocol may reach the line.
TEST_F(TandroRun, FilesBothWaysOverStandardInputAndOutput) {
  add_sample_files(a_, 31, 64 << 10);
  add_sample_files(b_, 32, 32 << 10);
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  std::string error;
  ASSERT_TRUE(a_.start({"-Pstdio"}, &error, line[0])) << error;
  ASSERT_TRUE(b_.start({"-Pstdio"}, &error, line[1])) << error;
  close(line[0]);
  close(line[1]);
  finish_with_batches_crossed(a_, b_);
}

// Flipped bits and lost bytes cost retries, never a damaged file, and both ends still end
// well. XON/XOFF is off (-HX): on a pty the line discipline takes any noise-born 13h as XOFF
// and stalls that end until its flow-control release, which would make this case slow and
// uneven; stuck XOFF belongs to the simulator, in virtual time. An end may count a file as
// skipped that the other end had already received whole, so the counts are not checked.
TEST_F(TandroRun, FilesThroughANoisyLine) {
  constexpr Millis kNoisyRunLimit(180000);
  add_sample_files(a_, 31, 24 << 10);
  add_sample_files(b_, 32, 12 << 10);
  LineSettings settings;
  settings.bps = 115200;
  settings.seed = 7;
  settings.bit_error_rate = 50000;
  settings.drop = 100000;
  start_line(settings);
  start_both_over_line({"-HX"}, {"-HX"});
  const EndResult ra = a_.finish(kNoisyRunLimit);
  const EndResult rb = b_.finish(kNoisyRunLimit);
  expect_batch_delivered(a_, rb);
  expect_batch_delivered(b_, ra);
  for (const EndResult* r : {&ra, &rb}) {
    EXPECT_TRUE(r->status.exited && r->status.code == 0) << describe(*r);
    EXPECT_TRUE(contains(r->output, "Tandro finished!")) << describe(*r);
  }
  line_.stop();
  EXPECT_GT(line_.damaged_bytes(), 0u) << "the noise never struck:\n" << line_.output();
}

// The line hangs up in the middle of a file that would take a minute: both ends see the
// carrier go, and the receiver keeps no partial file.
TEST_F(TandroRun, HangUpMidFileIsCarrierLossAtBothEnds) {
  a_.add_file("big.bin", random_bytes(256 << 10, 41));
  LineSettings settings;
  settings.hangup_after_ms = 4000;
  start_line(settings);
  start_both_over_line();
  const EndResult ra = a_.finish(kRunLimit);
  const EndResult rb = b_.finish(kRunLimit);
  for (const EndResult* r : {&ra, &rb}) {
    EXPECT_TRUE(contains(r->output, "Carrier Lost!")) << describe(*r);
    EXPECT_TRUE(r->status.exited && r->status.code == 10) << describe(*r);
  }
  EXPECT_TRUE(rb.received.empty()) << "a partial file was kept";
}

}  // namespace
}  // namespace tandro::e2e
