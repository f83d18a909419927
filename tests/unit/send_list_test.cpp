#include "driver/send_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "unit/fake_platform.h"
#include "unit/temp_dir.h"

namespace tandro {
namespace {

using fake::FakeSession;
using fake::TempDir;

// The messages appear in this order (the line starts that the display puts before each
// are not part of them), and no other message of the send list appears.
::testing::AssertionResult shows_messages(const std::string& console,
                                          const std::vector<std::string>& messages) {
  size_t at = 0;
  for (const std::string& m : messages) {
    at = console.find(m, at);
    if (at == std::string::npos)
      return ::testing::AssertionFailure() << "missing " << m << " in " << console;
    at += m.size();
  }
  size_t shown = 0;
  for (const char* kind : {"Warning: ", "Can't open", "nested too deeply", "Too many files"}) {
    for (size_t p = console.find(kind); p != std::string::npos; p = console.find(kind, p + 1))
      ++shown;
  }
  if (shown != messages.size())
    return ::testing::AssertionFailure() << shown << " messages in " << console;
  return ::testing::AssertionSuccess();
}

class SendListTest : public ::testing::Test {
 protected:
  SendListTest() { f_.platform.environment.cwd = dir_.path(); }

  // Builds the list from the words (the program's path comes first).
  void build(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/tandro");
    f_.session.send_list.build_send_list(words);
  }
  std::vector<std::string> paths() {
    std::vector<std::string> result;
    for (const SendEntry& e : f_.session.send_list.entries) result.push_back(e.path);
    return result;
  }
  uint16_t count() { return f_.session.totals.tx_file_count; }
  int64_t bytes() { return f_.session.totals.tx_batch_bytes; }
  const std::string& console() { return f_.platform.console.text; }

  TempDir dir_;
  FakeSession f_;
};

TEST(PathParts, SplitAtTheLastSlash) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Case cases[] = {
      {"a.zip", "", "a.zip"},
      {"up/A.ZIP", "up/", "A.ZIP"},
      {"/srv/files/long name.tar.gz", "/srv/files/", "long name.tar.gz"},
      {"/", "/", ""},
      {"dir/", "dir/", ""},
      {"C:\\UP\\A.ZIP", "", "C:\\UP\\A.ZIP"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dir_part(c.path), c.dir) << c.path;
    EXPECT_EQ(name_part(c.path), c.name) << c.path;
  }
}

// Wildcards match regular files whose names do not begin with ".", in byte order, with the
// pattern's directory kept as written.
TEST_F(SendListTest, WildcardsMatchVisibleRegularFilesInOrder) {
  dir_.write("b.zip", "bb");
  dir_.write("a.zip", "a");
  dir_.write("B.zip", "BBB");
  dir_.write(".hidden.zip", "hhhh");
  dir_.write("c.txt", "c");
  dir_.write("Sub/x.ZIP", "xxxxx");
  ASSERT_EQ(mkdir((dir_ / "dir.zip").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo.zip").c_str(), 0600), 0);
  ASSERT_EQ(symlink("a.zip", (dir_ / "link.zip").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir_ / "dangling.zip").c_str()), 0);
  build({"*.zip", "Sub/*.ZIP", "?.txt", (dir_ / "Sub") + "/*"});
  EXPECT_EQ(paths(), (std::vector<std::string>{"B.zip", "a.zip", "b.zip", "link.zip", "Sub/x.ZIP",
                                               "c.txt", dir_ / "Sub/x.ZIP"}));
  EXPECT_EQ(count(), 7);
  EXPECT_EQ(bytes(), 3 + 1 + 2 + 1 + 5 + 1 + 5);
  EXPECT_TRUE(shows_messages(console(), {}));
}

TEST_F(SendListTest, NamesWithoutWildcardsAreTakenAsTheyAre) {
  dir_.write(".profile", "p");
  dir_.write("odd[1].zip", "oo");
  ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  build({".profile", "odd[1].zip", "sub", "fifo", "/dev/null", "missing.zip", ".*"});
  EXPECT_EQ(paths(), (std::vector<std::string>{".profile", "odd[1].zip"}));
  EXPECT_TRUE(shows_messages(
      console(),
      {"Warning: No files matching 'sub'\r\n", "Warning: No files matching 'fifo'\r\n",
       "Warning: No files matching '/dev/null'\r\n", "Warning: No files matching 'missing.zip'\r\n",
       "Warning: No files matching '.*'\r\n"}));
}

// List files: empty lines and options add nothing, a nested list comes at its place, a file
// named twice is listed twice, and a list that cannot be opened is reported and skipped.
TEST_F(SendListTest, ListFiles) {
  dir_.write("a.zip", "a");
  dir_.write("b.zip", "bb");
  dir_.write("c.zip", "ccc");
  dir_.write("outer.lst", "\r\n-S100\r\nb.zip\r\n@inner.lst\r\nc.zip\r\n@missing.lst\r\n");
  dir_.write("inner.lst", "a.zip\nb.zip");
  ASSERT_EQ(mkdir((dir_ / "dir.lst").c_str(), 0700), 0);
  build({"a.zip", "-K", "@outer.lst", "@dir.lst", "@/dev/null", "@", "a.zip"});
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"a.zip", "b.zip", "a.zip", "b.zip", "c.zip", "a.zip"}));
  EXPECT_EQ(count(), 6);
  EXPECT_EQ(bytes(), 1 + 2 + 1 + 2 + 3 + 1);
  EXPECT_TRUE(shows_messages(
      console(), {"Can't open filelist 'missing.lst'\r\n", "Can't open filelist 'dir.lst'\r\n",
                  "Can't open filelist '/dev/null'\r\n", "Can't open filelist ''\r\n"}));
}

