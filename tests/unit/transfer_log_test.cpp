/*
 * Checks the transfer log's text one record at a time, first as a formatted string, then as bytes
 * on disk. The file tests share a fixture that points a fake session at a temporary directory,
 * write through the session's log and compare the whole file. Several seed the file first, to pin
 * where a new line lands around a Control-Z.
 */
#include "driver/transfer_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "temp_dir.h"

namespace tandro {
namespace {

// A zero exit code leaves the last field out, while 1 or 10 adds it after the constant 0. The
// literal is split before D because \x1aD would be read as one hex escape.
TEST(TransferLog, LineLayout) {
  struct Case {
    std::string line, expected;
  } cases[] = {
      {format_log_line('H', 2000, 38400, 1234, 0, 0, 976, "/dl/A.TXT", 0),
       "H   2000 38400 bps 1234 cps   0 errors     0  976 /dl/A.TXT 0\r\n"},
      {format_log_line('e', 123456789, 2400, 65535, 1000, 0, 4096, "OUT.ZIP", 1),
       "e 123456789  2400 bps 65535 cps 1000 errors     0 4096 OUT.ZIP 0 1\r\n"},
      {format_log_line('L', 0, 115200, 0, 3, 0, 1024, "X", 10),
       "L      0 115200 bps    0 cps   3 errors     0 1024 X 0 10\r\n"},
      // Whatever the path holds, one file stays one line.
      {format_log_line('E', 5, 9600, 7, 0, 0, 5, "A\rB\nC\x1a" "D", 0),
       "E      5  9600 bps    7 cps   0 errors     0    5 A_B_C_D 0\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.expected);
}

class TransferLogFile : public ::testing::Test {
 protected:
  TransferLogFile() {
    // The relative log_path resolves against this directory, so dir_.read finds the file.
    f_.platform.environment.cwd = dir_.path();
    f_.session.options.log_path = "dsz.log";
  }
  void write(const char* path = "/dl/A.TXT") {
    f_.session.log.write_log_line('H', 10, 9600, 900, 0, 0, 10, path);
  }

  fake::TempDir dir_;
  fake::FakeSession f_;
  // Must match the arguments in write(), with no exit code set.
  const std::string line_ = "H     10  9600 bps  900 cps   0 errors     0   10 /dl/A.TXT 0\r\n";
};

TEST_F(TransferLogFile, CreatedWhenMissingThenAppended) {
  write();
  EXPECT_EQ(dir_.read("dsz.log"), line_);
  write();
  EXPECT_EQ(dir_.read("dsz.log"), line_ + line_);
}

TEST_F(TransferLogFile, ControlZInTheLast128BytesIsOverwritten) {
  dir_.write("dsz.log", "old line\r\n\x1a");
  write();
  EXPECT_EQ(dir_.read("dsz.log"), "old line\r\n" + line_);
}

// The 63-byte line replaces the mark and 62 of the x's, so the last 38 remain.
TEST_F(TransferLogFile, BytesBeyondTheLineAfterTheMarkStay) {
  const std::string after(100, 'x');
  dir_.write("dsz.log", "\x1a" + after);
  write();
  EXPECT_EQ(dir_.read("dsz.log"), line_ + after.substr(line_.size() - 1));
}

// The mark is byte 129 from the end, one outside the range searched.
TEST_F(TransferLogFile, ControlZFurtherBackIsNotSeen) {
  const std::string old = "\x1a" + std::string(128, 'y');
  dir_.write("dsz.log", old);
  write();
  EXPECT_EQ(dir_.read("dsz.log"), old + line_);
}

TEST_F(TransferLogFile, ExitCodeFieldWhileTheCodeIsSet) {
  f_.session.exit_code.set(1);
  f_.session.log.write_log_line('e', 0, 9600, 0, 0, 0, 1024, "OUT.ZIP");
  EXPECT_EQ(dir_.read("dsz.log"), "e      0  9600 bps    0 cps   0 errors     0 1024 OUT.ZIP 0 1\r\n");
}

TEST_F(TransferLogFile, NoPathNoFile) {
  f_.session.options.log_path.clear();
  write();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// Covers a missing parent directory, which is not created, and a path that names a directory.
TEST_F(TransferLogFile, UnwritableLogIsLostSilently) {
  f_.session.options.log_path = "missing/dir/dsz.log";
  write();
  std::filesystem::create_directory(dir_ / "adir");
  f_.session.options.log_path = "adir";
  write();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "adir"));
}

}  // namespace
}  // namespace tandro
