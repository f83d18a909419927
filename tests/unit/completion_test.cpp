// The end of an incoming file: complete or not, kept or deleted, cut, stamped, counted and
// logged; and the end-of-batch line.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "files/dos_time.h"
#include "receive_fake.h"

namespace tandro {
namespace {

using fake::ReceiveRig;

std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

struct Completed : ::testing::Test {
  Completed() { r.s.options.log_path = "dsz.log"; }
  // Announces a file of `size` bytes in blocks of 16 and sends the given blocks as 'D'.
  void receive(const char* name, size_t size, std::initializer_list<uint16_t> blocks) {
    r.header(name, pattern(size), 16);
    for (uint16_t n : blocks) r.block('D', n);
    r.text();
    r.signal('C');
  }
  int64_t mtime(const std::string& name) {
    struct stat st {};
    return stat((r.dir / name).c_str(), &st) == 0 ? st.st_mtime : -1;
  }
  ReceiveRig r;
};

TEST_F(Completed, WholeFileIsCutStampedCountedAndLogged) {
  receive("DONE.TXT", 40, {1, 2, 3});
  const std::string t = r.text();
  EXPECT_NE(t.find("File 1 received OK, "), std::string::npos) << t;
  EXPECT_EQ(r.s.completion.files_received, 1);
  EXPECT_EQ(r.dir.read("DONE.TXT"), r.content);
  int64_t stamp = 0;
  ASSERT_TRUE(from_dos_time(r.sent.time, r.sent.date, &stamp));
  EXPECT_EQ(mtime("DONE.TXT"), stamp);
  const std::string log = r.dir.read("dsz.log");
  EXPECT_EQ(log.substr(0, 9), "H     40 ");
  EXPECT_NE(log.find(" errors     0    8 DONE.TXT 0\r\n"), std::string::npos) << log;
  EXPECT_EQ(r.s.totals.rx_done_bytes, 40);
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 0);
}

TEST(CompletedStamp, WithoutTimeStampOrWithABadDateTheFileKeepsItsWriteTime) {
  struct Case {
    bool keep_time;
    uint16_t date;
  } cases[] = {{false, 0x5A21}, {true, 0x5A01 /* month 0 */}, {true, 0x5BA1 /* month 13 */}};
  const int64_t started = static_cast<int64_t>(time(nullptr)) - 2;
  for (const Case& c : cases) {
    ReceiveRig r;
    r.s.options.keep_file_time = c.keep_time;
    r.content = pattern(20);
    FileHeader h = r.make_header("NT.TXT", 20, 16, 1);
    h.date = c.date;
    r.send_header(h);
    r.block('D', 1);
    r.block('D', 2);
    r.signal('C');
    EXPECT_EQ(r.s.completion.files_received, 1);
    struct stat st {};
    ASSERT_EQ(stat((r.dir / "NT.TXT").c_str(), &st), 0);
    // Written just now, not stamped with the sender's time.
    EXPECT_GE(st.st_mtime, started) << c.date;
  }
}

TEST_F(Completed, EmptyFileIsCompleteWithoutTheOkLine) {
  receive("EMPTY", 0, {});
  EXPECT_EQ(r.text().find("received OK"), std::string::npos);
  EXPECT_EQ(r.s.completion.files_received, 1);
  EXPECT_TRUE(std::filesystem::exists(r.dir / "EMPTY"));
  EXPECT_EQ(r.dir.read("dsz.log"), "H      0     0 bps    0 cps   0 errors     0   16 EMPTY 0\r\n");
}

TEST_F(Completed, EmptyFileOverALongerOneIsCutToNothing) {
  r.s.options.allow_overwrite = 1;
  r.dir.write("OLD", "old contents");
  receive("OLD", 0, {});
  EXPECT_EQ(r.s.completion.files_received, 1);
  EXPECT_EQ(r.dir.read("OLD"), "");
}

TEST_F(Completed, GapAtEightIsIncompleteAndDeleted) {
  receive("G.BIN", 160, {1, 2, 3, 4, 5, 6, 7, 9});
  EXPECT_NE(r.text().find("G.BIN was incomplete! (9 8)\r\n"), std::string::npos);
  EXPECT_EQ(r.s.completion.files_received, 0);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "G.BIN"));
  EXPECT_EQ(r.dir.read("dsz.log").substr(0, 9), "E    112 ");
  EXPECT_EQ(r.s.totals.rx_done_bytes, 160);
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 160 - 112);
}