TEST_F(SendListTest, SelfNamingListStopsAtTheDepthLimit) {
  dir_.write("a.zip", "a");
  dir_.write("loop.lst", "a.zip\n@loop.lst\n");
  build({"@loop.lst"});
  EXPECT_EQ(count(), kMaxListDepth);
  EXPECT_TRUE(shows_messages(console(), {"Filelists nested too deeply: 'loop.lst' not read\r\n"}));
}

TEST_F(SendListTest, LongListLinesAreSplit) {
  const std::string long_name = std::string(80, 'n');
  dir_.write(long_name, "1");
  dir_.write("tail.zip", "22");
  dir_.write("names.lst", long_name + "tail.zip\n");
  build({"@names.lst"});
  EXPECT_EQ(paths(), (std::vector<std::string>{long_name, "tail.zip"}));
}

TEST_F(SendListTest, NothingIsAddedOnceTheExitCodeIsRaised) {
  dir_.write("a.zip", "a");
  dir_.write("names.lst", "a.zip\n");
  f_.session.exit_code.set(1);
  build({"a.zip", "@names.lst", "missing"});
  EXPECT_TRUE(paths().empty());
  EXPECT_TRUE(shows_messages(console(), {}));
}

TEST_F(SendListTest, NoFileWordsGiveAnEmptyList) {
  build({"-K", "-S1024"});
  EXPECT_TRUE(paths().empty());
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(bytes(), 0);
}

// Relative patterns belong to the session's own directory, whatever the process's is, even
// one whose name holds glob characters.
TEST_F(SendListTest, PatternsResolveInTheSessionsDirectory) {
  const std::string odd_dir = dir_ / "we[i]rd*dir";
  TempDir other;
  other.write("x.zip", "x");
  const std::string saved = std::filesystem::current_path();
  std::filesystem::create_directories(odd_dir);
  f_.platform.environment.cwd = odd_dir;
  dir_.write("we[i]rd*dir/y.zip", "yy");
  ASSERT_EQ(chdir(other.path().c_str()), 0);
  build({"*.zip", "x.zip"});
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(paths(), (std::vector<std::string>{"y.zip"}));
  EXPECT_TRUE(shows_messages(console(), {"Warning: No files matching 'x.zip'\r\n"}));
}

// The byte total is kept in full (the ready packet's 32-bit field saturates, the sizes
// extension carries the rest) and the count stops at 65535, with one message.
TEST_F(SendListTest, TotalsSaturate) {
  const std::string big = dir_.write("big.bin", "");
  ASSERT_EQ(truncate(big.c_str(), off_t{3} << 30), 0);  // sparse, 3 GiB
  dir_.write("one.bin", "1");
  build({"one.bin", "big.bin", "one.bin"});
  EXPECT_EQ(count(), 3);
  EXPECT_EQ(bytes(), (int64_t{3} << 30) + 2);

  f_.session.send_list.entries.clear();
  f_.session.totals = BatchTotals{};
  std::string list;
  for (int i = 0; i < kMaxSendFiles + 10; ++i) list += "one.bin\n";
  dir_.write("many.lst", list);
  build({"@many.lst", "one.bin"});
  EXPECT_EQ(count(), kMaxSendFiles);
  EXPECT_EQ(paths().size(), size_t(kMaxSendFiles));
  EXPECT_EQ(bytes(), kMaxSendFiles);
  EXPECT_TRUE(
      shows_messages(console(), {"Too many files to send: 'one.bin' and the rest left out\r\n"}));
}

}  // namespace
}  // namespace tandro
