#include "files/buffered_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "unit/fake_platform.h"
#include "unit/temp_dir.h"

namespace tandro {
namespace {

using fake::FakeSession;
using fake::TempDir;

class BufferedFileTest : public ::testing::Test {
 protected:
  BufferedFileTest() { f_.platform.environment.cwd = dir_.path(); }

  Session& s() { return f_.session; }
  // Record r of a test file: record_size bytes of the value r + 1.
  static std::string record(int r, size_t record_size) {
    return std::string(record_size, char(r + 1));
  }
  off_t size_on_disk(const std::string& name) {
    struct stat st {};
    return stat((dir_ / name).c_str(), &st) == 0 ? st.st_size : -1;
  }

  TempDir dir_;
  FakeSession f_;
};

// A file of two and a half records reads as three, the last padded with zeros, whatever
// the window holds; a fourth read reports the end and leaves the destination alone.
TEST_F(BufferedFileTest, ReadsRecordsAndPadsTheLastOne) {
  const std::string contents = record(0, 8) + record(1, 8) + record(2, 4);
  dir_.write("f.bin", contents);
  for (uint16_t budget : {8, 16, 64, 4096}) {
    SCOPED_TRACE(budget);
    BufferedFile file(s().file_context);
    EXPECT_TRUE(file.open_buffered("f.bin", budget, 8, OpenMode::kReadOnly).ok());
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(file.capacity(), budget / 8);
    uint8_t got[8];
    for (int r = 0; r < 3; ++r) {
      EXPECT_TRUE(file.read_record(got).ok());
      const std::string expected = r < 2 ? record(r, 8) : record(2, 4) + std::string(4, '\0');
      EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 8), expected) << "record " << r;
    }
    std::memset(got, 0x55, sizeof got);
    const Status end = file.read_record(got);
    EXPECT_TRUE(end.failed());
    EXPECT_EQ(end.error(), Status::kEndOfData);
    EXPECT_EQ(end.path(), "f.bin");
    EXPECT_EQ(got[0], 0x55);
    file.close_buffered();
    EXPECT_FALSE(file.is_open());
  }
}

// Seeks inside the window (up to the record just after it) cost nothing; seeks outside it
// read from the file again.
TEST_F(BufferedFileTest, SeeksInsideTheWindowUseTheBufferedRecords) {
  dir_.write("f.bin", record(0, 4) + record(1, 4) + record(2, 4) + record(3, 4));
  BufferedFile file(s().file_context);
  file.open_buffered("f.bin", 8, 4, OpenMode::kReadWrite);  // two records a window
  uint8_t got[4];
  file.read_record(got);
  // The file changes under the window: buffered records keep the old bytes, records
  // read outside the window show the new ones.
  dir_.write("f.bin", std::string(16, 'z'));
  file.seek_record(0);
  file.read_record(got);
  EXPECT_EQ(got[0], 1);
  file.seek_record(2);  // just after the window: reached without reading
  file.read_record(got);
  EXPECT_EQ(got[0], 'z');
  file.seek_record(0);  // outside the new window (records 2 and 3)
  file.read_record(got);
  EXPECT_EQ(got[0], 'z');
  EXPECT_EQ(file.position(), 1u);
}

// Blocks that are no records go straight to their bytes: the dirty records are stored
// first, the records around them stay as they were, and a read past the end gives zeros.
TEST_F(BufferedFileTest, ByteAccessStoresTheRecordsFirst) {
  dir_.write("f.bin", std::string(12, 'a'));
  BufferedFile file(s().file_context);
  file.open_buffered("f.bin", 4096, 4, OpenMode::kReadWrite);
  const uint8_t out[4] = {'r', 'r', 'r', 'r'};
  file.seek_record(2);
  file.write_record(out);  // held in the buffer
  const uint8_t bytes[3] = {'x', 'y', 'z'};
  EXPECT_TRUE(file.write_at(5, bytes, 3).ok());
  EXPECT_EQ(dir_.read("f.bin"), "aaaaaxyzrrrr");
  uint8_t got[6];
  EXPECT_TRUE(file.read_at(9, got, 6).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 6), std::string("rrr\0\0\0", 6));
  EXPECT_TRUE(file.read_at(20, got, 2).failed());
  // Records go on from where the window was.
  file.seek_record(0);
  uint8_t record4[4];
  EXPECT_TRUE(file.read_record(record4).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record4), 4), "aaaa");
  file.close_buffered();
}

