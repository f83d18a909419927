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

TEST(LongNames, ThePlainWireCutsToTwelveBytes) {
  Transfer t;
  t.b.options.push_back("-NE");
  t.a.send("archive.tar.gz", "x");
  TransferResult r = t.run();
  EXPECT_EQ(r.run.a.code, 0) << r.run.summary();
  EXPECT_FALSE(r.run.b.file("archive.tar.gz").has_value());
  EXPECT_EQ(r.run.b.file("archive.tar."), "x");
}

}  // namespace
}  // namespace tandro::sim
