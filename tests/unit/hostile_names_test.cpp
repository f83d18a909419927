// Hostile file names in headers, played against a receiver whose download directory sits in
// a sandbox: whatever the remote names, nothing outside the download directory is created or
// changed, no link is followed, and a refused name gets its message and a 'K'.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostile_tree.h"
#include "receive_fake.h"

namespace tandro {
namespace {

using fake::ReceiveRig;
using hostile::Sandbox;

// What the sandbox holds before the header arrives, under the names the cases use.
void plant(const Sandbox& box) {
  box.link("dl/LINK.TXT", "outside/victim.txt");
  box.link("dl/DANGLE.TXT", "outside/new.txt");
  box.link("dl/DIRLINK", "outside");
  mkfifo(box.path("dl/FIFO").c_str(), 0600);
  std::filesystem::create_directory(box.path("dl/SUBDIR"));
  box.write("dl/OLD.TXT", "old contents");
}

struct Case {
  std::string field;     // the header's name field, up to 13 bytes
  bool overwrite;        // -O
  const char* stored;    // the file it lands in under dl/, or nullptr when refused
  const char* message;   // what the incoming side shows
};

TEST(HostileNames, NothingOutsideTheDownloadDirectoryIsTouched) {
  const Case cases[] = {
      {"../x", false, "x", "Receiving"},
      {"../outside/v", false, "v", "Receiving"},
      {"/etc/passwd", false, "passwd", "Receiving"},
      {"C:\\x", false, "x", "Receiving"},
      {"a\\..\\b", false, "b", "Receiving"},
      {"DIRLINK/x", false, "x", "Receiving"},
      {"ABCDEFGHIJKLM", false, "ABCDEFGHIJKL", "Receiving"},
      {".", false, nullptr, "Refused file name '.'"},
      {"..", false, nullptr, "Refused file name '..'"},
      {"", false, nullptr, "Refused file name ''"},
      {"FOO/", false, nullptr, "Refused file name ''"},
      {".profile", false, nullptr, "Refused file name '.profile'"},
      {"A\x01" "B", false, nullptr, "Refused file name 'A^AB'"},
      {"\x1b]0;t\x07", false, nullptr, "Refused file name '^[]0;t^G'"},
      {"TANDRO.CFG", false, nullptr, "Refused file name 'TANDRO.CFG'"},
      {"LINK.TXT", false, nullptr, "Not allowed to overwrite existing file"},
      {"LINK.TXT", true, nullptr, "Can't open receive file"},
      {"DANGLE.TXT", false, nullptr, "Not allowed to overwrite existing file"},
      {"DANGLE.TXT", true, nullptr, "Can't open receive file"},
      {"DIRLINK", true, nullptr, "Can't open receive file"},
      {"FIFO", false, nullptr, "Not allowed to overwrite existing file"},
      {"FIFO", true, nullptr, "Can't open receive file"},
      {"SUBDIR", false, nullptr, "Not allowed to overwrite existing file"},
      {"SUBDIR", true, nullptr, "Can't open receive file"},
      {"OLD.TXT", false, nullptr, "Not allowed to overwrite existing file"},
      {"OLD.TXT", true, "OLD.TXT", "Receiving"},
  };
  const std::string data = "the remote's file, two blocks and a bit";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + (c.overwrite ? " with -O" : ""));
    Sandbox box;
    plant(box);
    ReceiveRig r;
    r.s.options.download_dir = box.dl();
    r.s.options.allow_overwrite = c.overwrite;
    const hostile::Tree before = box.snapshot();

    FileHeader h = r.make_header("", static_cast<int32_t>(data.size()), 16, 1);
    for (size_t i = 0; i < c.field.size() && i < h.name.size(); ++i) h.name[i] = static_cast<uint8_t>(c.field[i]);
    r.content = data;
    r.send_header(h);
    const bool accepted = r.s.incoming.file_open();
    for (uint16_t n = 1; n <= 3; ++n) r.block('D', n);
    r.signal('C');

    const std::string shown = r.text();
    EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "a remote escape reached the console";
    std::vector<std::string> expected;
    if (c.stored != nullptr) {
      EXPECT_TRUE(accepted);
      EXPECT_EQ(r.s.completion.files_received, 1);
      EXPECT_EQ(box.read(std::string("dl/") + c.stored), data);
      expected.push_back((c.overwrite ? "~ dl/" : "+ dl/") + std::string(c.stored));
    } else {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(r.replies().front(), (fake::SentReply{'K', 0}));
    }
    EXPECT_EQ(hostile::changes(before, box.snapshot()), expected);
  }
}

}  // namespace
}  // namespace tandro
