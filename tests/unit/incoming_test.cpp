// Incoming file headers: the checks, the name, the local path, creation and opening, the
// resume replies and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "receive/handshake.h"
#include "receive/incoming_name.h"
#include "wire/ready_packet.h"
#include "receive_fake.h"

namespace tandro {
namespace {

namespace fs = std::filesystem;
using fake::Replies;
using fake::ReceiveRig;

// Sends a header whose name field holds exactly `field` (up to 13 bytes).
void header_with_field(ReceiveRig& r, const std::string& field, int32_t size = 10) {
  // The name is left empty here and filled in below byte by byte, so separators, control bytes and
  // high bytes reach the receiver exactly as the case spells them.
  FileHeader h = r.make_header("", size, 16, 1);
  // The copy stops at the end of the field, so a name as long as the field leaves no terminating
  // zero behind it.
  for (size_t i = 0; i < field.size() && i < h.name.size(); ++i) h.name[i] = static_cast<uint8_t>(field[i]);
  r.content = std::string(static_cast<size_t>(size), 'x');
  r.send_header(h);
}

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Counts direct children only, without descending. A link counts as an entry even when its target
// is missing.
size_t entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// The cut comes after the last slash, backslash or colon: "C:\DOS\X" and "C:X" both leave "X". A
// field filled to its 13th byte is stored as its first 12.
TEST(IncomingName, AcceptedNamesAreCutToTheirNamePart) {
  struct Case {
    std::string field, stored;
  } cases[] = {
      {"../../etc/pw", "pw"},     {"..\\..\\x", "x"},       {"C:\\DOS\\X", "X"},
      {"C:X", "X"},               {"/etc/x", "x"},          {"\\\\srv\\x", "x"},
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKL"},
      // Bytes 80h-FFh are code-page 437 letters, kept as their UTF-8 forms; 9Bh is a C1
      // control to an 8-bit terminal but the cent sign here, and never reaches one raw.
      {"caf\xA0.txt", "caf\xC3\xA1.txt"}, {"r\x82sum\x82.txt", "r\xC3\xA9sum\xC3\xA9.txt"},
      {"C\x9b" "1m", "C\xC2\xA2" "1m"},
  };
  for (const Case& c : cases) {
    ReceiveRig r;
    header_with_field(r, c.field);
    EXPECT_TRUE(r.s.incoming.file_open()) << c.field << ": " << r.text();
    EXPECT_TRUE(fs::exists(r.dir / c.stored)) << c.field;
    // Exactly one entry means that no directory from the remote's path was created and no second
    // file appeared under the uncut name.
    EXPECT_EQ(entries(r.dir.path()), 1u) << c.field;
    // The name is reported in its converted form, so byte A0h in the field has become the two
    // bytes C3h A1h here as well as on disk.
    EXPECT_EQ(r.s.incoming.header_name(), c.stored);
  }
}

TEST(IncomingName, HostileNamesAreRefused) {
  // The rules apply to what is left after the cut: "FOO/" and "C:" leave nothing, "../.." leaves
  // "..", and "x/.ssh" leaves a name with a leading dot. The three spellings of TANDRO.CFG show
  // that case does not matter.
  const std::string cases[] = {
      std::string(),   "FOO/",       "\\",         "C:",           ".",          "..",
      "../..",         ".profile",   "A\x01" "B",  "B\x7f",  "C\x1b[2J",   "TANDRO.CFG",
      "tandro.cfg",    "Tandro.Cfg", "x/.ssh",
  };
  for (const std::string& field : cases) {
    ReceiveRig r;
    header_with_field(r, field);
    EXPECT_FALSE(r.s.incoming.file_open()) << field;
    EXPECT_EQ(r.replies(), (Replies{{'K', 0}})) << field;
    const std::string t = r.text();
    EXPECT_NE(t.find("Refused file name '"), std::string::npos) << field;
    EXPECT_EQ(t.find('\x1b'), std::string::npos) << "remote text reached the terminal raw";
    EXPECT_EQ(entries(r.dir.path()), 0u) << field;
    // A refused file still counts in full, both as done and as skipped; 10 is the default size of
    // header_with_field.
    EXPECT_EQ(r.s.totals.rx_done_bytes, 10);
    EXPECT_EQ(r.s.totals.rx_skipped_bytes, 10);
  }
}

TEST(IncomingName, OurOwnFilesAreRefused) {
  ReceiveRig r;
  // One path is relative and the other absolute, and the incoming name has to match either form.
  // The log does not exist yet, so its name is protected before there is a file to overwrite.
  r.s.options.log_path = "dsz.log";
  r.s.options.dupelist_path = r.dir / "dupes.lst";
  r.dir.write("dupes.lst", "");
  for (const char* name : {"dsz.log", "dupes.lst"}) {
    header_with_field(r, name);
    EXPECT_FALSE(r.s.incoming.file_open()) << name;
    EXPECT_EQ(r.replies(), (Replies{{'K', 0}})) << name;
  }
  EXPECT_FALSE(fs::exists(r.dir / "dsz.log"));
}

// The count must be the size divided by the block size, rounded up: 100 bytes in blocks of 16 need
// 7, so 6 is refused, and an empty file needs 0. Block sizes 2 and 4096 pass, while 1 and 4097
// fail even when the count fits.
TEST(IncomingHeader, ValuesNoConformingSenderSendsAreRefused) {
  struct Case {
    int32_t size;
    uint16_t count, block_size;
    bool accepted;
  } cases[] = {
      {100, 1, 0, false},   {100, 100, 1, false}, {100, 1, 4097, false}, {-1, 0, 1024, false},
      {100, 6, 16, false},  {100, 0, 16, false},  {0, 1, 16, false},     {100, 50, 2, true},
      {100, 1, 4096, true}, {0, 0, 1024, true},
  };
  for (const Case& c : cases) {
    ReceiveRig r;
    FileHeader h = r.make_header("V.BIN", c.size, c.block_size, 1);
    // Replaces the count make_header supplied, so that a case can contradict its own size.
    h.block_count = c.count;
    r.send_header(h);
    EXPECT_EQ(r.s.incoming.file_open(), c.accepted) << c.size << " " << c.count << " " << c.block_size;
    if (!c.accepted) {
      EXPECT_NE(r.text().find("Invalid file header for 'V.BIN'"), std::string::npos);
      EXPECT_EQ(r.replies(), (Replies{{'K', 0}}));
      // A negative size is booked as 0; otherwise a refused header could make the total run
      // backwards.
      EXPECT_EQ(r.s.totals.rx_done_bytes, c.size > 0 ? c.size : 0);
    }
  }
}

TEST(IncomingHeader, DamagedHeaderAsksForARestartAndKeepsTheOpenFile) {
  ReceiveRig r;
  r.header("OPEN.BIN", std::string(40, 'o'), 16);
  // Discards what the accepted header produced, so the checks below see only the reactions to the
  // two bad frames.
  r.replies();
  r.text();
  auto bytes = r.make_header("NEXT.BIN", 10, 16, 2).encode();
  auto frame = encode_frame('O', bytes.data(), bytes.size(), false);
  ReceiveRig::hit_last_byte(frame);
  r.raw(frame);
  // These three bytes are far too few for a file header, so a good CRC alone must not get the
  // frame accepted. Like the damaged frame before it, it is answered with a single 'P'.
  r.frame('O', {2, 1, 0});  // an ACK whose code was hit passes its CRC as 'O'
  EXPECT_EQ(r.replies(), (Replies{{'P', 0}, {'P', 0}}));
  const std::string t = r.text();
  EXPECT_NE(t.find("Bad file header CRC\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Restarting file (5)\r\n"), std::string::npos) << t;
  EXPECT_TRUE(r.s.incoming.file_open());
  EXPECT_EQ(r.s.incoming.header_name(), "OPEN.BIN");
}

TEST(IncomingHeader, UploadsBlocked) {
  ReceiveRig r;
  r.s.options.block_uploads = 1;
  r.header("UP.TXT", "12345", 16);
  EXPECT_NE(r.text().find("Upload request blocked: UP.TXT\r\n"), std::string::npos);
  EXPECT_EQ(r.replies(), (Replies{{'K', 0}}));
  EXPECT_FALSE(fs::exists(r.dir / "UP.TXT"));
  // Blocking takes the same bookkeeping as a refused name: the 5 announced bytes go into both
  // totals although none were received.
  EXPECT_EQ(r.s.totals.rx_done_bytes, 5);
  EXPECT_EQ(r.s.totals.rx_skipped_bytes, 5);
}

TEST(IncomingHeader, LocalPathFromTheDownloadDirectory) {
  struct Case {
    std::string dir;  // "@" stands for the test directory's absolute path
    std::string path;
  } cases[] = {
      {"", "N.TXT"}, {"@", "@/N.TXT"}, {"@/", "@/N.TXT"}, {"sub", "sub/N.TXT"}, {"sub/", "sub/N.TXT"},
      {"one.bin", "one.bin/N.TXT"}, {"@/missing/", "@/missing/N.TXT"},
  };
  for (const Case& c : cases) {
    ReceiveRig r;
    fs::create_directory(r.dir / "sub");
    // Each rig has its own temporary directory, so "@" can only be replaced once the rig exists.
    // Only a leading "@" is expanded, and relative cases pass through unchanged.
    auto expand = [&](std::string s) {
      if (!s.empty() && s[0] == '@') s = r.dir.path() + s.substr(1);
      return s;
    };
    r.s.options.download_dir = expand(c.dir);
    r.header("N.TXT", "n", 16);
    if (c.dir == "@/missing/" || c.dir == "one.bin") {
      // Not a directory (gone, or a file in its place): the open fails, nothing is written.
      EXPECT_NE(r.text().find("Can't open receive file '" + expand(c.path) + "'\r\n"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r.s.incoming.file_open()) << c.dir << ": " << r.text();
    // The file keeps the path as it was composed, so a relative download directory gives a
    // relative name here. A trailing slash is not doubled: "sub" and "sub/" both give "sub/N.TXT".
    EXPECT_EQ(r.s.incoming.state.file.name(), expand(c.path));
    r.block('D', 1);
    r.signal('C');
    // A relative path belongs to the rig's environment, not to the working directory of the test
    // process, so it must go through resolve_path before the disk is asked.
    EXPECT_TRUE(fs::exists(resolve_path(r.s.platform.environment, expand(c.path)))) << c.dir;
  }
}

TEST(IncomingHeader, DirectoryTextRules) {
  // Replaces the disk lookup and knows just two directories. It rejects "", "/" and "d/" as
  // spelled, so the first three expectations hold only because is_directory_text treats an empty
  // text and a trailing slash itself.
  auto only_d = [](const std::string& p) { return p == "d" || p == "/x/d"; };
  EXPECT_TRUE(is_directory_text("", only_d));
  EXPECT_TRUE(is_directory_text("/", only_d));
  EXPECT_TRUE(is_directory_text("d/", only_d));
  EXPECT_TRUE(is_directory_text("/x/d", only_d));
  EXPECT_FALSE(is_directory_text("e", only_d));
  EXPECT_EQ(local_path("/x/d/", "F"), "/x/d/F");
  EXPECT_EQ(local_path("/x/d", "F"), "/x/d/F");
  // The root already ends in a slash, so the result must not become "//F".
  EXPECT_EQ(local_path("/", "F"), "/F");
  EXPECT_EQ(local_path("e", "F"), "e/F");
}

// A download path that is a file (one the start-up check let through, or put there since)
// never receives a file under its own name, even with -O: each file is refused.
TEST(IncomingHeader, ADownloadPathThatIsAFileTakesNothing) {
  ReceiveRig r;
  write_file(r.dir.path() + "/one.bin", "keep");
  r.s.options.download_dir = "one.bin";
  // With overwriting allowed, the refusal has to come from the failed open and not from the check
  // for existing files.
  r.s.options.allow_overwrite = 1;
  r.header("A", "aaaa", 16, 1);
  EXPECT_FALSE(r.s.incoming.file_open());
  EXPECT_NE(r.text().find("Can't open receive file 'one.bin/A'\r\n"), std::string::npos) << r.text();
  EXPECT_EQ(r.dir.read("one.bin"), "keep");
  // The refused file is also remembered for the closing report, under the composed path
  // "one.bin/A" rather than the bare header name.
  ASSERT_EQ(r.s.log.not_moved().size(), 1u);
  EXPECT_EQ(r.s.log.not_moved_report(), "tandro: not received: one.bin/A (cannot be created)\n");
}

TEST(IncomingHeader, ExistingFiles) {
  struct Case {
    const char* what;
    bool overwrite, resume;
    // Lambdas without captures convert to this plain function pointer. A failed ASSERT inside one
    // leaves only that lambda, and the test goes on to send its header.
    void (*make)(const std::string& path);
    const char* message;
  } cases[] = {
      {"file", false, false, [](const std::string& p) { write_file(p, "keep"); },
       "Not allowed to overwrite existing file\r\n   'X.TXT'\r\n"},
      {"file, resume", false, true, [](const std::string& p) { write_file(p, "keep"); },
       "   'X.TXT'\r\nPlease use -O option with -R.\r\n"},
      {"dangling link", false, false, [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); },
       "Not allowed to overwrite existing file"},
      {"dangling link, -O", true, false, [](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); },
       "Can't open receive file 'X.TXT'"},
      {"link to a file, -O", true, false,
       [](const std::string& p) {
         // The target sits beside the link and holds known text, so the check at the end of the
         // loop can tell whether the receiver wrote through the link.
         write_file(p + ".target", "keep");
         ASSERT_EQ(symlink((p + ".target").c_str(), p.c_str()), 0);
       },
       "Can't open receive file 'X.TXT'"},
      {"fifo, -O", true, false, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "Can't open receive file 'X.TXT'"},
      {"directory, -O", true, false, [](const std::string& p) { fs::create_directory(p); },
       "Can't open receive file 'X.TXT'"},
  };
  for (const Case& c : cases) {
    ReceiveRig r;
    r.s.options.allow_overwrite = c.overwrite;
    r.s.options.resume = c.resume;
    c.make(r.dir / "X.TXT");
    r.header("X.TXT", "new", 16);
    EXPECT_FALSE(r.s.incoming.file_open()) << c.what;
    const std::string t = r.text();
    EXPECT_NE(t.find(c.message), std::string::npos) << c.what << ": " << t;
    const Replies sent = r.replies();
    // Stops here when nothing was sent, because back() on an empty list is undefined.
    ASSERT_FALSE(sent.empty()) << c.what;
    // Only the last reply is compared, which leaves room for others before the 'K'.
    EXPECT_EQ(sent.back(), (fake::SentReply{'K', 0})) << c.what;
    if (fs::exists(r.dir / "X.TXT.target")) {
      EXPECT_EQ(r.dir.read("X.TXT.target"), "keep");
    }
  }
}

TEST(IncomingHeader, ResumeReplies) {
  // Returns the first flag byte of the first full-sized 'Q' or 'R' packet sent, or FFh when there
  // was none. Both returns must have the same type for the lambda's return type to be deduced,
  // hence the explicit uint8_t.
  auto ready_flags = [](ReceiveRig& r) {
    for (const auto& [code, payload] : r.sent_frames()) {
      if ((code == 'Q' || code == 'R') && payload.size() == kReadyPacketSize) return ReadyPacket::decode(payload.data()).flags1;
    }
    return uint8_t{0xFF};
  };
  {
    ReceiveRig r;
    r.s.options.resume = 1;
    r.header("NEW.BIN", "abc", 16);
    ASSERT_TRUE(r.s.incoming.file_open());
    // A file that did not exist has nothing to verify: the resume reply goes out without the
    // verify bit, and the new file is still empty.
    EXPECT_EQ(ready_flags(r) & (kReadyResumeReply | kReadyResumeVerify), kReadyResumeReply);
    EXPECT_EQ(fs::file_size(r.dir / "NEW.BIN"), 0u);
  }
  {
    ReceiveRig r;
    r.s.options.resume = 1;
    // Resuming onto an existing file needs overwriting allowed too; with resume alone the header
    // is refused, as ExistingFiles shows.
    r.s.options.allow_overwrite = 1;
    r.dir.write("OLD.BIN", "partial copy");
    r.header("OLD.BIN", "abc", kMinVerifyBlockSize);
    ASSERT_TRUE(r.s.incoming.file_open());
    EXPECT_EQ(ready_flags(r) & (kReadyResumeReply | kReadyResumeVerify), kReadyResumeReply | kReadyResumeVerify);
    // Opening must not truncate the old copy, even though it is longer than the 3 bytes announced:
    // its blocks are still to be compared with the remote's.
    EXPECT_EQ(r.dir.read("OLD.BIN"), "partial copy");
  }
  {
    // Blocks shorter than 256 bytes are never verified: the copy is treated as none.
    ReceiveRig r;
    r.s.options.resume = 1;
    r.s.options.allow_overwrite = 1;
    r.dir.write("OLD.BIN", "partial copy");
    // One byte below the limit that the previous block meets exactly, so the verify bit must
    // disappear while the resume reply stays.
    r.header("OLD.BIN", "abc", kMinVerifyBlockSize - 1);
    ASSERT_TRUE(r.s.incoming.file_open());
    EXPECT_EQ(ready_flags(r) & (kReadyResumeReply | kReadyResumeVerify), kReadyResumeReply);
  }
  {
    ReceiveRig r;  // without -R no resume reply goes out
    r.header("PLAIN.BIN", "abc", 16);
    EXPECT_EQ(ready_flags(r), 0xFF);
  }
}

TEST(IncomingHeader, FileNumberZeroIsARealHeader) {
  ReceiveRig r;
  // Whether a header has arrived is kept in its own flag, since file number 0 is valid and cannot
  // also mean "none yet".
  EXPECT_FALSE(r.s.incoming.state.header_accepted);
  r.header("Z.BIN", "z", 16, 0);
  EXPECT_TRUE(r.s.incoming.state.header_accepted);
  EXPECT_EQ(r.s.incoming.state.header.file_number, 0);
}

}  // namespace
}  // namespace tandro
