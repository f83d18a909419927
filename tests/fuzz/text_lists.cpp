// Configuration files, list files and command lines of any content.
//
// Input: a mode byte, then text. Mode & 3: 0 the text is a configuration file loaded with
// load_config_file; 1 it is a list file named with "@"; 2 it is a command line (words split
// at NUL bytes) given to read_settings and build_send_list; 3 all three. The files are
// written into the scratch download directory, which is the session's current directory;
// a list or configuration line may name the file itself (A.CFG, B.LST) or each other. Text
// with a "/" is not run, so nothing outside the scratch tree is read or globbed.
//
// A bad option ends the program with the usage screens (ProgramEnd); anything else must
// leave sane settings: a block size the protocol allows, a send list whose count and total
// agree with its entries, and entries that are regular files.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "run/program_end.h"
#include "fuzz/fuzz_rig.h"

using tandro::fuzz::FuzzRig;
using tandro::fuzz::RigConfig;
using tandro::fuzz::fail;

namespace {

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void check(tandro::Session& s) {
  const tandro::Options& o = s.options;
  if (o.block_size < 2 || o.block_size > 4096) fail("block size outside 2..4096 accepted");
  const auto& entries = s.send_list.entries;
  if (entries.size() != s.totals.tx_file_count) fail("send list count disagrees with its entries");
  if (s.totals.tx_batch_bytes < 0) fail("negative batch size");
  int64_t total = 0;
  for (const auto& e : entries) {
    struct stat st {};
    if (stat(tandro::resolve_path(s.platform.environment, e.path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      fail("a send-list entry is not a regular file:", e.path);
    }
    total += st.st_size;
  }
  if (total <= INT32_MAX && total != s.totals.tx_batch_bytes) fail("batch size disagrees with the files");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (text.find('/') != std::string::npos) return 0;
  // Known: a file that names itself several times is read exponentially often.
  if (tandro::fuzz::skip_known() && std::count(text.begin(), text.end(), '@') > 2) return 0;
  const int mode = data[0] & 3;

  FuzzRig rig(RigConfig::from(0x00));
  tandro::Session& s = rig.s();
  const std::string dir = s.platform.environment.current_directory();
  write(dir + "/A.CFG", text);
  write(dir + "/B.LST", text);
  write(dir + "/DATA.BIN", std::string(100, 'd'));
  try {
    if (mode == 0 || mode == 3) s.settings.load_config_file("A.CFG");
    if (mode == 1 || mode == 3) s.send_list.add_send_pattern("@B.LST");
    if (mode == 2 || mode == 3) {
      std::vector<std::string> words = {"tandro"};
      size_t start = 0;
      for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
          words.push_back(text.substr(start, i - start));
          start = i + 1;
        }
      }
      s.settings.read_settings(words);
      s.send_list.build_send_list(words);
    }
  } catch (const tandro::ProgramEnd&) {
    return 0;
  }
  check(s);
  return 0;
}