// A write after reading drops the read-ahead: a seek back to an earlier record reads it
// from the file again.
TEST_F(BufferedFileTest, WriteAfterReadDropsTheReadAhead) {
  dir_.write("f.bin", record(0, 4) + record(1, 4) + record(2, 4));
  BufferedFile file(s().file_context);
  file.open_buffered("f.bin", 4096, 4, OpenMode::kReadWrite);
  uint8_t got[4];
  file.read_record(got);
  file.read_record(got);
  const uint8_t out[4] = {9, 9, 9, 9};
  file.write_record(out);                     // record 2
  dir_.write("f.bin", std::string(12, 'n'));  // replaces the file's contents behind our back
  file.seek_record(0);                        // stores record 2, then reads from the file
  file.read_record(got);
  EXPECT_EQ(got[0], 'n');
  file.close_buffered();
  EXPECT_EQ(dir_.read("f.bin"), std::string(8, 'n') + "\x09\x09\x09\x09");
}

// In a write buffer with room left, a seek to the record after the last buffered one and a
// write there stay in memory; a seek outside the buffered records stores them first.
TEST_F(BufferedFileTest, WriteBufferStoresOnlyWhenItMust) {
  dir_.write("f.bin", "");
  BufferedFile file(s().file_context);
  file.open_buffered("f.bin", 4 * 8, 8, OpenMode::kReadWrite);
  ASSERT_EQ(file.capacity(), 4);
  const std::string r0 = record(0, 8), r1 = record(1, 8), r5 = record(5, 8);
  file.write_record(reinterpret_cast<const uint8_t*>(r0.data()));
  file.seek_record(1);
  file.write_record(reinterpret_cast<const uint8_t*>(r1.data()));
  EXPECT_EQ(size_on_disk("f.bin"), 0);
  file.seek_record(5);
  EXPECT_EQ(size_on_disk("f.bin"), 16);
  file.write_record(reinterpret_cast<const uint8_t*>(r5.data()));
  EXPECT_TRUE(file.flush_buffer().ok());
  EXPECT_TRUE(file.close_buffered().ok());
  EXPECT_EQ(dir_.read("f.bin"), r0 + r1 + std::string(24, '\0') + r5);
}

// A full buffer is stored when the next record comes; overwriting inside it changes the
// buffered record only.
TEST_F(BufferedFileTest, FullWriteBufferIsStoredOnTheNextWrite) {
  dir_.write("f.bin", "");
  BufferedFile file(s().file_context);
  file.open_buffered("f.bin", 2 * 4, 4, OpenMode::kReadWrite);
  for (int r = 0; r < 5; ++r) {
    const std::string data = record(r, 4);
    file.write_record(reinterpret_cast<const uint8_t*>(data.data()));
    EXPECT_EQ(size_on_disk("f.bin"), (r / 2) * 8) << "after record " << r;
  }
  file.seek_record(4);
  const std::string again = "AAAA";
  file.write_record(reinterpret_cast<const uint8_t*>(again.data()));
  file.close_buffered();
  EXPECT_EQ(dir_.read("f.bin"), record(0, 4) + record(1, 4) + record(2, 4) + record(3, 4) + again);
}

