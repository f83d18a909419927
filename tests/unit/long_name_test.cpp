// Long names: the 'O' payload with the whole name after the header, and the checks a whole
// UTF-8 name must pass before it becomes a local file name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receive/incoming_name.h"
#include "wire/legacy_name.h"
#include "wire/long_name.h"
#include "wire/packet_codes.h"

namespace tandro {
namespace {

TEST(LongName, HeaderWithNameRoundTripsAndIsShapeChecked) {
  FileHeader h;
  h.size = 5;
  h.block_count = 1;
  h.block_size = 1024;
  h.file_number = 3;
  const std::string name = "Quarterly Report 2026.pdf";
  const std::vector<uint8_t> p = encode_header_with_name(h, name);
  ASSERT_EQ(p.size(), kFileHeaderSize + 1 + name.size());
  EXPECT_EQ(p[kFileHeaderSize], name.size());
  EXPECT_EQ(FileHeader::decode(p.data()).file_number, 3);
  EXPECT_EQ(decode_long_name(p.data(), p.size()), name);
  EXPECT_TRUE(payload_shape_ok(kCodeHeader, p.data(), static_cast<uint16_t>(p.size())));

  // The plain 46 bytes are a header without a long name; a length byte that does not match
  // what follows, or a tail of a length byte alone, is no header.
  EXPECT_TRUE(header_shape_ok(p.data(), kFileHeaderSize));
  EXPECT_FALSE(decode_long_name(p.data(), kFileHeaderSize).has_value());
  EXPECT_FALSE(header_shape_ok(p.data(), p.size() - 1));
  EXPECT_FALSE(header_shape_ok(p.data(), kFileHeaderSize + 1));
  std::vector<uint8_t> q = p;
  q[kFileHeaderSize] = static_cast<uint8_t>(name.size() + 1);
  EXPECT_FALSE(payload_shape_ok(kCodeHeader, q.data(), static_cast<uint16_t>(q.size())));

  // A name longer than 255 bytes is cut at a character boundary, never inside one.
  std::string longest(254, 'a');
  longest += "\xC3\xA9\xC3\xA9";  // two 2-byte characters across the limit
  const std::vector<uint8_t> cut = encode_header_with_name(h, longest);
  EXPECT_EQ(decode_long_name(cut.data(), cut.size()), std::string(254, 'a'));
  EXPECT_LE(cut.size(), kLongHeaderMax);
}

TEST(LongName, WholeNamesAreCheckedAsUtf8) {
  struct Case {
    const char* name;
    const char* why;  // nullptr: taken
  } cases[] = {
      {"archive.tar.gz", nullptr},
      {"a_very_long_file_name_for_testing_40ch.txt", nullptr},
      {"Quarterly Report 2026.pdf", nullptr},
      {"caf\xC3\xA9_\xC3\xB1" "and\xC3\xA9.txt", nullptr},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", nullptr},  // 日本語.txt: bytes 80h-9Fh inside characters
      {"\xC3\x87" "a.txt", nullptr},                            // Ç: its second byte is 87h
      {"emoji \xF0\x9F\x98\x80.txt", nullptr},
      {"", "empty name"},
      {".profile", "hidden or directory name"},
      {"TANDRO.CFG", "name of the configuration file"},
      {"tab\there.txt", "control character in name"},
      {"del\x7F.txt", "control character in name"},
      {"c1\xC2\x85.txt", "control character in name"},
      {"rtl\xE2\x80\xAEtxt.exe", "bidirectional control in name"},
      {"iso\xE2\x81\xA6.txt", "bidirectional control in name"},
      {"cut\xC3", "invalid UTF-8 in name"},
      {"overlong\xC0\xAF.txt", "invalid UTF-8 in name"},
      {"surrogate\xED\xA0\x80.txt", "invalid UTF-8 in name"},
      {"latin1 \xE9.txt", "invalid UTF-8 in name"},
      {"beyond\xF4\x90\x80\x80.txt", "invalid UTF-8 in name"},
  };
  for (const Case& c : cases) {
    const char* why = long_name_refusal(c.name);
    if (c.why == nullptr) {
      EXPECT_EQ(why, nullptr) << c.name << ": " << why;
    } else {
      EXPECT_STREQ(why, c.why) << c.name;
    }
  }
  EXPECT_EQ(reduce_long_name("C:\\up\\dir/report final.txt"), "report final.txt");
}

// The plain wire's name: code page 437, at most 12 bytes, the extension kept, the number the
// lowest that no earlier name of the batch has (whatever its case).
TEST(LegacyName, TwelveBytesOfCodePage437) {
  std::vector<std::string> used = {"ARCHIVE~1.GZ"};
  auto taken = [&](const std::string& n) {
    for (const std::string& u : used) {
      if (same_legacy_name(u, n)) return true;
    }
    return false;
  };
  struct Case {
    const char* utf8;
    const char* legacy;
  } cases[] = {
      {"short.txt", "short.txt"},
      {"archive.tar.gz", "archive~2.gz"},
      {"a_very_long_file_name_for_testing_40ch.txt", "a_very~1.txt"},
      {"Quarterly Report 2026.pdf", "Quarte~1.pdf"},
      {"page.of.the.day.html", "page~1.html"},
      {"no_extension_at_all", "no_extensi~1"},
      {".hidden_and_long_name", ".hidden_an~1"},
      {"caf\xC3\xA9_\xC3\xB1.txt", "caf\x82_\xA4.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__.txt"},
      {"bad\xC3.txt", "bad_.txt"},
  };
  for (const Case& c : cases) {
    const std::string got = legacy_name(c.utf8, taken);
    EXPECT_EQ(got, c.legacy) << c.utf8;
    EXPECT_LE(got.size(), kLegacyNameMax) << c.utf8;
  }
}

}  // namespace
}  // namespace tandro