TEST(CompletedOverwrite, AFailedAttemptDeletesAnExistingFileOnlyIfItWroteToIt) {
  // With -O a file already there is taken over; an attempt that ends incomplete without
  // writing a block (a file received whole and announced again, say) leaves it as it was.
  struct Case {
    const char* what;
    std::vector<uint16_t> blocks;
    bool kept;
  } cases[] = {{"no block written", {}, true}, {"one block written", {2}, false}};
  for (const Case& c : cases) {
    ReceiveRig r;
    r.s.options.log_path = "dsz.log";
    r.s.options.allow_overwrite = 1;
    r.dir.write("AGAIN.BIN", "held before");
    r.header("AGAIN.BIN", pattern(40), 16);
    for (uint16_t n : c.blocks) r.block('D', n);
    r.signal('C');
    EXPECT_EQ(r.dir.read("dsz.log").substr(0, 1), "E") << c.what;
    EXPECT_EQ(std::filesystem::exists(r.dir / "AGAIN.BIN"), c.kept) << c.what;
    if (c.kept) {
      EXPECT_EQ(r.dir.read("AGAIN.BIN"), "held before") << c.what;
    }
  }
}

TEST_F(Completed, KeptPartialFileIsNeverLoggedComplete) {
  r.s.options.keep_partial = 1;
  receive("K.BIN", 100, {1, 2, 4});
  EXPECT_TRUE(std::filesystem::exists(r.dir / "K.BIN"));
  EXPECT_EQ(r.dir.read("K.BIN").substr(0, 32), r.content.substr(0, 32));
  EXPECT_EQ(r.dir.read("dsz.log")[0], 'E');
}

TEST_F(Completed, AbortAndCarrierLossMarkTheLine) {
  r.header("AB.BIN", pattern(64), 16);
  r.block('D', 1);
  r.s.exit_code.raise(1);
  r.serial.modem.carrier = false;
  r.text();
  r.s.completion.close_incoming_file();
  const std::string t = r.text();
  EXPECT_NE(t.find("AB.BIN was incomplete! (1 0)\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Transfer aborted!\r\n"), std::string::npos);
  const std::string log = r.dir.read("dsz.log");
  EXPECT_EQ(log.substr(0, 9), "L     16 ");
  EXPECT_EQ(log.substr(log.size() - 7), " 0 10\r\n") << log;
}

TEST_F(Completed, NewHeaderFinishesTheOpenFileFirst) {
  r.header("FIRST", pattern(48), 16, 1);
  r.block('D', 1);
  r.header("SECOND", pattern(16), 16, 2);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "FIRST"));
  EXPECT_TRUE(r.s.incoming.file_open());
  EXPECT_EQ(r.dir.read("dsz.log").substr(0, 9), "E     16 ");
}

TEST(EndOfBatch, CountsReceivedFiles) {
  struct Case {
    uint16_t files;
    const char* line;
  } cases[] = {{0, "0 files received.\r\n"}, {1, "1 file received.\r\n"}, {2, "2 files received.\r\n"}};
  for (const Case& c : cases) {
    ReceiveRig r;
    r.s.completion.files_received = c.files;
    r.signal('Z');
    EXPECT_TRUE(r.s.completion.remote_batch_done);
    EXPECT_NE(r.text().find(c.line), std::string::npos) << c.files;
  }
}

TEST(EndSignals, SetTheirFlagsOnlyWhenEmpty) {
  ReceiveRig r;
  r.frame('K', {1, 2, 3});  // an ACK whose code was hit
  EXPECT_FALSE(r.s.events.skip_requested);
  r.signal('K');
  r.signal('P');
  EXPECT_TRUE(r.s.events.skip_requested);
  EXPECT_TRUE(r.s.events.restart_requested);
}

// A disk that fills up while blocks are written: the file is refused at the failing block,
// ends incomplete and deleted, and its bytes are counted once in the batch totals.
TEST(DiskFull, RefusedIncompleteAndCountedOnce) {
  ReceiveRig r;
  r.s.options.log_path = "dsz.log";
  r.s.run_context.buffer_budget = 0;  // one record: every write reaches the disk at once
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  r.header("BIG.BIN", pattern(160), 16);
  for (uint16_t n = 1; n <= 10; ++n) r.block('D', n);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  const std::string t = r.text();
  EXPECT_NE(t.find("Disk write failure! ("), std::string::npos) << t;
  const fake::Replies replies = r.replies();
  EXPECT_NE(std::find(replies.begin(), replies.end(), fake::SentReply{'K', 0}), replies.end());
  r.signal('C');
  EXPECT_EQ(r.s.completion.files_received, 0);
  EXPECT_FALSE(std::filesystem::exists(r.dir / "BIG.BIN"));
  // Every byte of the file is either logged as transferred or booked as skipped, once.
  const long logged = std::stol(r.dir.read("dsz.log").substr(2, 6));
  EXPECT_LT(logged, 160);
  EXPECT_EQ(r.s.totals.rx_done_bytes, 160);
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 160 - logged);
}

}  // namespace
}  // namespace tandro