// Buffer sizing: the budget, the free memory, -NB, and reuse of a buffer by later opens.
TEST_F(BufferedFileTest, BufferSizingAndFallback) {
  struct Case {
    const char* what;
    uint16_t budget;
    uint16_t record_size;
    uint32_t free_memory;
    uint8_t buffering_before;
    uint16_t capacity;
    uint8_t buffering_after;
  };
  const Case cases[] = {
      {"budget fits", 4096, 1024, 66535, 1, 4, 1},
      {"no record fits the budget", 100, 1024, 66535, 1, 1, 0},
      {"free memory below the budget", 4096, 1024, 4096 + 63, 1, 1, 0},
      {"free memory just enough", 4096, 1024, 4096 + 64, 1, 4, 1},
      {"buffering off (-NB)", 4096, 1024, 66535, 0, 1, 0},
      {"budget wrapped past the free memory", 32268, 1024, 900, 1, 1, 0},
  };
  dir_.write("f.bin", std::string(10000, 'x'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f_.platform.environment.free_bytes = c.free_memory;
    s().options.file_buffering = c.buffering_before;
    BufferedFile file(s().file_context);
    file.open_buffered("f.bin", c.budget, c.record_size, OpenMode::kReadOnly);
    EXPECT_TRUE(file.is_open());
    EXPECT_EQ(file.capacity(), c.capacity);
    EXPECT_EQ(s().options.file_buffering, c.buffering_after);
  }
}

TEST_F(BufferedFileTest, LaterOpensReuseTheBuffer) {
  dir_.write("f.bin", std::string(10000, 'x'));
  BufferedFile file(s().file_context);
  file.open_buffered("f.bin", 256, 1, OpenMode::kReadOnly);
  EXPECT_EQ(file.capacity(), 256);
  file.open_buffered("f.bin", 60000, 16, OpenMode::kReadOnly);  // the budget no longer counts
  EXPECT_EQ(file.capacity(), 16);
  file.open_buffered("f.bin", 60000, 1024, OpenMode::kReadOnly);  // too small: one record
  EXPECT_EQ(file.capacity(), 1);
  uint8_t got[1024];
  EXPECT_TRUE(file.read_record(got).ok());
  EXPECT_EQ(got[1023], 'x');
}

// Only regular files open; FIFOs do not hang the open; a read-write open follows no link.
TEST_F(BufferedFileTest, RefusesWhatIsNotARegularFile) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  dir_.write("real", "data");
  ASSERT_EQ(symlink("real", (dir_ / "link").c_str()), 0);
  struct Case {
    std::string path;
    OpenMode mode;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {"missing", OpenMode::kReadOnly, ENOENT},
      {"fifo", OpenMode::kReadOnly, kNotRegularFile},
      {"fifo", OpenMode::kReadWrite, kNotRegularFile},
      {"sub", OpenMode::kReadOnly, kNotRegularFile},
      {"/dev/null", OpenMode::kReadOnly, kNotRegularFile},
      {"/dev/tty", OpenMode::kReadOnly, kNotRegularFile},
      {"link", OpenMode::kReadOnly, 0},
      {"link", OpenMode::kReadWrite, ELOOP},
      {"real", OpenMode::kReadWrite, 0},
      {dir_ / "real", OpenMode::kReadOnly, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    BufferedFile file(s().file_context);
    const Status opened = file.open_buffered(c.path, 256, 1, c.mode);
    EXPECT_EQ(file.is_open(), c.error == 0);
    EXPECT_EQ(opened.ok(), c.error == 0);
    EXPECT_EQ(opened.error(), c.error);
    EXPECT_EQ(opened.path(), c.error == 0 ? "" : c.path);
    EXPECT_EQ(file.name(), c.path);
    uint8_t byte = 0x55;
    EXPECT_EQ(file.read_record(&byte).ok(), c.error == 0);
  }
}

TEST_F(BufferedFileTest, AdoptsAnOpenFile) {
  const std::string path = dir_.write("f.bin", "abcd");
  BufferedFile file(s().file_context);
  EXPECT_TRUE(file.adopt(f_.platform.files.open(path, FileAccess::read_write), "f.bin", 4096, 2).ok());
  ASSERT_TRUE(file.is_open());
  uint8_t got[2];
  file.read_record(got);
  EXPECT_EQ(got[0], 'a');
  file.close_buffered();

  // A file that could not be opened fails with the open's reason.
  const Status missing = file.adopt(f_.platform.files.open(dir_ / "missing", FileAccess::read_write), "missing", 4096, 2);
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_EQ(missing.reason(), "No such file or directory");
}

// Cut to size and stamped with the sender's time unless -NT; an invalid time leaves the
// time of writing.
TEST_F(BufferedFileTest, CloseStampedCutsAndStamps) {
  uint16_t dos_time = 0, dos_date = 0;
  int64_t stamp = 0;
  ASSERT_TRUE(from_dos_time(0x6000, (21 << 9) | (1 << 5) | 1, &stamp));  // 2001-01-01 12:00
  to_dos_time(stamp, &dos_time, &dos_date);
  struct Case {
    const char* what;
    uint8_t keep_file_time;
    uint16_t time, date;
    int32_t size;
    off_t expected_size;
    bool stamped;
  };
  const Case cases[] = {
      {"stamped and cut", 1, dos_time, dos_date, 20, 20, true},
      {"-NT", 0, dos_time, dos_date, 20, 20, false},
      {"invalid date", 1, 0x0000, 0x0000, 20, 20, false},
      {"size 0 leaves the length", 1, dos_time, dos_date, 0, 24, true},
      {"longer size extends", 1, dos_time, dos_date, 30, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("r.bin", "");
    s().options.keep_file_time = c.keep_file_time;
    BufferedFile file(s().file_context);
    file.open_buffered("r.bin", 4096, 8, OpenMode::kReadWrite);
    for (int r = 0; r < 3; ++r) {
      const std::string data = record(r, 8);
      file.write_record(reinterpret_cast<const uint8_t*>(data.data()));
    }
    EXPECT_TRUE(file.close_stamped(c.size, c.time, c.date).ok());
    EXPECT_FALSE(file.is_open());
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "r.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.expected_size);
    EXPECT_EQ(st.st_mtim.tv_sec == stamp, c.stamped);
    EXPECT_EQ(dir_.read("r.bin").substr(0, 20), record(0, 8) + record(1, 8) + record(2, 4));
  }
}

// A write that the file system refuses (EFBIG past RLIMIT_FSIZE, with SIGXFSZ ignored as the
// program does) fails the flush that meets it, also when part of it went.
TEST_F(BufferedFileTest, FailedWriteFailsTheCallThatStores) {
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 4096 + 1000;  // the second write gets a short count, the third none
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

  dir_.write("full.bin", "");
  BufferedFile file(s().file_context);
  file.open_buffered("full.bin", 4096, 1024, OpenMode::kReadWrite);
  const std::string data(1024, 'd');
  std::vector<int> errors;
  for (int r = 0; r < 12; ++r) errors.push_back(file.write_record(reinterpret_cast<const uint8_t*>(data.data())).error());
  errors.push_back(file.flush_buffer().error());
  const Status closed = file.close_stamped(12 * 1024, 0, 0);
  errors.push_back(closed.error());

  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  // Writes 0-3 fill the buffer; write 4 stores them; write 8 stores 4-7 short; the final
  // flush stores nothing of 8-11; the close cannot extend the file either.
  const int F = EFBIG;
  const std::vector<int> expected = {0, 0, 0, 0, 0, 0, 0, 0, F, 0, 0, 0, F, EFBIG};
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(closed.path(), "full.bin");
  EXPECT_EQ(size_on_disk("full.bin"), 4096 + 1000);
}

// Each touch of the disk is one outermost bracket (with -HS the remote is held off by RTS
// once per bracket); work inside the window touches nothing.
TEST_F(BufferedFileTest, DiskAccessIsBracketed) {
  dir_.write("f.bin", std::string(40, 'x'));
  s().options.slow_handshake = 1;
  s().flow.disk_depth = 0;
  std::vector<bool>& rts = f_.platform.serial.rts;
  BufferedFile file(s().file_context);
  uint8_t got[4];
  const uint8_t out[4] = {1, 2, 3, 4};
  struct Step {
    const char* what;
    std::function<void()> run;
    size_t brackets;
  };
  const Step steps[] = {
      {"open and first fill", [&] { file.open_buffered("f.bin", 8, 4, OpenMode::kReadWrite); }, 1},
      {"read inside the window", [&] { file.read_record(got), file.read_record(got); }, 0},
      {"read past the window", [&] { file.read_record(got); }, 1},
      {"seek inside the window", [&] { file.seek_record(2); }, 0},
      {"write after reading", [&] { file.write_record(out); }, 0},
      {"write that fits", [&] { file.write_record(out); }, 0},
      {"write into a full buffer", [&] { file.write_record(out); }, 1},
      {"seek outside, dirty", [&] { file.seek_record(0); }, 1},
      {"close, storing nothing", [&] { file.close_buffered(); }, 1},
      {"reopen", [&] { file.open_buffered("f.bin", 8, 4, OpenMode::kReadWrite); }, 1},
      {"write", [&] { file.write_record(out); }, 0},
      {"stamped close with a flush", [&] { file.close_stamped(40, 0, 0); }, 1},
      {"close when closed", [&] { file.close_buffered(); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    rts.clear();
    step.run();
    std::vector<bool> expected;
    for (size_t i = 0; i < step.brackets; ++i) expected.insert(expected.end(), {false, true});
    EXPECT_EQ(rts, expected);
    EXPECT_EQ(s().flow.disk_depth, 0);
  }
  const std::string o(reinterpret_cast<const char*>(out), 4);
  EXPECT_EQ(dir_.read("f.bin"), o + std::string(4, 'x') + o + o + o + std::string(20, 'x'));
}

// Text lines: CR dropped, LF and Control-Z end a line, long lines split at max, the last
// line needs no LF, a Control-Z ends the text.
TEST_F(BufferedFileTest, ReadsTextLines) {
  struct Case {
    const char* what;
    std::string text;
    uint16_t max;
    std::vector<std::string> lines;
  };
  const std::string a80(80, 'a'), b20(20, 'b');
  const Case cases[] = {
      {"100 characters, max 80", a80 + b20 + "\n", 80, {a80, b20}},
      {"exactly max, then LF", a80 + "\n", 80, {a80, ""}},
      {"last line without LF", "one\ntwo", 80, {"one", "two"}},
      {"CR LF and LF alike", "one\r\ntwo\nthree\r\n", 80, {"one", "two", "three"}},
      {"a lone CR is dropped", "a\rb\n", 80, {"ab"}},
      {"empty lines", "\n\nx\n", 80, {"", "", "x"}},
      {"Control-Z at the start ends the text", "one\n\x1Atwo\n", 80, {"one"}},
      {"Control-Z after characters ends line and text", "one\x1Atwo\n", 80, {"one"}},
      {"blanks kept, a NUL ends the text of a line", std::string(" a \0b\n", 6), 80, {" a "}},
      {"empty file", "", 80, {}},
      {"CR at the limit", "abc\r\nd", 3, {"abc", "", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("t.txt", c.text);
    BufferedFile file(s().file_context);
    file.open_buffered("t.txt", 16, 1, OpenMode::kReadOnly);  // small window: lines cross it
    std::vector<std::string> lines;
    std::string line;
    while (file.read_text_line(line, c.max) == 0) {
      lines.push_back(line);
      ASSERT_LT(lines.size(), 10u);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(file.read_text_line(line, c.max), 1);
  }
}

// A text file far past record 65535 still reads to its end, and a string line stops at a NUL.
TEST_F(BufferedFileTest, ReadsLongTextFiles) {
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line" + std::to_string(i) + "\n";
  ASSERT_GT(text.size(), 200000u);
  dir_.write("long.txt", text + std::string("tail\0hidden", 11));
  BufferedFile file(s().file_context);
  file.open_buffered("long.txt", 256, 1, OpenMode::kReadOnly);
  std::string line, last;
  int count = 0;
  while (file.read_text_line(line, 80) == 0) {
    if (count < 30000) {
      ASSERT_EQ(line, "line" + std::to_string(count));
    }
    last = line;
    ++count;
  }
  EXPECT_EQ(count, 30001);
  EXPECT_EQ(last, "tail");
}

TEST_F(BufferedFileTest, CreateEmptyFile) {
  dir_.write("old", "contents");
  dir_.write("target", "keep");
  ASSERT_EQ(symlink("target", (dir_ / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  EXPECT_TRUE(create_empty_file(s().file_context, "old").ok());
  EXPECT_EQ(size_on_disk("old"), 0);
  EXPECT_TRUE(create_empty_file(s().file_context, "new").ok());
  EXPECT_EQ(size_on_disk("new"), 0);
  const Status link = create_empty_file(s().file_context, "link");
  EXPECT_EQ(link.error(), ELOOP);
  EXPECT_EQ(link.path(), "link");
  EXPECT_EQ(dir_.read("target"), "keep");
  EXPECT_EQ(create_empty_file(s().file_context, "sub").reason(), "not a regular file");
  EXPECT_TRUE(create_empty_file(s().file_context, "/dev/null").failed());
}

TEST(DosTime, RoundTripsAndRefusesInvalidValues) {
  struct Case {
    uint16_t time, date;
    bool valid;
  };
  auto date = [](int y, int m, int d) { return uint16_t(((y - 1980) << 9) | (m << 5) | d); };
  auto time = [](int h, int m, int s) { return uint16_t((h << 11) | (m << 5) | (s / 2)); };
  const Case cases[] = {
      {time(12, 0, 0), date(2001, 1, 1), true},
      {time(23, 59, 58), date(1999, 12, 31), true},
      {time(6, 30, 10), date(2024, 2, 29), true},
      {time(10, 0, 0), date(2107, 12, 31), true},
      {time(0, 0, 0), date(1980, 1, 1), true},
      {time(12, 0, 0), date(2023, 2, 29), false},
      {time(12, 0, 0), date(2001, 13, 1), false},
      {time(12, 0, 0), date(2001, 0, 1), false},
      {time(12, 0, 0), date(2001, 4, 31), false},
      {time(12, 0, 0), date(2001, 4, 0), false},
      {time(24, 0, 0), date(2001, 4, 1), false},
      {time(12, 60, 0), date(2001, 4, 1), false},
      {uint16_t(time(12, 0, 0) | 30), date(2001, 4, 1), false},
      {0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
    int64_t seconds = 0;
    ASSERT_EQ(from_dos_time(c.time, c.date, &seconds), c.valid);
    if (!c.valid) continue;
    uint16_t t = 0, d = 0;
    to_dos_time(seconds, &t, &d);
    EXPECT_EQ(t, c.time);
    EXPECT_EQ(d, c.date);
  }
  uint16_t t = 1, d = 1;
  to_dos_time(0, &t, &d);  // 1970: before the DOS epoch
  EXPECT_EQ(t, 0);
  EXPECT_EQ(d, date(1980, 1, 1));
  to_dos_time(int64_t{9} << 32, &t, &d);  // far past 2107
  EXPECT_EQ(t, time(23, 59, 58));
  EXPECT_EQ(d, date(2107, 12, 31));
}

}  // namespace
}  // namespace tandro
