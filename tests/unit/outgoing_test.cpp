/*
 * Opens files from a temporary directory through `open_outgoing_file` and decodes the 'O' frame
 * that comes out, so the checks are on the bytes sent and not on a header in memory. The file
 * counter, the options and the open file live in the fixture's session, which is why a test that
 * needs a clean start builds a new fixture. `sent_header` looks at the last frame, so call it
 * right after the open it is meant to check. The name and block size rules are also tested
 * directly, without a session.
 */
#include "transmit/outgoing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "transmit_fixture.h"

namespace tandro {
namespace {

using test::Bytes;
using test::Frame;
using test::TransmitFixture;

// Sets a file's last-write time to a local date and time.
void set_local_mtime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Lets `mktime` work out whether daylight time holds on that date. The zero from the initializer
  // would claim standard time, and a summer date could come out an hour off in the header.
  t.tm_isdst = -1;
  const struct timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file of `size` bytes without writing them (sparse).
std::string sparse_file(const fake::TempDir& dir, const std::string& name, off_t size) {
  const std::string path = dir / name;
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

FileHeader sent_header(TransmitFixture& f) {
  const auto frames = f.frames();
  EXPECT_FALSE(frames.empty());
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // this return keeps `back()` from running on an empty vector.
  if (frames.empty()) return {};
  const Frame& last = frames.back();
  EXPECT_EQ(last.code, 'O');
  EXPECT_TRUE(last.good);
  // The exact length also shows that no long name follows the header.
  EXPECT_EQ(last.payload.size(), kFileHeaderSize);
  for (size_t i = 26; i < kFileHeaderSize; ++i) EXPECT_EQ(last.payload[i], 0) << "reserved byte " << i;
  return FileHeader::decode(last.payload.data());
}

TEST(Outgoing, HeaderDescribesTheFile) {
  TransmitFixture f;
  const std::string path = f.dir.write("up/REPORT.TXT", std::string(2500, 'x'));
  set_local_mtime(path, 2023, 6, 15, 13, 45, 31);
  ASSERT_EQ(f.session.outgoing.open_outgoing_file(path), 0);

  const FileHeader h = sent_header(f);
  // Both strings are built with an explicit length of 13, so the three NULs after the ten
  // characters are compared too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name.data()), 13), std::string("REPORT.TXT\0\0\0", 13));
  EXPECT_EQ(h.size, 2500);
  EXPECT_EQ(h.block_count, 3);
  EXPECT_EQ(h.block_size, 1024);
  // Hours start at bit 11, minutes at bit 5, and seconds are stored halved: 31 / 2 gives 15, so
  // the odd second is lost. The date counts years from 1980, hence 43 for 2023.
  EXPECT_EQ(h.time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(h.date, (43 << 9) | (6 << 5) | 15);
  EXPECT_EQ(h.file_number, 1);
  EXPECT_TRUE(f.session.outgoing.file.is_open());
}

TEST(Outgoing, BlockCounts) {
  struct Case {
    int size;
    uint16_t block_size;
    uint16_t blocks;
  } cases[] = {{0, 1024, 0}, {1024, 1024, 1}, {1025, 1024, 2}, {4096, 2, 2048}, {4097, 4096, 2}};
  // Counts round up: 1025 bytes in blocks of 1024 make 2, while exactly 1024 make 1. An empty file
  // still gets a header, with no blocks.
  for (const Case& c : cases) {
    TransmitFixture f;
    f.session.options.block_size = c.block_size;
    ASSERT_EQ(f.session.outgoing.open_outgoing_file(f.dir.write("F", std::string(static_cast<size_t>(c.size), 'a'))), 0);
    const FileHeader h = sent_header(f);
    EXPECT_EQ(h.block_count, c.blocks) << c.size;
    EXPECT_EQ(h.size, c.size);
  }
}

TEST(Outgoing, NamesAreCutToTheirLastPart) {
  struct Case {
    const char* name;
    const char* field;  // 13 bytes
  } cases[] = {
      {"C:\\UP\\REPORT.TXT", "REPORT.TXT\0\0\0"},
      {"A_LONGER_NAME.TEXT", "A_LONGER_NAME"},
      {"x", "x\0\0\0\0\0\0\0\0\0\0\0\0"},
  };
  for (const Case& c : cases) {
    FileHeader h;
    // The prefix mixes both separators, so the cut must honour '/' and '\\'. A_LONGER_NAME fills
    // all 13 bytes and leaves no room for a NUL, so the field cannot be read as a C string.
    fill_header_name(h, std::string("/some/dir/") + c.name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name.data()), 13), std::string(c.field, 13)) << c.name;
  }
}

TEST(Outgoing, FileNumberCountsEveryCallAndWraps) {
  TransmitFixture f;
  Outgoing& out = f.session.outgoing;
  const std::string good = f.dir.write("GOOD", "abc");
  // The failed open sends no frame but still uses up number 1, which is why the next file carries
  // 2.
  EXPECT_EQ(out.open_outgoing_file(f.dir / "MISSING"), 1);
  EXPECT_NE(f.text().find("Can't open transmit file '" + (f.dir / "MISSING") + "'\r\n"), std::string::npos);
  EXPECT_TRUE(f.frames().empty());
  EXPECT_EQ(out.open_outgoing_file(good), 0);
  EXPECT_EQ(sent_header(f).file_number, 2);

  // The number is a single byte: from 254 the next files get 255 and then 0, and 0 is not skipped.
  out.file_counter = 254;
  EXPECT_EQ(out.open_outgoing_file(good), 0);
  EXPECT_EQ(sent_header(f).file_number, 255);
  EXPECT_EQ(out.open_outgoing_file(good), 0);
  EXPECT_EQ(sent_header(f).file_number, 0);
  // Back at zero after one failed open and three good ones, so the error path has to undo its
  // count as well.
  EXPECT_EQ(f.session.flow.disk_depth, 0);
}

TEST(Outgoing, DirectoriesAreNotSent) {
  TransmitFixture f;
  // A plain read-only `open` succeeds on a directory under POSIX, so failure to open cannot be
  // relied on to catch this case.
  EXPECT_EQ(f.session.outgoing.open_outgoing_file(f.dir.path()), 1);
  EXPECT_TRUE(f.frames().empty());
}

// The block count has 16 bits, so a file may have at most 65535 blocks. One byte more than 65535 x
// 1024 would need 65536 blocks, and the size grows just enough, to 1025. Growth ends at 4096, so
// 65535 x 4096 bytes still fit and one more byte gives 0.
TEST(Outgoing, BlockSizeGrowsForLargeFiles) {
  struct Case {
    int64_t size;
    uint16_t negotiated;
    uint16_t expected;  // 0: not sendable
  } cases[] = {
      {0, 1024, 1024},
      {65535LL * 1024, 1024, 1024},
      {65535LL * 1024 + 1, 1024, 1025},
      {131070, 2, 2},
      {131071, 2, 3},
      {65535LL * 4096, 4096, 4096},
      {65535LL * 4096 + 1, 1024, 0},
      {0x80000000LL, 1024, 0},
      {-1, 1024, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(fitting_block_size(c.size, c.negotiated), c.expected) << c.size;
}

TEST(Outgoing, LargeFileGoesWithItsOwnBlockSize) {
  TransmitFixture f;
  const std::string path = sparse_file(f.dir, "BIG", 65535LL * 1024 + 1);
  ASSERT_EQ(f.session.outgoing.open_outgoing_file(path), 0);
  const FileHeader h = sent_header(f);
  EXPECT_EQ(h.block_size, 1025);
  EXPECT_EQ(h.block_count, 65472);  // (65535 x 1024 + 1) / 1025, rounded up
  // Records must be read at the size the header announced; at 1024 the file would not come out as
  // 65472 blocks.
  EXPECT_EQ(f.session.outgoing.file.record_size(), 1025);
  EXPECT_EQ(f.session.options.block_size, 1024) << "the negotiated size stays for later files";
}

TEST(Outgoing, FilesOfTwoGigabytesAreRefused) {
  TransmitFixture f;
  // 0x80000000 is one more than the largest signed 32-bit value. The refusal must come before any
  // frame is sent, and must leave the file closed and the depth at zero.
  const std::string path = sparse_file(f.dir, "HUGE", 0x80000000LL);
  EXPECT_EQ(f.session.outgoing.open_outgoing_file(path), 1);
  EXPECT_NE(f.text().find("File too large to transmit '" + path + "'\r\n"), std::string::npos);
  EXPECT_TRUE(f.frames().empty());
  EXPECT_FALSE(f.session.outgoing.file.is_open());
  EXPECT_EQ(f.session.flow.disk_depth, 0);
}

}  // namespace
}  // namespace tandro
