// Long names between two ends that agreed them: every file arrives under its whole name
// (case, spaces, dots and UTF-8 kept), also two names that the plain wire's 12 bytes would
// make one; toward an end that offers nothing, the header is the plain wire's.
#include <gtest/gtest.h>

#include <string>

#include "transfer_story.h"

namespace tandro::sim {
namespace {

TEST(LongNames, ArriveWholeBetweenExtensionEnds) {
  Transfer t;
  t.a.send("archive.tar.gz", random_bytes(3000, 1));
  t.a.send("a_very_long_file_name_for_testing_40ch.txt", "forty characters\n");
  t.a.send("a_very_long_file_name_for_testing_41ch.txt", "the same first twelve\n");
  t.a.send("Quarterly Report 2026.pdf", random_bytes(5000, 2));
  t.a.send("caf\xC3\xA9_\xC3\xB1" "and\xC3\xA9.txt", "cut mid-character on the plain wire\n");
  t.b.send("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "refused on the plain wire\n");
  t.b.send(std::string(200, 'n') + ".bin", random_bytes(100, 3));
  TransferResult r = t.run();
  r.expect_all_delivered();
  EXPECT_NE(r.run.a.text().find("Extensions: frames empty names"), std::string::npos) << r.run.a.text();
}

// Toward an end that offers nothing, a name longer than the plain wire's 12 bytes goes
// shortened with its extension kept and a number that keeps it apart from the others of the
// batch, and the sender says so; letters go as code page 437 and come back as UTF-8.
TEST(LongNames, ThePlainWireGetsTwelveByteNamesThatKeepTheirExtension) {
  Transfer t;
  t.b.options.push_back("-NE");
  t.a.send("archive.tar.gz", "gz");
  t.a.send("a_very_long_file_name_for_testing_40ch.txt", "40");
  t.a.send("a_very_long_file_name_for_testing_41ch.txt", "41");
  t.a.send("short.txt", "as it is");
  t.a.send("r\xC3\xA9sum\xC3\xA9_\xC3\xB1.txt", "code page 437 both ways");
  TransferResult r = t.run();
  EXPECT_EQ(r.run.a.code, 0) << r.run.summary() << r.run.a.text();
  const struct {
    const char* local;
    const char* remote;
    const char* contents;
  } cases[] = {{"archive.tar.gz", "archive~1.gz", "gz"},
               {"a_very_long_file_name_for_testing_40ch.txt", "a_very~1.txt", "40"},
               {"a_very_long_file_name_for_testing_41ch.txt", "a_very~2.txt", "41"},
               {"short.txt", "short.txt", "as it is"},
               {"r\xC3\xA9sum\xC3\xA9_\xC3\xB1.txt", "r\xC3\xA9sum\xC3\xA9_\xC3\xB1.txt", "code page 437 both ways"}};
  for (const auto& c : cases) {
    EXPECT_EQ(r.run.b.file(c.remote), c.contents) << c.local << "\n" << r.run.b.text();
    const bool shortened = std::string(c.local) != c.remote;
    EXPECT_EQ(r.run.a.text().find(std::string("Sent as '") + c.remote + "'") != std::string::npos, shortened)
        << c.local;
  }
}

}  // namespace
}  // namespace tandro::sim
