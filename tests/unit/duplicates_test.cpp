// The duplicate upload check: the kinds of line of the duplicate list, the paths built from
// directory lines, name lines, a list that cannot be opened, and how the header handler
// turns a listed file down.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "receive/duplicates.h"
#include "receive_fake.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;
using fake::ReceiveRig;
using fake::Replies;

TEST(DupelistLine, Kinds) {
  struct Case {
    const char* line;
    DupelistLine kind;
  } cases[] = {
      {"12/31/99  new uploads", DupelistLine::kSkipped},
      {"C:/FILES", DupelistLine::kSkipped},  // the date rule comes before the drive rule
      {"/srv/files", DupelistLine::kDirectory},
      {"/a/files", DupelistLine::kDirectory},  // a "/" in third place is no date here
      {"\\FILES\\UPLOADS", DupelistLine::kDirectory},
      {"C:\\FILES", DupelistLine::kDirectory},
      {"files/new", DupelistLine::kName},
      {"FOO.ZIP   A file with a description", DupelistLine::kName},
      {"", DupelistLine::kName},
      {"ab", DupelistLine::kName},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_dupelist_line(c.line), c.kind) << c.line;
}

TEST(DupelistLine, DirectoryPaths) {
  struct Case {
    const char* line;
    const char* path;
  } cases[] = {
      {"/srv/files", "/srv/files/FOO.ZIP"},
      {"/srv/files/", "/srv/files/FOO.ZIP"},
      {"/srv/files  the upload area", "/srv/files/FOO.ZIP"},
      {"/srv/files/\tremark", "/srv/files/FOO.ZIP"},
      {"/", "/FOO.ZIP"},
      {"\\FILES\\", "\\FILES/FOO.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(dupelist_directory_path(c.line, "FOO.ZIP"), c.path) << c.line;
}

TEST(DupelistLine, NameLines) {
  struct Case {
    const char* line;
    const char* name;
    bool match;
  } cases[] = {
      {"FOO.ZIP   A file with a description", "FOO.ZIP", true},
      {"FOO.ZIP", "FOO.ZIP", true},
      {"FOO.ZIP\tdescription", "FOO.ZIP", true},
      {"FOO.ZIP   A file", "FOO.ZI", false},  // the next byte is not a blank
      {"FOO.ZIP   A file", "foo.zip", false},  // letter case counts
      {"FOO.ZIPX", "FOO.ZIP", false},
      {"FOO", "FOO.ZIP", false},
      {"", "FOO.ZIP", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dupelist_names(c.line, c.name), c.match) << c.line << " / " << c.name;
}

// A receiving end whose duplicate list is `list`, with a directory "held" in which
// HELD.ZIP exists.
struct ListRig : ReceiveRig {
  explicit ListRig(const std::string& list) {
    dir.write("held/HELD.ZIP", "old");
    dir.write("dupes.lst", list);
    s.options.dupelist_path = "dupes.lst";
  }
  std::optional<std::string> check(const std::string& name) { return s.duplicates.check_duplicate(name, name); }
};

TEST(DuplicateCheck, FindsWhatTheListKnows) {
  // Relative directories are taken from the current directory, absolute ones as they are.
  ListRig r(
      "01/02/24 uploads of the week\r\n"
      "/nowhere/at/all\r\n"
      "LISTED.ZIP  listed by name\r\n"
      "SHORT.ZI\r\n"
      "\x1A"
      "AFTER.ZIP\r\n");
  EXPECT_EQ(r.check("LISTED.ZIP"), "LISTED.ZIP  listed by name");
  EXPECT_EQ(r.check("SHORT.ZIP"), std::nullopt);
  EXPECT_EQ(r.check("AFTER.ZIP"), std::nullopt) << "the list ends at Control-Z";
  EXPECT_EQ(r.check("01"), std::nullopt) << "a date line is skipped";

  ListRig d(r.dir / "held/\r\n");
  EXPECT_EQ(d.check("HELD.ZIP"), r.dir / "held/HELD.ZIP");
  EXPECT_EQ(d.check("OTHER.ZIP"), std::nullopt);
}

TEST(DuplicateCheck, DirectoryLinesWithAndWithoutSeparatorAndRemark) {
  for (const std::string tail : {"", "/", "  remark", "/ remark"}) {
    ListRig r("");
    r.dir.write("dupes.lst", r.dir / "held" + tail + "\n");
    EXPECT_EQ(r.check("HELD.ZIP"), r.dir / "held/HELD.ZIP") << tail;
  }
}

TEST(DuplicateCheck, ALineLongerThan80IsReadAsSeveral) {
  // The name starts at character 81, so it begins a line of its own.
  ListRig r(std::string(80, 'x') + "LONG.ZIP description\n");
  EXPECT_EQ(r.check("LONG.ZIP"), "LONG.ZIP description");
}

TEST(DuplicateCheck, OverwritingSkipsEveryCheck) {
  ListRig r("LISTED.ZIP\n");
  r.dir.write("LOCAL.ZIP", "here");
  EXPECT_EQ(r.check("LOCAL.ZIP"), "LOCAL.ZIP");
  r.s.options.allow_overwrite = 1;
  EXPECT_EQ(r.check("LOCAL.ZIP"), std::nullopt);
  EXPECT_EQ(r.check("LISTED.ZIP"), std::nullopt);
}

TEST(DuplicateCheck, AListThatCannotBeOpenedLetsEveryFileThrough) {
  ListRig r("");
  r.s.options.dupelist_path = "missing.lst";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.check("ANY.ZIP"), std::nullopt);
    EXPECT_NE(r.text().find("Can't open dupelist 'missing.lst'\r\n"), std::string::npos) << i;
  }
}

TEST(DuplicateCheck, TheHeaderHandlerRefusesAListedFile) {
  // With -R a file found elsewhere is not "the local file": no hint about -O.
  for (const bool resume : {false, true}) {
    ListRig r("");
    r.dir.write("dupes.lst", "LISTED.ZIP  an old upload\r\n" + r.dir / "held" + "\r\n");
    r.s.options.resume = resume;
    r.header("LISTED.ZIP", "new", 16);
    EXPECT_FALSE(r.s.incoming.file_open());
    std::string t = r.text();
    EXPECT_NE(t.find("Not allowed to overwrite existing file\r\n   'LISTED.ZIP  an old upload'\r\n"), std::string::npos)
        << t;
    EXPECT_EQ(t.find("Please use -O"), std::string::npos) << t;
    EXPECT_EQ(r.replies(), (Replies{{'K', 0}}));
    EXPECT_FALSE(fs::exists(r.dir / "LISTED.ZIP"));

    r.header("HELD.ZIP", "new", 16, 2);
    EXPECT_FALSE(r.s.incoming.file_open());
    t = r.text();
    EXPECT_NE(t.find("   '" + r.dir / "held/HELD.ZIP" + "'\r\n"), std::string::npos) << t;
    EXPECT_EQ(t.find("Please use -O"), std::string::npos) << t;
    EXPECT_EQ(r.dir.read("held/HELD.ZIP"), "old");

    r.header("FREE.ZIP", "new", 16, 3);
    EXPECT_TRUE(r.s.incoming.file_open()) << r.text();
  }
}

}  // namespace
}  // namespace tandro
