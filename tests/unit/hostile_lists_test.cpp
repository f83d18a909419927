// List files and configuration files that loop: through each other, through a symbolic
// link to themselves, or by naming themselves on several lines. Each ends with its message,
// in bounded time, without a stack overflow; junk lines (binary, NULs, Control-Z, over-long
// lines) add nothing and break nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "run/program_end.h"
#include "fake_platform.h"
#include "temp_dir.h"

namespace tandro {
namespace {

using fake::FakeSession;
using fake::TempDir;

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Rig {
  Rig() {
    f.platform.environment.cwd = dir.path();
    f.platform.keyboard.attached = false;
    f.session.settings.load_defaults();
  }
  // The send list of these words; the number of entries.
  size_t list(std::vector<std::string> words) {
    words.insert(words.begin(), "tandro");
    f.session.send_list.build_send_list(words);
    return f.session.send_list.entries.size();
  }
  // -1 when read_settings returned, else the exit code it ended with.
  int settings(std::vector<std::string> words) {
    words.insert(words.begin(), "tandro");
    try {
      f.session.settings.read_settings(words);
    } catch (const ProgramEnd& end) {
      return end.code;
    }
    return -1;
  }
  const std::string& console() const { return f.platform.console.text; }

  TempDir dir;
  FakeSession f;
};

TEST(HostileLists, ListFilesThatLoop) {
  {
    Rig r;  // A names B, B names A
    r.dir.write("a.zip", "a");
    r.dir.write("a.lst", "a.zip\n@b.lst\n");
    r.dir.write("b.lst", "@a.lst\n");
    EXPECT_EQ(r.list({"@a.lst"}), static_cast<size_t>(kMaxListDepth / 2));
    EXPECT_EQ(count_of(r.console(), "nested too deeply"), 1u) << r.console();
  }
  {
    Rig r;  // a symbolic link to itself cannot be opened at all
    ASSERT_EQ(symlink("self.lst", (r.dir / "self.lst").c_str()), 0);
    EXPECT_EQ(r.list({"@self.lst"}), 0u);
    EXPECT_EQ(count_of(r.console(), "Can't open filelist 'self.lst'"), 1u) << r.console();
  }
  {
    Rig r;  // a chain far deeper than the limit stops at the limit
    r.dir.write("x.zip", "x");
    for (int i = 0; i < 1000; ++i) r.dir.write(std::to_string(i) + ".lst", "x.zip\n@" + std::to_string(i + 1) + ".lst\n");
    EXPECT_EQ(r.list({"@0.lst"}), static_cast<size_t>(kMaxListDepth));
    EXPECT_EQ(count_of(r.console(), "nested too deeply"), 1u);
  }
}

TEST(HostileLists, ConfigurationFilesThatLoop) {
  {
    Rig r;  // a symbolic link to itself: nothing is loaded, and the run goes on
    ASSERT_EQ(symlink("self.cfg", (r.dir / "self.cfg").c_str()), 0);
    EXPECT_EQ(r.settings({"-@self.cfg", "-S512"}), -1);
    EXPECT_EQ(r.f.session.options.block_size, 512);
  }
  {
    Rig r;  // a chain far deeper than the limit
    for (int i = 0; i < 1000; ++i) r.dir.write(std::to_string(i) + ".cfg", "-D\n-@" + std::to_string(i + 1) + ".cfg\n");
    EXPECT_EQ(r.settings({"-@0.cfg"}), -1);
    EXPECT_EQ(count_of(r.console(), "nested too deeply"), 1u) << r.console();
  }
}

TEST(HostileLists, JunkLinesAddNothing) {
  Rig r;
  r.dir.write("a.zip", "a");
  std::string junk = std::string("\x01\x02\xff\xfe", 4) + "\n" + std::string(3, '\0') + "a.zip\n" +
                     std::string(500, 'x') + "\n\x1a" + "a.zip\n";
  r.dir.write("junk.lst", junk);
  // A NUL ends its line's text (so "\0\0\0a.zip" names nothing); Control-Z ends the text.
  EXPECT_EQ(r.list({"@junk.lst"}), 0u) << r.console();
  r.dir.write("junk.cfg", std::string("\x00-S9\n\xff\xfe\n", 8) + std::string(300, 'x') + "\n-S300\n\x1a-S400\n");
  EXPECT_EQ(r.settings({"-@junk.cfg"}), -1) << r.console();
  EXPECT_EQ(r.f.session.options.block_size, 300);
}

// A file that names itself on several lines is read once per line at every level: with a
// depth limit alone that is lines^depth readings. It must end promptly all the same.
// Known fault: enable once the readers keep the files they are in (or count every reading).
TEST(HostileLists, FilesThatNameThemselvesOnManyLinesEndPromptly) {
  {
    Rig r;
    std::string lines;
    for (int i = 0; i < 10; ++i) lines += "-@fan.cfg\n";
    r.dir.write("fan.cfg", lines);
    EXPECT_EQ(r.settings({"-@fan.cfg"}), -1);
    EXPECT_LT(count_of(r.console(), "Loading "), 100u);
  }
  {
    Rig r;
    r.dir.write("a.zip", "a");
    std::string lines = "a.zip\n";
    for (int i = 0; i < 10; ++i) lines += "@fan.lst\n";
    r.dir.write("fan.lst", lines);
    EXPECT_LT(r.list({"@fan.lst"}), 100u);
  }
}

}  // namespace
}  // namespace tandro
